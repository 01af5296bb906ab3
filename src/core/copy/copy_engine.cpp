/*
 * Copies voucher templates into one or more target account sets through a BatchRunner backed by a
 * BackupStore. CopyEngine::run opens the store once and calls copyInto for each target. copyInto
 * marks each selected entry as queued, unchanged or duplicate and hands the entries to the runner
 * along with a CopyJob. For each entry the runner asks CopyJob::step whether to stop, leave it
 * alone, or back up and write the tables its mode replaces.
 */
#include "core/copy/copy_engine.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/backup/batch_runner.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"

namespace
{

const QString kQueued = QStringLiteral("queued");

bool cancelled(const CancelToken *token)
{
    return token && token->isCancelled();
}

// The copy's part of a run: the source's rows of each template's mode replace the target's.
class CopyJob : public BatchJob
{
  public:
    // Holds a reference to the request, so the job must not outlive it; copyInto's local job is
    // destroyed before the request goes away.
    CopyJob(const CopyRequest &request, const QString &target)
        : m_request(request), m_target(target)
    {
    }

    QString readSource() const override { return m_request.source; }

    // A template missing from the source yields a Stop step with an error, and a mode that writes
    // no table leaves the entry marked nothing. Otherwise the backup keeps the target's current
    // rows of those tables and the source's rows they should match after the write.
    BatchStep step(const EntryRecord &entry, const BackupRun::ReadTemplate &read,
                   const ServerVersion &) override
    {
        BatchStep step;
        if (!read.inSource) {
            step.kind = BatchStep::Stop;
            step.error = BackupRun::notInSourceText();
            return step;
        }
        const int mode = templateMode(read.mode);
        const QStringList tables = tablesForMode(mode);
        if (tables.isEmpty()) {
            step.kind = BatchStep::Leave;
            step.state = QStringLiteral("nothing");
            return step;
        }
        step.backup.mode = read.mode;
        step.backup.before = BackupRun::only(read.target, tables);
        step.backup.expected = BackupRun::only(read.source, tables);
        step.writes = BackupSql::copyWrites(entry.id, m_request.source, m_target, mode);
        return step;
    }

  private:
    const CopyRequest &m_request;
    QString m_target;
};

// One target's run.
CopyOutcome copyInto(const CopyRequest &request, const CopyTarget &target, int targetIndex,
                     BackupStore &store, const std::function<void(const CopyProgress &)> &progress)
{
    CopyOutcome outcome;
    outcome.target = target.database;
    outcome.total = int(request.items.size());
    // The same-database check comes before the cancel check, so such a target is Refused even when
    // the run is already cancelled.
    if (sameDatabase(request.source, target.database)) {
        outcome.status = CopyOutcome::Refused;
        outcome.error = sameDatabaseText();
        return outcome;
    }
    if (cancelled(request.cancel)) {
        outcome.status = CopyOutcome::Cancelled;
        return outcome;
    }

    // Entries: the ones a compare found identical, and repeats of an id, need no writing.
    QSet<qint32> seen;
    QList<EntryRecord> entries;
    for (int i = 0; i < request.items.size(); ++i) {
        EntryRecord e;
        e.position = i;
        e.id = request.items.at(i).id;
        e.name = request.items.at(i).name;
        // unchanged wins over duplicate, and every id is recorded as seen; ids 5, 7, 5 with 7
        // unchanged give queued, unchanged, duplicate.
        e.state = target.unchangedIds.contains(e.id) ? QStringLiteral("unchanged")
                  : seen.contains(e.id)              ? QStringLiteral("duplicate")
                                                     : kQueued;
        seen.insert(e.id);
        entries << e;
    }
    RunRecord record;
    record.server = request.server;
    record.source = request.source;
    record.target = target.database;
    record.origin = request.origin;
    record.kind = QStringLiteral("copy");

    BatchSettings settings;
    settings.login = LoginTarget{request.server, request.password, target.database};
    settings.lockTimeoutSeconds = request.lockTimeoutSeconds;
    settings.cancel = request.cancel;
    settings.where.targetIndex = targetIndex;
    settings.where.targetCount = int(request.targets.size());
    settings.where.target = target.database;
    settings.progress = progress;
    CopyJob job(request, target.database);
    return BatchRunner(store, job, settings).run(record, entries);
}

} // namespace

CopyEngine::CopyEngine(CopyRequest request) : m_request(std::move(request)) {}

CopyEngine::~CopyEngine() = default;

QList<CopyOutcome> CopyEngine::run()
{
    QList<CopyOutcome> outcomes;
    BackupStore store(m_request.storeDirectory);
    const bool storeOpen = store.open();
    for (int k = 0; k < m_request.targets.size(); ++k) {
        const CopyTarget &target = m_request.targets.at(k);
        // If the store could not open, every target is Refused without connecting, and the
        // same-database text is still preferred over the store's error.
        if (!storeOpen) {
            CopyOutcome refused;
            refused.target = target.database;
            refused.total = int(m_request.items.size());
            refused.status = CopyOutcome::Refused;
            refused.error = sameDatabase(m_request.source, target.database) ? sameDatabaseText()
                                                                            : store.errorString();
            outcomes << refused;
            continue;
        }
        // Each target gets its index so progress can tell which of the targets is under way.
        outcomes << copyInto(m_request, target, k, store, progress);
    }
    return outcomes;
}

// Lowercase names for each status; a value outside the enum gives an empty string.
QString runStatusName(CopyOutcome::Status status)
{
    switch (status) {
    case CopyOutcome::Done:
        return QStringLiteral("done");
    case CopyOutcome::Failed:
        return QStringLiteral("failed");
    case CopyOutcome::Refused:
        return QStringLiteral("refused");
    case CopyOutcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}
