/*
 * Holds the login values both windows share, which start empty until written, and builds the OLE
 * DB texts and the database-name comparison the windows use.
 */
#include "core/data/module1.h"

namespace Module1
{
QString StrFWQ;
QString StrSA;
QString StrBZK;
QString StrMBK;
} // namespace Module1

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only U+0020 counts: tabs and other whitespace stay, unlike with QString::trimmed().
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

bool sameDatabase(const QString &a, const QString &b)
{
    auto withoutTrailingBlanks = [](const QString &text) {
        qsizetype end = text.size();
        // Only trailing blanks are dropped, so " a" and "a" differ while "A  " and "a" match.
        while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
            --end;
        return text.left(end);
    };
    return withoutTrailingBlanks(a).compare(withoutTrailingBlanks(b), Qt::CaseInsensitive) == 0;
}

QString masterConnectionString(const QString &server, const QString &password)
{
    // The master string trims its values but databaseConnectionString does not, so the two can
    // differ for text typed with blanks.
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=SA") +
           QStringLiteral(";password=") + trimBlanks(password) +
           QStringLiteral(";Initial Catalog=master;Data Source=") + trimBlanks(server);
}

QString databaseConnectionString(const QString &server, const QString &password,
                                 const QString &database)
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + password +
           QStringLiteral(";Persist Security Info=True;User ID=sa;Initial Catalog=") + database +
           QStringLiteral(";Data Source=") + server;
}
