#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// The targets of 复制到多个账套, and where they are.
struct CopyTargetsChoice {
    QStringList targets;
    // Another server for the targets, with its sa password (kept in memory only); empty: the
    // login's server.
    QString server;
    QString password;
};

// Chooses the target account sets of a copy: every account set of the server but the source,
// each with a check box; or, with 目标在另一台服务器, the account sets of a server that the user
// names, listed by logging in to it with its sa password as the login window does.
class CopyTargetsDialog : public QDialog
{
    Q_OBJECT
  public:
    CopyTargetsDialog(const QString &server, const QStringList &accountSets, const QString &source,
                      const QStringList &checked, QWidget *parent = nullptr);

    QStringList checkedTargets() const;
    CopyTargetsChoice choice() const;

    // 列出账套: the other server's account sets with the typed password; false (said in a
    // message) when the login or the listing fails, and the list is then empty.
    bool listOtherServer();

    QListWidget *list = nullptr;
    QCheckBox *otherServer = nullptr;
    QLineEdit *serverEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QPushButton *listButton = nullptr;
    QDialogButtonBox *buttons = nullptr;

  private:
    void showSets(const QStringList &accountSets, const QStringList &checked);
    void otherServerToggled(bool on);
    // The server or password changed after a listing: the list no longer belongs to them.
    void forgetListing();
    void updateOk();

    QString m_server;
    QString m_source;
    QStringList m_homeSets;
    QStringList m_homeChecked;
    // The server whose account sets the list shows, and the password that listed them; empty
    // while the list shows the login's server.
    QString m_listedServer;
    QString m_listedPassword;
};

// The first step of 复制到多个账套: lists the server's account sets and lets the user check the
// targets, the login's target checked at the start, or switch to another server. No targets
// when the listing failed (said) or the user cancelled.
CopyTargetsChoice chooseCopyTargets(QWidget *parent, const QString &server, const QString &password,
                                    const QString &source, const QString &target);
