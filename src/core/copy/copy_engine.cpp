#include "core/copy/copy_engine.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"

#include <QHash>

namespace
{

const QString kQueued = QStringLiteral("queued");

bool cancelled(const CancelToken *token)
{
    return token && token->isCancelled();
}

// One target's run.
class TargetCopy
{
  public:
    TargetCopy(const CopyRequest &request, const CopyTarget &target, int targetIndex,
               BackupStore &store, const std::function<void(const CopyProgress &)> &progress)
        : m_request(request), m_target(target), m_targetIndex(targetIndex), m_store(store),
          m_progress(progress)
    {
    }

    CopyOutcome run();

  private:
    void report(int done, int position);
    CopyOutcome &fail(int position, const QString &error);
    CopyOutcome &finish(CopyOutcome::Status status, int handled);

    const CopyRequest &m_request;
    const CopyTarget &m_target;
    int m_targetIndex;
    BackupStore &m_store;
    const std::function<void(const CopyProgress &)> &m_progress;
    CopyOutcome m_outcome;
    QStringList m_states; // per position
    int m_written = 0;
};

void TargetCopy::report(int done, int position)
{
    if (!m_progress)
        return;
    CopyProgress p;
    p.targetIndex = m_targetIndex;
    p.targetCount = int(m_request.targets.size());
    p.target = m_target.database;
    p.done = done;
    p.count = int(m_request.items.size());
    p.item = m_request.items.value(qMin(position, p.count - 1));
    m_progress(p);
}

CopyOutcome &TargetCopy::finish(CopyOutcome::Status status, int handled)
{
    m_outcome.status = status;
    m_outcome.copied = handled;
    if (m_outcome.runId)
        m_store.finishRun(m_outcome.runId, runStatusName(status), m_outcome.error, m_written);
    return m_outcome;
}

CopyOutcome &TargetCopy::fail(int position, const QString &error)
{
    m_outcome.failedIndex = position;
    m_outcome.failedItem = m_request.items.value(position);
    m_outcome.error = error;
    return finish(CopyOutcome::Failed, position);
}

CopyOutcome TargetCopy::run()
{
    const QList<CopyItem> &items = m_request.items;
    const int count = int(items.size());
    m_outcome.target = m_target.database;
    m_outcome.total = count;
    if (sameDatabase(m_request.source, m_target.database)) {
        m_outcome.status = CopyOutcome::Refused;
        m_outcome.error = sameDatabaseText();
        return m_outcome;
    }
    if (cancelled(m_request.cancel)) {
        m_outcome.status = CopyOutcome::Cancelled;
        return m_outcome;
    }

    // Entries: the ones a compare found identical, and repeats of an id, need no writing.
    QSet<qint32> seen;
    QList<EntryRecord> entries;
    for (int i = 0; i < count; ++i) {
        EntryRecord e;
        e.position = i;
        e.id = items.at(i).id;
        e.name = items.at(i).name;
        e.state = m_target.unchangedIds.contains(e.id) ? QStringLiteral("unchanged")
                  : seen.contains(e.id)                ? QStringLiteral("duplicate")
                                                       : kQueued;
        seen.insert(e.id);
        m_states << e.state;
        entries << e;
    }
    const LoginTarget login{m_request.server, m_request.password, m_target.database};
    Connection connection;
    int first = int(m_states.indexOf(kQueued));
    const bool connected = first >= 0 && connection.open(login);
    if (connected) {
        // The backups must fit on the store's disk: refused before anything is written.
        QList<qint32> ids;
        for (int p = 0; p < count; ++p)
            if (m_states.at(p) == kQueued)
                ids << items.at(p).id;
        QString error;
        const qint64 needed =
            BackupRun::readBackupBound(connection, m_target.database, ids, &error);
        const QString refusal = needed < 0 ? error : m_store.roomFor(needed);
        if (!refusal.isEmpty()) {
            m_outcome.status = CopyOutcome::Refused;
            m_outcome.error = refusal;
            return m_outcome;
        }
    }
    RunRecord record;
    record.server = m_request.server;
    record.source = m_request.source;
    record.target = m_target.database;
    record.origin = m_request.origin;
    record.kind = QStringLiteral("copy");
    m_outcome.runId = m_store.beginRun(record, entries);
    if (!m_outcome.runId) {
        m_outcome.status = CopyOutcome::Refused;
        m_outcome.error = m_store.errorString();
        return m_outcome;
    }

    if (first < 0) {
        report(count, count);
        return finish(CopyOutcome::Done, count);
    }
    report(0, 0);
    if (!connected)
        return fail(first, connection.lastError());
    const BatchResult session =
        connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
    if (!session.ok())
        return fail(first, session.error);

    int cursor = 0; // entries before it are handled
    while (cursor < count) {
        if (cancelled(m_request.cancel))
            return finish(CopyOutcome::Cancelled, cursor);
        QList<int> batch;
        int end = cursor;
        while (end < count && batch.size() < CopyEngine::kBatchSize) {
            if (m_states.at(end) == kQueued)
                batch << end;
            ++end;
        }
        if (batch.isEmpty()) {
            cursor = end;
            continue;
        }
        report(cursor, batch.first());
        QList<qint32> ids;
        for (int p : batch)
            ids << items.at(p).id;
        // A cancel interrupts the read too: it writes nothing.
        if (m_request.cancel)
            m_request.cancel->attach(&connection);
        const BackupRun::ReadResult read = BackupRun::read(
            connection, m_request.source, m_target.database, ids, BackupSql::kDefaultChunks);
        if (m_request.cancel)
            m_request.cancel->attach(nullptr);
        if (!read.ok && cancelled(m_request.cancel))
            return finish(CopyOutcome::Cancelled, cursor);
        if (!read.ok)
            return fail(batch.first(), read.error);

        // The batch ends before a template that is no longer in the source.
        int missing = -1;
        QList<BackupStore::Backup> backups;
        QList<BackupRun::Transaction> transactions;
        QList<int> nothing;
        QHash<int, QPair<qint32, TemplateImage>> expected;
        for (int p : batch) {
            const BackupRun::ReadTemplate &t = read.templates.value(items.at(p).id);
            if (!t.inSource) {
                missing = p;
                break;
            }
            const int mode = templateMode(t.mode);
            const QStringList tables = tablesForMode(mode);
            if (tables.isEmpty()) {
                nothing << p;
                continue;
            }
            BackupStore::Backup b;
            b.position = p;
            b.mode = t.mode;
            b.before = BackupRun::only(t.target, tables);
            b.expected = BackupRun::only(t.source, tables);
            backups << b;
            expected.insert(p, {items.at(p).id, b.expected});
            transactions << BackupRun::Transaction{
                p, items.at(p).id,
                BackupSql::templateTransaction(m_target.database, items.at(p).id, p, b.before,
                                               BackupSql::copyWrites(items.at(p).id,
                                                                     m_request.source,
                                                                     m_target.database, mode))};
        }
        // Ordering: the backups are committed in the store before any replacement is sent.
        if (!backups.isEmpty() && !m_store.saveBackups(m_outcome.runId, backups))
            return fail(backups.first().position, m_store.errorString());

        const BackupRun::WriteResult written =
            BackupRun::write(connection, transactions, m_request.cancel);
        QList<int> confirmed = written.confirmed;
        const int stop = written.failedPosition >= 0 ? written.failedPosition
                         : missing >= 0              ? missing
                                                     : end;
        for (int p : nothing)
            if (p < stop)
                m_states[p] = QStringLiteral("nothing");
        QList<int> nothingDone;
        for (int p : nothing)
            if (p < stop)
                nothingDone << p;
        m_store.setEntryStates(m_outcome.runId, nothingDone, QStringLiteral("nothing"));

        if (written.failedPosition >= 0) {
            QList<int> unconfirmed;
            for (const BackupRun::Transaction &t : transactions)
                if (t.position >= written.failedPosition)
                    unconfirmed << t.position;
            if (written.connectionLost) {
                // Those may have committed before the connection dropped: ask the target.
                QHash<int, QPair<qint32, TemplateImage>> pending;
                for (int p : unconfirmed)
                    pending.insert(p, expected.value(p));
                const QSet<int> committed =
                    BackupRun::committedAfterLoss(login, m_target.database, pending);
                // Commits happen in batch order: the committed ones are a prefix.
                for (int p : unconfirmed) {
                    if (!committed.contains(p))
                        break;
                    confirmed << p;
                }
            }
            for (int p : confirmed)
                m_states[p] = QStringLiteral("written");
            m_written += int(confirmed.size());
            m_store.setEntryStates(m_outcome.runId, confirmed, QStringLiteral("written"));
            QList<int> notWritten;
            for (int p : unconfirmed)
                if (!confirmed.contains(p))
                    notWritten << p;
            if (notWritten.isEmpty()) {
                // Every transaction did commit before the connection dropped: go on after
                // them on a new connection.
                if (missing >= 0)
                    return fail(missing, BackupRun::notInSourceText());
                cursor = end;
                const int next = int(m_states.indexOf(kQueued, cursor));
                if (next < 0)
                    continue;
                if (!connection.open(login))
                    return fail(next, connection.lastError());
                const BatchResult again =
                    connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
                if (!again.ok())
                    return fail(next, again.error);
                continue;
            }
            const int failedAt = notWritten.first();
            notWritten.removeFirst();
            // A template whose fate is unknown stays "pending": undo looks at the target.
            m_store.setEntryStates(m_outcome.runId, {failedAt},
                                   written.connectionLost ? QStringLiteral("pending")
                                                          : QStringLiteral("failed"),
                                   written.error);
            m_store.setEntryStates(m_outcome.runId, notWritten,
                                   written.connectionLost ? QStringLiteral("pending") : kQueued);
            report(failedAt, failedAt);
            if (cancelled(m_request.cancel)) {
                m_outcome.error = written.error;
                return finish(CopyOutcome::Cancelled, failedAt);
            }
            return fail(failedAt, written.error);
        }
        for (int p : confirmed)
            m_states[p] = QStringLiteral("written");
        m_written += int(confirmed.size());
        if (!m_store.setEntryStates(m_outcome.runId, confirmed, QStringLiteral("written"))) {
            // The templates are written and their backups kept; only the mark is missing.
            m_outcome.error = m_store.errorString();
        }
        if (missing >= 0)
            return fail(missing, BackupRun::notInSourceText());
        cursor = end;
        for (int p : batch)
            if (p < stop)
                report(p + 1, p);
    }
    report(count, count);
    return finish(CopyOutcome::Done, count);
}

} // namespace

CopyEngine::CopyEngine(CopyRequest request) : m_request(std::move(request)) {}

CopyEngine::~CopyEngine() = default;

QList<CopyOutcome> CopyEngine::run()
{
    QList<CopyOutcome> outcomes;
    BackupStore store(m_request.storeDirectory);
    const bool storeOpen = store.open();
    // Not even the head room and the entries fit: refused before the server is asked anything.
    const QString noRoom = storeOpen
                               ? store.roomFor(BackupRun::backupBound(0, 0, m_request.items.size()))
                               : store.errorString();
    for (int k = 0; k < m_request.targets.size(); ++k) {
        const CopyTarget &target = m_request.targets.at(k);
        if (!noRoom.isEmpty()) {
            CopyOutcome refused;
            refused.target = target.database;
            refused.total = int(m_request.items.size());
            refused.status = CopyOutcome::Refused;
            refused.error =
                sameDatabase(m_request.source, target.database) ? sameDatabaseText() : noRoom;
            outcomes << refused;
            continue;
        }
        TargetCopy copy(m_request, target, k, store, progress);
        outcomes << copy.run();
    }
    return outcomes;
}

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
