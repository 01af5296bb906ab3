#pragma once

#include <QString>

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

// Seconds a connection attempt may take before it fails.
constexpr int kLoginTimeoutSeconds = 15;
