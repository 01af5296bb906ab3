#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// A run as the backup store keeps it.
struct RunRecord {
    qint64 id = 0;
    QDateTime started;  // UTC
    QDateTime finished; // null while running, or when the program ended during the run
    QString server;
    QString source;
    QString target;
    QString origin;    // "gui" or "cli"
    QString kind;      // "copy" or "undo"
    qint64 undoOf = 0; // for an undo: the run it undid
    QString status;    // "running" (or ended without an outcome), "done", "failed", "cancelled"
    QString error;     // for failed: the failed entry's reason
    int entryCount = 0;
    int writtenCount = 0; // templates whose replacement was confirmed
};

// What the store keeps of one table of one template: rows as the server sent them (columns in
// the copy statements' order, NULL kept) and the server's fingerprint of each row.
struct TableImage {
    QString table;
    QList<QVariantList> rows;
    QList<QByteArray> hashes;
};

// A template's rows in the tables a run replaced; no tables when nothing is kept.
struct TemplateImage {
    int chunks = 0; // 8000-byte pieces of long values the fingerprints cover
    QList<TableImage> tables;
    bool existed() const; // the VoucherTemplates image has a row
};

// One entry of a run, in selection order.
struct EntryRecord {
    qint64 runId = 0;
    int position = 0;
    qint32 id = 0;
    QString name;
    // queued: not reached; pending: backup kept, replacement sent but not confirmed;
    // written: replacement committed; unchanged: identical in the target, not written;
    // nothing: a mode other than 0/1, nothing sent; duplicate: listed earlier in the run;
    // failed: the template stayed as it was; skipped: undo left it (changed since).
    QString state;
    QVariant mode;
    QString error;
    bool hasBackup = false;
    bool existedBefore = false;    // with hasBackup
    QMap<QString, int> rowsBefore; // table -> rows it held before, with hasBackup
};

// Which runs a prune removes: a run goes when it is older than keepDays and not among the
// newest keepRuns, and none of the undos of it stays (an undo and what it undid go together).
// A run without an end that started within the last day is never removed: it may be under way
// in another window.
struct RetentionPolicy {
    int keepDays = 90;
    int keepRuns = 50;
};

struct PrunePlan {
    QString error;         // the store could not be read: nothing to do
    QList<RunRecord> runs; // oldest first
    int backups = 0;       // templates whose pre-images go with them
    qint64 bytes = 0;      // bytes of those pre-images as stored
};

// What --check found: the file's own structure and each kept pre-image read back.
struct StoreCheck {
    bool opened = false;  // the file could be read as a store at all
    QStringList problems; // empty when the store is sound
    int runs = 0;
    int backups = 0; // pre-images read back whole
    bool ok() const { return opened && problems.isEmpty(); }
};

// What a recovery did: the damaged file moved aside, the readable runs in a fresh store.
struct StoreRecovery {
    bool ok = false;
    QString error;   // when not ok: nothing was changed
    QString movedTo; // the damaged file's new name
    QList<qint64> keptRuns;
    int keptBackups = 0;
    QStringList lost; // one sentence for each thing that could not be kept
};

// The local store of runs and of what they replaced: one SQLite file, backups.sqlite, in
// defaultDirectory(). Opened per thread (QSQLITE connections belong to their thread); several
// stores on the same file may be open at once (WAL). Pre-images are kept compressed.
class QSqlQuery;
class BackupStore
{
  public:
    static QString fileName(); // "backups.sqlite"
    // VTCOPY_DATA_DIR when set, else the data location of the application "vtcopy" (the same
    // folder for the window and the command line).
    static QString defaultDirectory();

    explicit BackupStore(QString directory = QString());
    ~BackupStore();
    BackupStore(const BackupStore &) = delete;
    BackupStore &operator=(const BackupStore &) = delete;

    // Write: creates the folder and file when missing, checks that it can be written and
    // upgrades a store of an older format. Read: for a listing, changes nothing in a file that
    // is there (a damaged one stays as it is). False with errorString() (a Chinese sentence
    // for the user) when not.
    enum class Access { Write, Read };
    bool open(Access access = Access::Write);
    bool isOpen() const;
    // The copy's sentence around the reason (storeUnavailableText).
    QString errorString() const { return m_error; }
    // The reason alone, for a command that is not a copy.
    QString failureReason() const { return m_reason; }
    QString path() const;
    QString directory() const { return m_directory; }

