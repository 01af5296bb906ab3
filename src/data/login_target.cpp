/*
 * Turns a login target into connection strings. parseServerName splits a server name into host,
 * instance and port, and odbcConnectionString rebuilds it in the form the chosen ODBC driver
 * takes, quoting values with odbcQuote. defaultOdbcDriver picks the driver when none is given.
 */
#include "login_target.h"

#include "module1.h"

#include <QStringList>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

LoginTarget LoginTarget::master(const QString &server, const QString &password)
{
    return {trimBlanks(server), trimBlanks(password), QStringLiteral("master")};
}

QString LoginTarget::adoConnectionString() const
{
    return databaseConnectionString(server, password, database);
}

// Wraps a value in braces: with DoubledBrace "a}b" becomes "{a}}b}", while with Verbatim it
// becomes "{a}b}".
QString odbcQuote(const QString &value, OdbcQuoting quoting)
{
    QString escaped = value;
    if (quoting == OdbcQuoting::DoubledBrace)
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

// Accepts an optional tcp: prefix, a \instance part and a ,port part: "tcp:srv\inst, 1433" gives
// host srv, instance inst and port 1433.
ServerAddress parseServerName(const QString &server)
{
    QString text = server.trimmed();
    if (text.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        text = text.mid(4);
    ServerAddress address;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        bool ok = false;
        const int port = text.mid(comma + 1).trimmed().toInt(&ok);
        // A port that is not a number from 1 to 65535 is dropped, but the comma part is still cut
        // off the host.
        if (ok && port > 0 && port < 65536)
            address.port = port;
        text = text.left(comma).trimmed();
    }
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        address.instance = text.mid(slash + 1);
        text = text.left(slash);
    }
    // Local names become an empty host, which each driver branch maps to its own loopback form.
    if (text == QLatin1String("(local)") || text == QLatin1String(".") ||
        text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        text.clear();
    address.host = text;
    return address;
}

QString LoginTarget::odbcConnectionString(QString *error) const
{
    return odbcConnectionString(defaultOdbcDriver(), error);
}

QString LoginTarget::odbcConnectionString(const QString &driver, QString *error) const
{
    const ServerAddress address = parseServerName(server);
    const bool freeTds = driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive) ||
                         driver.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
    // FreeTDS 1.3 ends a braced value at the first "};" and takes everything before it
    // literally; the Microsoft drivers double '}' inside braces.
    const OdbcQuoting quoting = freeTds ? OdbcQuoting::Verbatim : OdbcQuoting::DoubledBrace;
    // If the server, password or database contains "};", the result is empty, with the reason put
    // in error when error is given.
    if (freeTds) {
        for (const QString *value : {&server, &password, &database}) {
            if (value->contains(QLatin1String("};"))) {
                if (error)
                    *error = QStringLiteral("The FreeTDS ODBC driver cannot pass a server name, "
                                            "password or database name that contains \"};\".");
                return {};
            }
        }
    }
    const auto quote = [quoting](const QString &value) { return odbcQuote(value, quoting); };
    QStringList keys;
    keys << QStringLiteral("Driver=") + odbcQuote(driver, OdbcQuoting::Verbatim);
    if (freeTds) {
        // FreeTDS knows neither "(local)" nor "."; its loopback must be the IPv4 one the
        // server listens on.
        const QString host = address.host.isEmpty() ? QStringLiteral("127.0.0.1") : address.host;
        QString serverValue = host;
        // FreeTDS takes the port as a key of its own, and the instance is then dropped: srv\inst
        // with port 1433 gives Server={srv};Port=1433.
        if (!address.instance.isEmpty() && address.port == 0)
            serverValue += QLatin1Char('\\') + address.instance;
        keys << QStringLiteral("Server=") + quote(serverValue);
        if (address.port != 0)
            keys << QStringLiteral("Port=") + QString::number(address.port);
        keys << QStringLiteral("TDS_Version=7.4") << QStringLiteral("ClientCharset=UTF-8");
    } else {
        QString serverValue = address.host.isEmpty() ? QStringLiteral("(local)") : address.host;
        if (!address.instance.isEmpty())
            serverValue += QLatin1Char('\\') + address.instance;
        // The Microsoft form keeps everything in one value: host srv, instance inst and port 1433
        // give {tcp:srv\inst,1433}.
        if (address.port != 0)
            serverValue = QStringLiteral("tcp:") + serverValue + QLatin1Char(',') +
                          QString::number(address.port);
        keys << QStringLiteral("Server=") + quote(serverValue);
    }
    // Always logs in as sa, with the target's password and database.
    keys << QStringLiteral("UID=sa") << QStringLiteral("PWD=") + quote(password)
         << QStringLiteral("Database=") + quote(database);
    // FreeTDS keeps the closing brace of a last braced value unless a separator follows it.
    return keys.join(QLatin1Char(';')) + QLatin1Char(';');
}

// On Windows, returns the first driver from a fixed preference list that the driver manager
// reports as installed, or "SQL Server" if none is; elsewhere it always returns "FreeTDS".
QString defaultOdbcDriver()
{
#ifdef Q_OS_WIN
    // Prefer the newest Microsoft driver installed.
    QStringList installed;
    SQLHENV env = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLWCHAR name[256];
        SQLWCHAR attrs[2];
        SQLSMALLINT nameLen = 0, attrLen = 0;
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        // Walks the installed drivers: the first call fetches the first driver and each later call
        // the next one, until a call fails at the end of the list.
        while (
            SQL_SUCCEEDED(SQLDriversW(env, direction, name, 256, &nameLen, attrs, 2, &attrLen))) {
            installed << QString::fromWCharArray(reinterpret_cast<wchar_t *>(name), nameLen);
            direction = SQL_FETCH_NEXT;
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    for (const char *candidate :
         {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
          "ODBC Driver 13 for SQL Server", "SQL Server Native Client 11.0", "SQL Server"}) {
        if (installed.contains(QLatin1String(candidate)))
            return QLatin1String(candidate);
    }
    return QStringLiteral("SQL Server");
#else
    return QStringLiteral("FreeTDS");
#endif
}
