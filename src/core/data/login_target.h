#pragma once

#include <QString>
#include <QStringList>

// Where one connection goes: the server as the user typed it, the sa password and a database.
struct LoginTarget {
    QString server;
    QString password;
    QString database;

    // The master listing trims the two typed texts; every other connection uses them as held.
    static LoginTarget master(const QString &server, const QString &password);

    // The OLE DB text the tool keeps for this target (never used to connect).
    QString adoConnectionString() const;
    // The text handed to the ODBC driver manager.
    // Empty, with *error, for a value the driver cannot be handed safely.
    QString odbcConnectionString(QString *error = nullptr) const;
    QString odbcConnectionString(const QString &driver, QString *error = nullptr) const;
};

// A server name as SQL Server users type it, taken apart for an ODBC driver.
struct ServerAddress {
    QString host;     // empty for the local machine's default instance
    int port = 0;     // 0: the driver's default
    QString instance; // named instance, reached through the browser service
};

ServerAddress parseServerName(const QString &server);

enum class OdbcQuoting { DoubledBrace, Verbatim };
// {value}, with '}' doubled where the driver reads it so: the value cannot end the key or add
// keys of its own.
QString odbcQuote(const QString &value, OdbcQuoting quoting);

// The ODBC driver this machine connects with: FreeTDS on Linux, the newest Microsoft
// SQL Server driver on Windows.
QString defaultOdbcDriver();

// The names of the drivers registered with the ODBC driver manager (odbcinst.ini on Linux).
QStringList registeredOdbcDrivers();

// Where Linux distributions put the FreeTDS ODBC driver library, this build's own multiarch
// folder first.
QStringList freeTdsLibraryCandidates();

// The driver registered as "FreeTDS" when there is one; otherwise the path of the first of
// `libraries` that exists, which the driver manager loads directly, so that no manual ODBC
// set-up is needed; "FreeTDS" when neither is there, so the driver manager's own message
// says what is missing.
QString chooseFreeTdsDriver(const QStringList &registered, const QStringList &libraries);

// The newest Microsoft SQL Server driver among `registered`; "SQL Server" (built into
// Windows) when none is.
QString chooseMicrosoftDriver(const QStringList &registered);

// Seconds a connection attempt may take before it fails.
constexpr int kLoginTimeoutSeconds = 15;
