#include "core/backup/batch_runner.h"

#include "core/backup/backup_statements.h"
#include "core/data/cancel_token.h"

#include <QHash>
#include <QMap>

namespace
{

const QString kQueued = QStringLiteral("queued");

// The store words its errors as a refusal before anything is written; after a write only its
// reason is true.
QString storeReason(const QString &error)
{
    const QString refusal = storeUnavailableText(QString());
    return error.startsWith(refusal) ? error.mid(refusal.size()) : error;
}

} // namespace

int BatchJob::minimumChunks(const QList<int> &) const
{
    return BackupSql::kDefaultChunks;
}

BatchRunner::BatchRunner(BackupStore &store, BatchJob &job, BatchSettings settings)
    : m_store(store), m_job(job), m_settings(std::move(settings))
{
}

bool BatchRunner::cancelled() const
{
    return m_settings.cancel && m_settings.cancel->isCancelled();
}

void BatchRunner::report(int done, int position)
{
    if (!m_settings.progress)
        return;
    CopyProgress p = m_settings.where;
    p.done = done;
    p.count = int(m_entries.size());
    const EntryRecord e = m_entries.value(qMin(position, p.count - 1));
    p.item = CopyItem{e.id, e.name};
    m_settings.progress(p);
}

// A state the store could not record leaves the templates as the target holds them: said in
// historyError, the first reason kept.
void BatchRunner::mark(const QList<int> &positions, const QString &state, const QString &error)
{
    if (!m_store.setEntryStates(m_outcome.runId, positions, state, error) &&
        m_outcome.historyError.isEmpty())
        m_outcome.historyError = storeReason(m_store.errorString());
}

// What a transaction read back replaces the fingerprints kept with its backup; without it
// (a commit found after a lost connection) they stay.
void BatchRunner::markWritten(const QList<int> &positions, const QHash<int, TemplateImage> &written)
{
    if (!m_store.setWritten(m_outcome.runId, positions, written) &&
        m_outcome.historyError.isEmpty())
        m_outcome.historyError = storeReason(m_store.errorString());
}

CopyOutcome BatchRunner::finish(CopyOutcome::Status status, int handled)
{
    m_outcome.status = status;
    m_outcome.copied = handled;
    // A run that ended well still says in the store what it could not record there.
    const QString error = m_outcome.error.isEmpty() ? m_outcome.historyError : m_outcome.error;
    if (!m_store.finishRun(m_outcome.runId, runStatusName(status), error, m_written) &&
        m_outcome.historyError.isEmpty())
        m_outcome.historyError = storeReason(m_store.errorString());
    return m_outcome;
}

CopyOutcome BatchRunner::fail(int position, const QString &error)
{
    m_outcome.failedIndex = position;
    const EntryRecord &e = m_entries.at(position);
    m_outcome.failedItem = CopyItem{e.id, e.name};
    m_outcome.error = error;
    return finish(CopyOutcome::Failed, position);
}

// A new connection to the target with the run's session settings; false after fail().
bool BatchRunner::connect(int position)
{
    if (!m_connection.open(m_settings.login)) {
        fail(position, m_connection.lastError());
        return false;
    }
    m_job.server = m_connection.version();
    const BatchResult session =
        m_connection.execute(BackupRun::sessionSettings(m_settings.lockTimeoutSeconds));
    if (!session.ok()) {
        fail(position, session.error);
        return false;
    }
    return true;
}

