#pragma once

#include "login_target.h"
#include "record_set.h"

#include <QList>
#include <QString>

// The outcome of one batch sent to the server: every result set it returned and the first
// error any of its statements raised (later statements' errors included).
struct BatchResult {
    QList<RecordSet> resultSets;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// One connection to SQL Server through Qt's ODBC driver. Queries are forward-only and read
// whole into RecordSets; only one result is open at a time.
class Connection
{
  public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const LoginTarget &target);
    bool isOpen() const;
    void close();
    const LoginTarget &target() const { return m_target; }

    // Sends one batch (one round trip) and reads all its results.
    BatchResult execute(const QString &batch);

    // Any thread: asks the server to stop the statement that execute() is running.
    void cancel();

    // The server's message for the last failure of open().
    QString lastError() const { return m_lastError; }

  private:
    QString m_name;
    LoginTarget m_target;
    QString m_lastError;
};

// Text of a driver message without the "[vendor][driver]" prefixes.
QString serverMessage(const QString &driverText);
