#pragma once

#include "core/backup/backup_run.h"
#include "core/backup/backup_store.h"
#include "core/copy/copy_types.h"
#include "core/data/login_target.h"
#include "core/data/server_version.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CancelToken;

// What one template of a batch comes to, as the copy or undo decides from what it read.
struct BatchStep {
    enum Kind {
        Write, // keep backup.before, then send writes in a transaction that first checks it
        Leave, // nothing to send: the entry gets `state`
        Stop,  // the batch ends before this template, and the run fails there with `error`
    };
    Kind kind = Write;
    // Write: mode, before (its chunks cover the longest value written too), expected (the
    // runner sets position)
    BackupStore::Backup backup;
    QStringList writes; // Write
    QString state;      // Leave
    QString error;      // Stop
};

// What differs between the copy and undo: how a batch is read and what each template needs.
class BatchJob
{
  public:
    virtual ~BatchJob() = default;
    // The source account set read beside the target (empty: the target only).
    virtual QString readSource() const { return QString(); }
    // The pieces of long values the read's fingerprints cover at least.
    virtual int minimumChunks(const QList<int> &positions) const;
    virtual BatchStep step(const EntryRecord &entry, const BackupRun::ReadTemplate &read) = 0;

    // The target's server, as its login said; set by the runner before the first step.
    ServerVersion server;
};

struct BatchSettings {
    LoginTarget login; // the target account set
    int lockTimeoutSeconds = kDefaultLockTimeoutSeconds;
    CancelToken *cancel = nullptr; // checked between batches; interrupts the statement under way
    CopyProgress where;            // target, targetIndex and targetCount of the reports
    std::function<void(const CopyProgress &)> progress;
};

// The one loop of a run with backups, for the copy and undo alike: records the run in the
// store, then per batch of templates reads the target in one round trip, commits the
// backups in the store before anything is sent, sends each template in a transaction of its
// own that first checks that the target still holds what was backed up, records what
// committed, and after a lost connection asks the target which transactions did commit.
class BatchRunner
{
  public:
    BatchRunner(BackupStore &store, BatchJob &job, BatchSettings settings);

    // The run's entries in order (position = index); those "queued" are the ones to write.
    // The outcome has target, total and runId set; a store that cannot begin the run gives
    // Refused. A status the store could not record is in historyError, not in the status.
    CopyOutcome run(const RunRecord &record, const QList<EntryRecord> &entries);

    // Templates per round trip.
    static constexpr int kBatchSize = 25;

  private:
    bool connect(int position);
    void report(int done, int position);
    void mark(const QList<int> &positions, const QString &state, const QString &error = QString());
    void markWritten(const QList<int> &positions, const QHash<int, TemplateImage> &written);
    CopyOutcome finish(CopyOutcome::Status status, int handled);
    CopyOutcome fail(int position, const QString &error);
    bool cancelled() const;

    BackupStore &m_store;
    BatchJob &m_job;
    BatchSettings m_settings;
    QList<EntryRecord> m_entries;
    Connection m_connection;
    CopyOutcome m_outcome;
    int m_written = 0;
};
