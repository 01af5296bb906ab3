#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class CancelToken;
class Connection;
struct BatchResult;

// One entry of the selection list, in list order.
struct CopyItem {
    qint32 id = 0;
    QString name;
};

enum class VersionGate { Supported, Unsupported };

struct VersionResult {
    bool ok = false; // false: the system database could not be reached (see error)
    VersionGate gate = VersionGate::Unsupported;
    QString error; // server message; also set when the version query itself failed
};

// A template's mode compared as a number: 0 display, 1 print, -1 anything else (NULL too).
int templateMode(const QVariant &value);

// The version query on the installation's system database.
QString versionQuery();
// 852 and 8520, compared as numbers (int or numeric text); NULL and anything else fail.
bool isSupportedVersion(const QVariant &iver);
// Connects to the system database and reads the first row of the version query. A failed
// connection gives ok=false; a missing table, no row, NULL or a non-number are unsupported.
VersionResult checkVersion(const QString &server, const QString &password);

struct CopyOutcome {
    enum Status {
        Done,      // every entry handled
        Cancelled, // stopped by the progress callback or the cancel token; the template under way
                   // was rolled back
        Failed,    // stopped at failedItem; that template is in the target as it was
        Refused,   // nothing attempted (same source and target)
    };
    Status status = Done;
    int total = 0;        // entries in the selection
    int copied = 0;       // entries finished before the run ended, modes other than 0/1 included
    int failedIndex = -1; // position of failedItem in the selection
    CopyItem failedItem;
    QString error;         // the reason for Failed/Refused (failureReason() for a server error)
    int errorNumber = 0;   // the server's error number for Failed, 0 when not the server's
    QList<QVariant> modes; // mode read for each finished entry (NULL stays null)
    // Set by CopyEngine and UndoRun: the target account set and the run's id in the backup
    // store (0 when refused before a run was recorded).
    QString target;
    qint64 runId = 0;
    // Undo only: templates changed since the run that were not confirmed, left as they are.
    QList<CopyItem> leftChanged;
    // Why the backup store could not record what the run did (a status mark that failed after
    // the templates were written); empty when it recorded everything.
    QString historyError;
};

// Copies the selected templates from source into target, each template in a transaction of
// its own on one connection to the target, one round trip per template, without backups.
// The tool copies through CopyEngine; this plain run stays as the benchmark's baseline.
class CopyRun
{
  public:
    CopyRun(QString server, QString password, QString source, QString target,
            QList<CopyItem> items);

    // Called before each template; returning false stops the run there (Cancelled).
    std::function<bool(int index, int count, const CopyItem &item)> progress;

    // How long a statement waits for a lock that another session holds before the template
    // fails (SET LOCK_TIMEOUT on the run's connection); negative: without limit.
    void setLockTimeout(int seconds) { m_lockTimeoutSeconds = seconds; }
    int lockTimeout() const { return m_lockTimeoutSeconds; }
    static constexpr int kDefaultLockTimeoutSeconds = 30;

    // Checked before each template; its cancel() also interrupts the statement under way,
    // whose template is rolled back. May be cancelled from any thread.
    void setCancelToken(CancelToken *token) { m_cancel = token; }

    CopyOutcome run();

    // Mode queries sent together in one round trip.
    static constexpr int kModeQueryChunk = 200;

  private:
    struct Mode {
        bool found = false; // the source returned a row
        QVariant value;
    };
    bool readModes(Connection &connection, int from, BatchResult *failure);
    bool cancelled() const;

    QString m_server;
    QString m_password;
    QString m_source;
    QString m_target;
    QList<CopyItem> m_items;
    QList<Mode> m_modes; // read so far, from the first entry on
    int m_chunk = kModeQueryChunk;
    int m_lockTimeoutSeconds = kDefaultLockTimeoutSeconds;
    CancelToken *m_cancel = nullptr;
};

// The reason shown for a failed batch: the server's message, or for a lock time-out that the
// template is locked by another user of the server.
QString failureReason(const BatchResult &result);
QString templateLockedText();

// Texts of the run, all shown under copyMessageTitle().
QString copyMessageTitle();
QString copyCompletedText(int entryCount);
// With the server's message when the version query itself failed (no table, a lost
// connection), so that the refusal does not hide the reason.
QString versionRefusedText(const QString &serverMessage = QString());
QString emptySelectionText();
QString copyConfirmationText();
QString sameDatabaseText();
QString copyFailedText(const CopyOutcome &outcome);
QString copyCancelledText(const CopyOutcome &outcome);
// Closing the main window while a run is under way.
QString copyRunningCloseText();
QString copyRunningCloseInformative();
