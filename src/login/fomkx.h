#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

// The login window: server and sa password, the account-set lists, OK and exit.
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

    void listAccountSets();
    void rebuildTargets();
    void accept();

    static QIcon windowIcon32();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void buildControls();
};
