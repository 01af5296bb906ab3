/*
 * Turns a LoginTarget into the text an ODBC driver connects with, and picks that driver.
 * parseServerName splits the typed server name into host, instance and port, and the connection
 * string puts them back together in the form the chosen driver reads: FreeTDS gets a separate Port
 * key and an IPv4 loopback, the Microsoft drivers a tcp: prefix and (local). Each value is braced
 * through odbcQuote with that driver's quoting. A value FreeTDS cannot carry, or a malformed
 * encryption setting, makes the build return empty with a message. defaultOdbcDriver asks the
 * driver manager for the registered names and falls back on library paths or a built-in name.
 */
#include "core/data/login_target.h"

#include "core/data/module1.h"

#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

LoginTarget LoginTarget::master(const QString &server, const QString &password)
{
    // trimBlanks strips U+0020 only, so a tab typed around the server name or password is kept.
    return {trimBlanks(server), trimBlanks(password), QStringLiteral("master")};
}

QString LoginTarget::adoConnectionString() const
{
    return databaseConnectionString(server, password, database);
}

QString odbcQuote(const QString &value, OdbcQuoting quoting)
{
    QString escaped = value;
    // Example: a}b becomes {a}}b} for the Microsoft drivers and {a}b} with Verbatim.
    if (quoting == OdbcQuoting::DoubledBrace)
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

ServerAddress parseServerName(const QString &server)
{
    QString text = server.trimmed();
    // A tcp: prefix is dropped here and added back only for the Microsoft drivers, and only when a
    // port is given.
    if (text.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        text = text.mid(4);
    ServerAddress address;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // Example: tcp:srv\SQL2,1433 gives host srv, instance SQL2 and port 1433. A port that is not a
    // number or lies outside 1 to 65535 is dropped, but the text after the comma is still cut off.
    if (comma >= 0) {
        bool ok = false;
        const int port = text.mid(comma + 1).trimmed().toInt(&ok);
        if (ok && port > 0 && port < 65536)
            address.port = port;
        text = text.left(comma).trimmed();
    }
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        address.instance = text.mid(slash + 1);
        text = text.left(slash);
    }
    // (local), . and localhost (in any case for localhost only) all become an empty host, which
    // each driver branch below spells its own way.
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
    // The driver is recognised by name or by library path, so a FreeTDS library chosen by its path
    // (libtdsodbc.so) counts as FreeTDS too.
    const bool freeTds = driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive) ||
                         driver.contains(QLatin1String("tdsodbc"), Qt::CaseInsensitive);
    // FreeTDS 1.3 ends a braced value at the first "};" and takes everything before it
    // literally; the Microsoft drivers double '}' inside braces.
    const OdbcQuoting quoting = freeTds ? OdbcQuoting::Verbatim : OdbcQuoting::DoubledBrace;
    if (freeTds) {
        // Checked before anything is built, so a refused value gives an empty string, never a
        // partial one.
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
    // The driver name is braced but never doubled, whichever driver it is.
    keys << QStringLiteral("Driver=") + odbcQuote(driver, OdbcQuoting::Verbatim);
    if (freeTds) {
        // FreeTDS knows neither "(local)" nor "."; its loopback must be the IPv4 one the
        // server listens on.
        const QString host = address.host.isEmpty() ? QStringLiteral("127.0.0.1") : address.host;
        QString serverValue = host;
        // With a port, FreeTDS goes to that port directly and the instance name is left out of
        // Server.
        if (!address.instance.isEmpty() && address.port == 0)
            serverValue += QLatin1Char('\\') + address.instance;
        keys << QStringLiteral("Server=") + quote(serverValue);
        if (address.port != 0)
            keys << QStringLiteral("Port=") + QString::number(address.port);
        keys << QStringLiteral("TDS_Version=7.4") << QStringLiteral("ClientCharset=UTF-8");
    } else {
        // Example: empty host, instance SQL2 and port 1500 give tcp:(local)\SQL2,1500.
        QString serverValue = address.host.isEmpty() ? QStringLiteral("(local)") : address.host;
        if (!address.instance.isEmpty())
            serverValue += QLatin1Char('\\') + address.instance;
        if (address.port != 0)
            serverValue = QStringLiteral("tcp:") + serverValue + QLatin1Char(',') +
                          QString::number(address.port);
        keys << QStringLiteral("Server=") + quote(serverValue);
    }
    // The login is always sa; password and database are braced like the server.
    keys << QStringLiteral("UID=sa") << QStringLiteral("PWD=") + quote(password)
         << QStringLiteral("Database=") + quote(database);
    if (!freeTds) {
        // ODBC Driver 18 encrypts unless told not to, and old servers cannot: Encrypt=no,
        // unless the user asks otherwise in VTCOPY_ODBC_ENCRYPT (yes, strict, ...).
        QString encrypt = qEnvironmentVariable("VTCOPY_ODBC_ENCRYPT").trimmed();
        // An empty variable means Encrypt=no only for ODBC Driver 18; other Microsoft drivers then
        // get no Encrypt key at all.
        if (encrypt.isEmpty() && driver == QLatin1String("ODBC Driver 18 for SQL Server"))
            encrypt = QStringLiteral("no");
        if (!encrypt.isEmpty()) {
            // Only ASCII letters pass, so the value cannot add a separator or another key;
            // anything else returns empty with the message.
            for (const QChar c : encrypt) {
                if (!c.isLetter() || c.unicode() > 127) {
                    if (error)
                        *error = QStringLiteral("VTCOPY_ODBC_ENCRYPT must be one word, such "
                                                "as yes, no or strict.");
                    return {};
                }
            }
            keys << QStringLiteral("Encrypt=") + encrypt;
        }
    }
    // FreeTDS keeps the closing brace of a last braced value unless a separator follows it.
    return keys.join(QLatin1Char(';')) + QLatin1Char(';');
}

QStringList registeredOdbcDrivers()
{
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    // An environment that cannot be allocated gives an empty list, which the choosers treat as no
    // driver registered.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[256];
    SQLWCHAR attrs[2];
    SQLSMALLINT nameLen = 0, attrLen = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // The attributes are not needed: their buffer is too small on purpose.
    while (SQL_SUCCEEDED(SQLDriversW(env, direction, name, 256, &nameLen, attrs, 2, &attrLen))) {
        // nameLen can exceed what the 256-unit buffer holds when a name is cut short, so at most
        // 255 units are read.
        names << QString::fromUtf16(reinterpret_cast<const char16_t *>(name),
                                    qMin<qsizetype>(nameLen, 255));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

QStringList freeTdsLibraryCandidates()
{
    QStringList folders;
#ifdef VTCOPY_LIBRARY_ARCHITECTURE
    // The build's multiarch folders, when the build defines them, come ahead of the generic ones.
    const QString arch = QStringLiteral(VTCOPY_LIBRARY_ARCHITECTURE);
    folders << QStringLiteral("/usr/lib/%1/odbc").arg(arch)
            << QStringLiteral("/usr/lib/%1").arg(arch);
#endif
    folders << QStringLiteral("/usr/lib64") << QStringLiteral("/usr/lib/odbc")
            << QStringLiteral("/usr/lib") << QStringLiteral("/usr/local/lib");
    QStringList libraries;
    for (const QString &folder : folders)
        libraries << folder + QStringLiteral("/libtdsodbc.so");
    return libraries;
}

QString chooseFreeTdsDriver(const QStringList &registered, const QStringList &libraries)
{
    const QString name = QStringLiteral("FreeTDS");
    // Case-insensitive, so a driver registered as freetds also wins over any library path.
    if (registered.contains(name, Qt::CaseInsensitive))
        return name;
    for (const QString &library : libraries) {
        if (QFileInfo(library).isFile())
            return library;
    }
    return name;
}

QString chooseMicrosoftDriver(const QStringList &registered)
{
    // The first registered name in this newest-first list wins; unlike the FreeTDS lookup, the
    // match is case-sensitive.
    for (const char *candidate :
         {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
          "ODBC Driver 13 for SQL Server", "SQL Server Native Client 11.0", "SQL Server"}) {
        if (registered.contains(QLatin1String(candidate)))
            return QLatin1String(candidate);
    }
    return QStringLiteral("SQL Server");
}

QString defaultOdbcDriver()
{
#ifdef Q_OS_WIN
    // Windows chooses among the Microsoft drivers only; every other platform looks for FreeTDS.
    return chooseMicrosoftDriver(registeredOdbcDrivers());
#else
    return chooseFreeTdsDriver(registeredOdbcDrivers(), freeTdsLibraryCandidates());
#endif
}