    // Bytes the store takes on disk: the file with its write-ahead log.
    qint64 sizeOnDisk() const;
    // Bytes free for the store on its disk (QStorageInfo), -1 when unknown.
    qint64 freeSpace() const;
    // Tests replace what the disk says (nullptr: ask the disk).
    static void setFreeSpaceProbe(std::function<qint64(const QString &directory)> probe);
    // Empty when `bytes` more fit on the store's disk; otherwise the copy's refusal, which says
    // how much is needed.
    QString roomFor(qint64 bytes) const;

    // Newest first. *ok false (errorString() set) when the store could not be read whole.
    QList<RunRecord> runs(bool *ok = nullptr) const;
    std::optional<RunRecord> run(qint64 id) const;
    // In position order; *ok false (errorString() set) when they could not be read whole.
    QList<EntryRecord> entries(qint64 runId, bool *ok = nullptr) const;
    std::optional<TemplateImage> backup(qint64 runId, int position) const;
    // What the run wrote (or meant to write) for an entry: fingerprints only.
    std::optional<TemplateImage> written(qint64 runId, int position) const;

    // Used by the runs. Each is one transaction; false with errorString() on failure.
    qint64 beginRun(const RunRecord &run, const QList<EntryRecord> &entries);
    struct Backup {
        int position = 0;
        QVariant mode;
        TemplateImage before;   // what the target holds now
        TemplateImage expected; // fingerprints of what the replacement is meant to write
    };
    bool saveBackups(qint64 runId, const QList<Backup> &backups);
    bool setEntryStates(qint64 runId, const QList<int> &positions, const QString &state,
                        const QString &error = QString());
    // The "written" mark, and for the positions in `written` what the run wrote as the target
    // read it back (it replaces Backup::expected).
    bool setWritten(qint64 runId, const QList<int> &positions,
                    const QHash<int, TemplateImage> &written);
    bool finishRun(qint64 runId, const QString &status, const QString &error, int writtenCount);

    // The runs the policy removes as of `now`; what prune() would do.
    PrunePlan prunePlan(const RetentionPolicy &policy,
                        const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // Removes the plan's runs in one transaction and gives the space back to the disk; the
    // bytes the store shrank by in *freed. False with errorString() (nothing removed).
    bool prune(const PrunePlan &plan, qint64 *freed = nullptr);

    // Checks the store file in `directory` without changing it (it need not open).
    static StoreCheck check(const QString &directory = QString());
    // Moves a damaged store aside as backups-damaged-<date>-<time>.sqlite and copies every
    // readable run into a fresh store in its place. No store must be open on it.
    static StoreRecovery recover(const QString &directory = QString());

    // Schema version in PRAGMA user_version: 1 kept pre-images as they were, 2 compresses them.
    static constexpr int kSchemaVersion = 2;

  private:
    // Opens the connection, creates or upgrades the schema; the failure's reason or empty.
    QString prepare(Access access);
    // The reason, and the copy's sentence around it.
    void setFailure(const QString &reason) const;
    // Runs `sql` once per position in one store transaction, `bind` giving the values before
    // the position's; false (rolled back, the failure set) when any fails.
    bool updateEntries(const QString &sql, const QList<int> &positions,
                       const std::function<void(QSqlQuery &, int position)> &bind);

    QString m_directory;
    QString m_connection;
    mutable QString m_error;
    mutable QString m_reason;
};

// The user's message when the store cannot be used: the copy is refused.
QString storeUnavailableText(const QString &reason);
// The same for an undo.
QString storeUnavailableForUndoText(const QString &reason);
// For the history: the store, the reason, and what the user can do about it.
QString storeUnreadableText(const QString &path, const QString &reason);
// "12.3 MB", "845 KB", "317 字节".
QString byteSizeText(qint64 bytes);
// Texts of the history window and of vtcopy-cli history.
QString storeSizeText(const BackupStore &store); // where the store is and what it takes
QString retentionText(const RetentionPolicy &policy);
QString prunePlanText(const PrunePlan &plan, const RetentionPolicy &policy);
QString pruneDoneText(const PrunePlan &plan, qint64 freed, qint64 sizeAfter);
QString checkText(const StoreCheck &check, const QString &path);
QString recoveryText(const StoreRecovery &recovery);
QString recoverConfirmationText(const QString &path);
