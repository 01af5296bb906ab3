#pragma once

#include <QString>

// The login values both windows share. Only the login window's OK writes them, all four
// together and exactly as typed.
namespace Module1
{
extern QString StrFWQ; // server name
extern QString StrSA;  // password of the sa login
extern QString StrBZK; // source account set
extern QString StrMBK; // target account set
} // namespace Module1

// The database that holds the installation's version.
inline const QString kSystemDatabase = QStringLiteral("DUZADaro");

// Connection strings in the OLE DB form the installation's tools have always written. They
// are what the tool shows and keeps; connecting goes through LoginTarget::odbcConnectionString.
QString masterConnectionString(const QString &server, const QString &password);
QString databaseConnectionString(const QString &server, const QString &password,
                                 const QString &database);

// Whether two database names name the same database: SQL Server compares them without regard
// to case or trailing blanks. A copy from an account set onto itself would delete the very
// templates it copies.
bool sameDatabase(const QString &a, const QString &b);
inline const QString kSameDatabaseText = QStringLiteral("标准数据库与目标数据库不能相同！");

// Trims U+0020 only, at both ends.
QString trimBlanks(const QString &text);
