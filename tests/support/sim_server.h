#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The SQL Server stand-in from tools/sqlserver-sim, run on a free loopback port over a fresh
// fixture, with its statement log, statistics and fault rules at hand.
class SimServer
{
  public:
    struct Options {
        QStringList fixtureArgs{QStringLiteral("--edge-cases")};
        int latencyMs = 0;
        // Further options of the server itself, e.g. {"--textsize", "4096"}; they come after
        // those of the environment (see environmentArgs()) and win.
        QStringList serverArgs{};
        // Columns whose type the fixture's account sets get changed before the server starts,
        // as an installation whose tables differ from another's: {database, table, column,
        // new type as in CREATE TABLE}. The rows keep their values as they are stored.
        struct Retype {
            QString database, table, column, type;
        };
        QList<Retype> retyped{};
    };

    struct LogEntry {
        int connection = 0;
        QString database;
        QString kind; // SQL, RPC, TM or LOGIN
        QString text;
    };

    SimServer();
    explicit SimServer(Options options);
    ~SimServer();

    // Builds the fixture and starts the server; false with *error when either fails.
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;

    QString serverName() const; // as a user types it: "127.0.0.1,<port>"
    QString password() const { return m_password; }
    QString dataDir() const;

    // What the server logged since the last clearLog().
    QList<LogEntry> log() const;
    // The texts of the statements (SQL and RPC) logged since the last clearLog(), without
    // the driver's own connection set-up.
    QStringList statements() const;
    int loginCount() const;
    void clearLog();

    // Replaces the fault rules (a JSON list, see the stand-in's README).
    void setFaults(const QByteArray &json);
    QJsonObject stats() const;
    // Round trips so far: batches, RPC calls, transaction requests and logins.
    qint64 roundTrips() const;

    // Runs a batch on one database through a connection of its own and returns the rows
    // of its first result set (cells as variants). Fails the caller's test on an error.
    QList<QVariantList> query(const QString &database, const QString &sql) const;
    // Runs a batch whose results do not matter; returns the server's error, empty on success.
    QString exec(const QString &database, const QString &sql) const;

    static QString simDir();
    // Server options from the environment, put before Options::serverArgs:
    // VTCOPY_SIM_PROFILE (2000, 2005, 2008r2 or 2019; the stand-in's default is the newest),
    // VTCOPY_SIM_TEXTSIZE (@@TEXTSIZE of a new session; default 4096),
    // VTCOPY_SIM_BANDWIDTH_KBPS (the modelled link, both directions; default none).
    static QStringList environmentArgs();

  private:
    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_password;
};