CopyOutcome BatchRunner::run(const RunRecord &record, const QList<EntryRecord> &entries)
{
    m_entries = entries;
    const int count = int(entries.size());
    const QString target = m_settings.login.database;
    m_outcome.target = target;
    m_outcome.total = count;
    m_outcome.runId = m_store.beginRun(record, entries);
    if (!m_outcome.runId) {
        m_outcome.status = CopyOutcome::Refused;
        m_outcome.error = record.kind == QLatin1String("undo")
                              ? storeUnavailableForUndoText(m_store.failureReason())
                              : m_store.errorString();
        return m_outcome;
    }
    QList<int> queued;
    for (int p = 0; p < count; ++p)
        if (entries.at(p).state == kQueued)
            queued << p;
    if (queued.isEmpty()) {
        if (count > 0)
            report(count, count);
        return finish(CopyOutcome::Done, count);
    }
    report(0, 0);
    if (!connect(queued.first()))
        return m_outcome;

    for (qsizetype b = 0; b < queued.size(); b += kBatchSize) {
        const QList<int> batch = queued.mid(b, kBatchSize);
        const int cursor = b == 0 ? 0 : queued.at(b - 1) + 1; // entries before it are handled
        const int end = batch.last() + 1;
        if (cancelled())
            return finish(CopyOutcome::Cancelled, cursor);
        report(cursor, batch.first());
        QList<qint32> ids;
        for (int p : batch)
            ids << entries.at(p).id;
        // A cancel interrupts the read too: it writes nothing.
        if (m_settings.cancel)
            m_settings.cancel->attach(&m_connection);
        const BackupRun::ReadResult read = BackupRun::read(m_connection, m_job.readSource(), target,
                                                           ids, m_job.minimumChunks(batch));
        if (m_settings.cancel)
            m_settings.cancel->attach(nullptr);
        if (!read.ok && cancelled())
            return finish(CopyOutcome::Cancelled, cursor);
        if (!read.ok)
            return fail(batch.first(), read.error);

        int stopAt = -1; // the batch ends before it
        QString stopError;
        QList<BackupStore::Backup> backups;
        QList<BackupRun::Transaction> transactions;
        QMap<int, QString> left; // position -> state, nothing sent
        QHash<int, BackupRun::Unconfirmed> sent;
        for (int p : batch) {
            const EntryRecord &e = entries.at(p);
            BatchStep step = m_job.step(e, read.templates.value(e.id));
            if (step.kind == BatchStep::Stop) {
                stopAt = p;
                stopError = step.error;
                break;
            }
            if (step.kind == BatchStep::Leave) {
                left.insert(p, step.state);
                continue;
            }
            step.backup.position = p;
            backups << step.backup;
            sent.insert(p, {e.id, step.backup.before, step.backup.expected});
            transactions << BackupRun::Transaction{
                p, e.id,
                BackupSql::templateTransaction(target, e.id, p, step.backup.before, step.writes,
                                               m_connection.version()),
                BackupRun::tablesOf(step.backup.before), step.backup.before.chunks};
        }
        // Ordering: the backups are committed in the store before any replacement is sent.
        if (!backups.isEmpty() && !m_store.saveBackups(m_outcome.runId, backups))
            return fail(backups.first().position, m_store.errorString());

        const BackupRun::WriteResult written =
            BackupRun::write(m_connection, transactions, m_settings.cancel);
        QList<int> confirmed = written.confirmed;
        const int stop = written.failedPosition >= 0 ? written.failedPosition
                         : stopAt >= 0               ? stopAt
                                                     : end;
        QMap<QString, QList<int>> leftStates;
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            if (it.key() < stop)
                leftStates[it.value()] << it.key();
        for (auto it = leftStates.cbegin(); it != leftStates.cend(); ++it)
            mark(it.value(), it.key());

        if (written.failedPosition >= 0) {
            QList<int> unconfirmed;
            for (const BackupRun::Transaction &t : transactions)
                if (t.position >= written.failedPosition)
                    unconfirmed << t.position;
            if (written.connectionLost) {
                // Those may have committed before the connection dropped: ask the target.
                QHash<int, BackupRun::Unconfirmed> pending;
                for (int p : unconfirmed)
                    pending.insert(p, sent.value(p));
                const QSet<int> committed =
                    BackupRun::committedAfterLoss(m_settings.login, target, pending);
                // Commits happen in batch order: the committed ones are a prefix.
                for (int p : unconfirmed) {
                    if (!committed.contains(p))
                        break;
                    confirmed << p;
                }
            }
            m_written += int(confirmed.size());
            markWritten(confirmed, written.written);
            QList<int> notWritten;
            for (int p : unconfirmed)
                if (!confirmed.contains(p))
                    notWritten << p;
            if (notWritten.isEmpty()) {
                // Every transaction did commit before the connection dropped: go on after
                // them on a new connection.
                if (stopAt >= 0)
                    return fail(stopAt, stopError);
                if (b + kBatchSize < queued.size() && !connect(queued.at(b + kBatchSize)))
                    return m_outcome;
                continue;
            }
            const int failedAt = notWritten.takeFirst();
            // A template whose fate is unknown stays "pending": undo looks at the target.
            mark({failedAt},
                 written.connectionLost ? QStringLiteral("pending") : QStringLiteral("failed"),
                 written.error);
            mark(notWritten, written.connectionLost ? QStringLiteral("pending") : kQueued);
            report(failedAt, failedAt);
            if (cancelled()) {
                m_outcome.error = written.error;
                return finish(CopyOutcome::Cancelled, failedAt);
            }
            return fail(failedAt, written.error);
        }
        m_written += int(confirmed.size());
        // The templates are written and their backups kept even when the mark fails.
        markWritten(confirmed, written.written);
        if (stopAt >= 0)
            return fail(stopAt, stopError);
        for (int p : batch)
            if (p < stop)
                report(p + 1, p);
    }
    report(count, count);
    return finish(CopyOutcome::Done, count);
}
