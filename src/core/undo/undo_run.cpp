#include "core/undo/undo_run.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"

#include <QHash>

#include <algorithm>

namespace
{

const QString kQueued = QStringLiteral("queued");

// An entry of the run to undo, with what the store kept of it.
struct Candidate {
    EntryRecord entry;
    TemplateImage before;  // what the target held before the run
    TemplateImage written; // fingerprints of what the run wrote
};

struct Loaded {
    QString error;
    RunRecord run;
    QList<Candidate> candidates;
};

QString normalisedServer(const QString &server)
{
    return server.trimmed().toLower();
}

// The chosen entries that the run wrote (or may have written: pending).
Loaded load(BackupStore &store, const UndoRequest &request)
{
    Loaded loaded;
    if (!store.open()) {
        loaded.error = store.errorString();
        return loaded;
    }
    const std::optional<RunRecord> run = store.run(request.runId);
    if (!run) {
        loaded.error = QStringLiteral("备份记录中没有第 %1 次复制。").arg(request.runId);
        return loaded;
    }
    loaded.run = *run;
    if (normalisedServer(run->server) != normalisedServer(request.server)) {
        loaded.error = QStringLiteral("该次复制是在服务器 %1 上进行的，请登录该服务器后再撤销。")
                           .arg(run->server);
        return loaded;
    }
    const QSet<qint32> chosen(request.ids.begin(), request.ids.end());
    for (const EntryRecord &e : store.entries(request.runId)) {
        if (!e.hasBackup ||
            (e.state != QLatin1String("written") && e.state != QLatin1String("pending")))
            continue;
        if (!chosen.isEmpty() && !chosen.contains(e.id))
            continue;
        const std::optional<TemplateImage> before = store.backup(request.runId, e.position);
        const std::optional<TemplateImage> written = store.written(request.runId, e.position);
        if (!before || !written) {
            loaded.error = QStringLiteral("备份记录中单据模版 %1 的备份已损坏。").arg(e.id);
            return loaded;
        }
        loaded.candidates << Candidate{e, *before, *written};
    }
    return loaded;
}

UndoCandidate::State classify(const Candidate &c, const TemplateImage &now)
{
    const QStringList tables = BackupRun::tablesOf(c.before);
    const TemplateImage held = BackupRun::only(now, tables);
    if (BackupRun::sameRows(held, c.written))
        return UndoCandidate::Restorable;
    if (BackupRun::sameRows(held, c.before))
        return UndoCandidate::NothingToRestore;
    return UndoCandidate::Changed;
}

int chunksOf(const QList<Candidate> &candidates, int from, int to)
{
    int chunks = BackupSql::kDefaultChunks;
    for (int i = from; i < to; ++i)
        chunks =
            std::max({chunks, candidates.at(i).before.chunks, candidates.at(i).written.chunks});
    return chunks;
}

} // namespace

UndoRun::UndoRun(UndoRequest request) : m_request(std::move(request)) {}

UndoRun::~UndoRun() = default;

UndoCheck UndoRun::check()
{
    UndoCheck result;
    BackupStore store(m_request.storeDirectory);
    const Loaded loaded = load(store, m_request);
    if (!loaded.error.isEmpty()) {
        result.error = loaded.error;
        return result;
    }
    Connection connection;
    if (!loaded.candidates.isEmpty() &&
        !connection.open(LoginTarget{m_request.server, m_request.password, loaded.run.target})) {
        result.error = connection.lastError();
        return result;
    }
    const int count = int(loaded.candidates.size());
    for (int from = 0; from < count; from += CopyEngine::kBatchSize) {
        const int to = qMin(count, from + CopyEngine::kBatchSize);
        QList<qint32> ids;
        for (int i = from; i < to; ++i)
            ids << loaded.candidates.at(i).entry.id;
        const BackupRun::ReadResult read = BackupRun::read(
            connection, QString(), loaded.run.target, ids, chunksOf(loaded.candidates, from, to));
        if (!read.ok) {
            result.error = read.error;
            return result;
        }
        for (int i = from; i < to; ++i) {
            const Candidate &c = loaded.candidates.at(i);
            result.templates << UndoCandidate{CopyItem{c.entry.id, c.entry.name},
                                              classify(c, read.templates.value(c.entry.id).target)};
        }
    }
    result.ok = true;
    return result;
}

