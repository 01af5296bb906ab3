#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// The local store of runs and of what they replaced: one SQLite file, backups.sqlite, in
// defaultDirectory(). Opened per thread (QSQLITE connections belong to their thread); several
// stores on the same file may be open at once (WAL).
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

    // Creates the folder and file when missing, checks that it can be written. False with
    // errorString() (a Chinese sentence for the user) when not.
    bool open();
    bool isOpen() const;
    QString errorString() const { return m_error; }
    QString path() const;

    // Newest first.
    QList<RunRecord> runs() const;
    std::optional<RunRecord> run(qint64 id) const;
    QList<EntryRecord> entries(qint64 runId) const;
    std::optional<TemplateImage> backup(qint64 runId, int position) const;
    // What the run wrote (or meant to write) for an entry: fingerprints only.
    std::optional<TemplateImage> written(qint64 runId, int position) const;

    // Used by the runs. Each is one transaction; false with errorString() on failure.
    qint64 beginRun(const RunRecord &run, const QList<EntryRecord> &entries);
    struct Backup {
        int position = 0;
        QVariant mode;
        TemplateImage before;   // what the target holds now
        TemplateImage expected; // fingerprints of what the replacement writes
    };
    bool saveBackups(qint64 runId, const QList<Backup> &backups);
    bool setEntryStates(qint64 runId, const QList<int> &positions, const QString &state,
                        const QString &error = QString());
    bool finishRun(qint64 runId, const QString &status, const QString &error, int writtenCount);

    // Schema version in PRAGMA user_version.
    static constexpr int kSchemaVersion = 1;

  private:
    QString m_directory;
    QString m_connection;
    mutable QString m_error;
};

// The user's message when the store cannot be used: the copy is refused.
QString storeUnavailableText(const QString &reason);
