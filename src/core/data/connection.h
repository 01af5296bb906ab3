#pragma once

#include "core/data/login_target.h"
#include "core/data/record_set.h"
#include "core/data/server_version.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

// The outcome of one batch sent to the server: every result set it returned and the first
// error any of its statements raised (later statements' errors included).
// A cancelled batch is not ok(): its results may stop anywhere, and the transaction it had
// open has been rolled back.
struct BatchResult {
    QList<RecordSet> resultSets;
    QString error;
    int errorNumber = 0; // the server's number for error (0: none, or not the server's)
    bool cancelled = false;
    bool ok() const { return error.isEmpty() && !cancelled; }
};

// Raises the session's TEXTSIZE to the largest: the driver does not, and a server cuts text,
// ntext and (max) values at 4096 bytes otherwise. Sent at the head of a connection's first
// batch (and of every batch until one has run), so it costs no round trip of its own.
inline const QString kRaiseTextSize = QStringLiteral("SET TEXTSIZE 2147483647");

// One connection to SQL Server through Qt's ODBC driver. Queries are forward-only and read
// whole into RecordSets; only one result is open at a time. Every SQL text the tool sends
// goes through execute().
class Connection
{
  public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Logs in; refuses a server older than SQL Server 2000 (lastError() names its version).
    bool open(const LoginTarget &target);
    bool isOpen() const;
    void close();
    const LoginTarget &target() const { return m_target; }
    // The server's version, as its login acknowledgement gave it (no round trip of its own).
    const ServerVersion &version() const { return m_version; }

    // Session settings (SET statements) sent at the head of the next batch that runs, with
    // the text size: they cost no round trip of their own.
    void setSessionSettings(const QString &statements) { m_sessionSettings = statements; }

    // The temporary objects (#procedures) this session has created: they live as long as the
    // session, so a new login (open()) starts without any.
    bool hasSessionObject(const QString &name) const { return m_sessionObjects.contains(name); }
    void addSessionObject(const QString &name) { m_sessionObjects.insert(name); }

    // Sends one batch (one round trip) and reads all its results. After cancel() it sends
    // nothing and answers cancelled, until clearCancel().
    BatchResult execute(const QString &batch);

    // Any thread, any number of times: interrupts the batch that execute() is running (the
    // server gets an attention) and refuses later batches. The interrupted execute() rolls
    // back whatever transaction is still open, so the connection can be used again after
    // clearCancel(); if that rollback fails it closes the connection instead.
    void cancel();
    bool isCancelled() const;
    // The thread that runs execute(): lets batches through again.
    void clearCancel();

    // The server's message for the last failure of open().
    QString lastError() const { return m_lastError; }

  private:
    BatchResult run(void *statement, const QString &batch, bool interruptible);
    // While the thread waits for the server in SQLExecDirectW or SQLMoreResults, and only
    // then, cancel() may interrupt: results that have arrived are read whole (they may hold
    // the proof that a COMMIT ran). False when a cancel has come.
    bool setInterruptible(void *statement);

    QString m_name;
    LoginTarget m_target;
    QString m_lastError;
    ServerVersion m_version;
    bool m_textSizeRaised = false;
    QSet<QString> m_sessionObjects;
    QString m_sessionSettings;

    // Shared with cancel(): the statement that may be interrupted now, and whether a cancel
    // came.
    mutable QMutex m_cancelMutex;
    void *m_interruptible = nullptr;
    bool m_cancelRequested = false;
};

// SQL Server's error when a statement waited for a lock longer than SET LOCK_TIMEOUT allows.
constexpr int kLockTimeoutError = 1222;
// SET LOCK_TIMEOUT for a number of seconds (negative: wait for good).
QString lockTimeoutSetting(int seconds);
// What a user reads when a statement waited too long on another session's lock.
QString lockedByOthersText();
// A failed batch's error as a user reads it: a lock time-out named as such.
QString batchFailureText(const BatchResult &result);

// Text of a driver message without the "[vendor][driver]" prefixes.
QString serverMessage(const QString &driverText);