CopyOutcome UndoRun::run()
{
    CopyOutcome outcome;
    BackupStore store(m_request.storeDirectory);
    const Loaded loaded = load(store, m_request);
    if (!loaded.error.isEmpty()) {
        outcome.status = CopyOutcome::Refused;
        outcome.error = loaded.error;
        return outcome;
    }
    const QList<Candidate> &candidates = loaded.candidates;
    const QString target = loaded.run.target;
    const int count = int(candidates.size());
    outcome.target = target;
    outcome.total = count;

    QList<EntryRecord> entries;
    for (int i = 0; i < count; ++i) {
        EntryRecord e = candidates.at(i).entry;
        e.position = i;
        e.state = kQueued;
        entries << e;
    }
    RunRecord record;
    record.server = m_request.server;
    record.source = loaded.run.source;
    record.target = target;
    record.origin = m_request.origin;
    record.kind = QStringLiteral("undo");
    record.undoOf = m_request.runId;
    outcome.runId = store.beginRun(record, entries);
    if (!outcome.runId) {
        outcome.status = CopyOutcome::Refused;
        outcome.error = store.errorString();
        return outcome;
    }
    int writtenCount = 0;
    auto finish = [&](CopyOutcome::Status status, int handled) {
        outcome.status = status;
        outcome.copied = handled;
        store.finishRun(outcome.runId, runStatusName(status), outcome.error, writtenCount);
        return outcome;
    };
    auto fail = [&](int position, const QString &error) {
        outcome.failedIndex = position;
        outcome.failedItem =
            CopyItem{candidates.at(position).entry.id, candidates.at(position).entry.name};
        outcome.error = error;
        return finish(CopyOutcome::Failed, position);
    };
    auto report = [&](int done) {
        if (!progress)
            return;
        CopyProgress p;
        p.target = target;
        p.done = done;
        p.count = count;
        if (count > 0) {
            const EntryRecord &e = candidates.at(qMin(done, count - 1)).entry;
            p.item = CopyItem{e.id, e.name};
        }
        progress(p);
    };
    if (count == 0)
        return finish(CopyOutcome::Done, 0);

    const LoginTarget login{m_request.server, m_request.password, target};
    Connection connection;
    report(0);
    if (!connection.open(login))
        return fail(0, connection.lastError());
    const BatchResult session =
        connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
    if (!session.ok())
        return fail(0, session.error);

    for (int from = 0; from < count; from += CopyEngine::kBatchSize) {
        if (m_request.cancel && m_request.cancel->isCancelled())
            return finish(CopyOutcome::Cancelled, from);
        const int to = qMin(count, from + CopyEngine::kBatchSize);
        report(from);
        QList<qint32> ids;
        for (int i = from; i < to; ++i)
            ids << candidates.at(i).entry.id;
        const BackupRun::ReadResult read =
            BackupRun::read(connection, QString(), target, ids, chunksOf(candidates, from, to));
        if (!read.ok)
            return fail(from, read.error);

        QList<BackupStore::Backup> backups;
        QList<BackupRun::Transaction> transactions;
        QList<int> unchanged, skipped;
        QHash<int, QPair<qint32, TemplateImage>> expected;
        for (int i = from; i < to; ++i) {
            const Candidate &c = candidates.at(i);
            const TemplateImage now = read.templates.value(c.entry.id).target;
            const UndoCandidate::State state = classify(c, now);
            if (state == UndoCandidate::NothingToRestore) {
                unchanged << i;
                continue;
            }
            if (state == UndoCandidate::Changed &&
                !m_request.confirmedChanged.contains(c.entry.id)) {
                skipped << i;
                outcome.leftChanged << CopyItem{c.entry.id, c.entry.name};
                continue;
            }
            BackupStore::Backup b;
            b.position = i;
            b.mode = c.entry.mode;
            b.before = BackupRun::only(now, BackupRun::tablesOf(c.before));
            b.before.chunks = qMax(now.chunks, c.before.chunks);
            b.expected = BackupRun::fingerprints(c.before);
            backups << b;
            expected.insert(i, {c.entry.id, b.expected});
            transactions << BackupRun::Transaction{
                i, c.entry.id,
                BackupSql::templateTransaction(
                    target, c.entry.id, i, b.before,
                    BackupSql::restoreWrites(c.entry.id, target, c.before, connection.version()))};
        }
        store.setEntryStates(outcome.runId, unchanged, QStringLiteral("unchanged"));
        store.setEntryStates(outcome.runId, skipped, QStringLiteral("skipped"));
        if (!backups.isEmpty() && !store.saveBackups(outcome.runId, backups))
            return fail(backups.first().position, store.errorString());

        const BackupRun::WriteResult written =
            BackupRun::write(connection, transactions, m_request.cancel);
        QList<int> confirmed = written.confirmed;
        if (written.failedPosition >= 0) {
            QList<int> unconfirmed;
            for (const BackupRun::Transaction &t : transactions)
                if (t.position >= written.failedPosition)
                    unconfirmed << t.position;
            if (written.connectionLost) {
                QHash<int, QPair<qint32, TemplateImage>> pending;
                for (int p : unconfirmed)
                    pending.insert(p, expected.value(p));
                const QSet<int> committed = BackupRun::committedAfterLoss(login, target, pending);
                for (int p : unconfirmed) {
                    if (!committed.contains(p))
                        break;
                    confirmed << p;
                }
            }
            writtenCount += int(confirmed.size());
            store.setEntryStates(outcome.runId, confirmed, QStringLiteral("written"));
            QList<int> notWritten;
            for (int p : unconfirmed)
                if (!confirmed.contains(p))
                    notWritten << p;
            if (!notWritten.isEmpty()) {
                const int failedAt = notWritten.takeFirst();
                store.setEntryStates(outcome.runId, {failedAt},
                                     written.connectionLost ? QStringLiteral("pending")
                                                            : QStringLiteral("failed"),
                                     written.error);
                store.setEntryStates(outcome.runId, notWritten,
                                     written.connectionLost ? QStringLiteral("pending") : kQueued);
                if (m_request.cancel && m_request.cancel->isCancelled()) {
                    outcome.error = written.error;
                    return finish(CopyOutcome::Cancelled, failedAt);
                }
                return fail(failedAt, written.error);
            }
            if (to < count) {
                if (!connection.open(login))
                    return fail(to, connection.lastError());
                const BatchResult again =
                    connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
                if (!again.ok())
                    return fail(to, again.error);
            }
            continue;
        }
        writtenCount += int(confirmed.size());
        store.setEntryStates(outcome.runId, confirmed, QStringLiteral("written"));
    }
    report(count);
    return finish(CopyOutcome::Done, count);
}

QString undoConfirmationText(int count)
{
    return QStringLiteral("注意！该操作将把所选的 %1 条单据模版恢复为复制之前的样子，"
                          "复制之前没有的单据模版将被删除。您是否继续？")
        .arg(count);
}

QString undoChangedText(const QList<CopyItem> &changed)
{
    QStringList lines;
    for (const CopyItem &item : changed)
        lines << QStringLiteral("%1     %2").arg(item.id).arg(item.name);
    return QStringLiteral("以下 %1 条单据模版在复制之后又被改动过（在账务系统中修改或再次复制），"
                          "恢复将丢失这些改动：\n%2\n是否仍要恢复这些单据模版？")
        .arg(changed.size())
        .arg(lines.join(QLatin1Char('\n')));
}

QString undoCompletedText(const CopyOutcome &outcome)
{
    QString text = QStringLiteral("撤销完成：%1 条单据模版已恢复为复制之前的样子。")
                       .arg(outcome.copied - int(outcome.leftChanged.size()));
    if (!outcome.leftChanged.isEmpty())
        text += QStringLiteral("\n另有 %1 条单据模版在复制之后又被改动过，按您的选择保持原样。")
                    .arg(outcome.leftChanged.size());
    return text;
}
