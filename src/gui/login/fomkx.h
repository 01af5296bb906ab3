#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

// The login window: server and sa password, the account-set lists, OK and exit. It says what
// the user did through its signals and leaves the hand-over and the end of the program to
// whoever opened it.
class FomKX : public QWidget
{
    Q_OBJECT
  public:
    explicit FomKX(QWidget *parent = nullptr);

    QLineEdit *TxtFWQ = nullptr;
    QLineEdit *TxtSA = nullptr;
    QComboBox *CobBZK = nullptr;
    QComboBox *CobMBK = nullptr;
    QPushButton *CmdOK = nullptr;
    QPushButton *CmdNO = nullptr;

    // Writes a text into a box the way the re-login does: the caret goes to the start.
    static void writeText(QLineEdit *box, const QString &text);
    // The re-login's server and password, written into their boxes.
    void writeBack(const QString &server, const QString &password);

    void listAccountSets();
    void rebuildTargets();
    void accept();

    static QIcon windowIcon32();

  signals:
    // OK with a choice that passed the window's own checks; the login values are stored.
    void loginAccepted(const QString &server, const QString &password, const QString &source,
                       const QString &target);
    // 退出 pressed.
    void exitRequested();
    // Closed by its frame (or by close()).
    void frameClosed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void buildControls();
};
