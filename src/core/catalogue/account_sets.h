#pragma once

#include <QString>
#include <QStringList>

// The server's account sets: databases whose names are 15 characters long.
inline const QString kAccountSetListingSql =
    QStringLiteral("select name from sysdatabases where len(name)=15");
// The login's catalogue: every template of the source account set.
inline const QString kLoginCatalogueSql = QStringLiteral("select * FROM VoucherTemplates");

inline const QString kListingFailedTitle = QStringLiteral("信息提示");
inline const QString kListingFailedText =
    QStringLiteral("检索失败！请确定密码的正确，并且登录到了正确的数据库服务器！");
inline const QString kLoginTitle = QStringLiteral("提示信息");
inline const QString kEmptyChoiceText = QStringLiteral("标准数据库或目标数据库不可为空！");

// Lists the account sets through the master database, with the typed server and password
// (trimmed). False, with the server's message in *error, when connecting or the query fails.
bool listAccountSets(const QString &server, const QString &password, QStringList *names,
                     QString *error = nullptr);

// The names in the order the login window's lists keep them: sorted without regard to case,
// names that compare equal in the order the server returned them.
QStringList sortedAsListed(QStringList names);
