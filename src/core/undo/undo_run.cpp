/*
 * Undoes a copy run from the backup store. load() checks the store, the run and the server, then
 * gathers each chosen entry that the run wrote or may have written, together with its before and
 * written images. check() reads the target in batches and classifies each candidate with
 * classify(). run() hands the candidates to BatchRunner through UndoJob, which classifies again at
 * write time and restores only what is Restorable or confirmed Changed. Both paths start with
 * load(), so any error it reports refuses the whole undo.
 */
#include "core/undo/undo_run.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/backup/batch_runner.h"
#include "core/copy/copy_report.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"

#include <algorithm>

namespace
{

// Every entry handed to BatchRunner starts in this state.
const QString kQueued = QStringLiteral("queued");

// An entry of the run to undo, with what the store kept of it.
struct Candidate {
    // The entry's position locates its before and written images in the store for this run.
    EntryRecord entry;
    TemplateImage before;  // what the target held before the run
    TemplateImage written; // fingerprints of what the run wrote
};

// A non-empty error means the undo is refused; candidates can still be filled when the error
// concerns lost entries.
struct Loaded {
    QString error;
    RunRecord run;
    QList<Candidate> candidates;
};

// Server names are compared without surrounding blanks and without case, so " SRV\A" and "srv\a"
// count as the same server.
QString normalisedServer(const QString &server)
{
    return server.trimmed().toLower();
}

// The chosen entries that the run wrote (or may have written: pending).
Loaded load(BackupStore &store, const UndoRequest &request)
{
    Loaded loaded;
    if (!store.open()) {
        loaded.error = storeUnavailableForUndoText(store.failureReason());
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
    // An empty id list chooses every entry of the run.
    const QSet<qint32> chosen(request.ids.begin(), request.ids.end());
    QStringList lost;
    bool whole = false;
    const QList<EntryRecord> entries = store.entries(request.runId, &whole);
    // Without the whole entry list the chosen set could not be checked, so a partial read refuses
    // the undo.
    if (!whole) {
        loaded.error = storeUnavailableForUndoText(store.failureReason());
        return loaded;
    }
    for (const EntryRecord &e : entries) {
        // Lost when a damaged store was recovered: said, never passed over.
        if (e.state == QLatin1String("lost") && (chosen.isEmpty() || chosen.contains(e.id)))
            lost << (e.id ? QString::number(e.id) : QStringLiteral("第 %1 条").arg(e.position + 1));
        // Only entries that have a backup and a state of written or pending go on; all others,
        // lost ones included, are left out.
        if (!e.hasBackup ||
            (e.state != QLatin1String("written") && e.state != QLatin1String("pending")))
            continue;
        if (!chosen.isEmpty() && !chosen.contains(e.id))
            continue;
        const std::optional<TemplateImage> before = store.backup(request.runId, e.position);
        const std::optional<TemplateImage> written = store.written(request.runId, e.position);
        // If either image is missing, the backup can be neither compared nor restored, so the
        // whole load fails at once.
        if (!before || !written) {
            loaded.error = QStringLiteral("备份记录中单据模版 %1 的备份已损坏。").arg(e.id);
            return loaded;
        }
        loaded.candidates << Candidate{e, *before, *written};
    }
    // The error is set after the loop so that every lost chosen entry is named in one message.
    if (!lost.isEmpty())
        loaded.error = QStringLiteral("第 %1 次复制中单据模版 %2 的备份在恢复备份库时已无法读出，"
                                      "无法撤销；请只选其余的单据模版撤销。")
                           .arg(QString::number(request.runId), lost.join(QStringLiteral("、")));
    return loaded;
}

UndoCandidate::State classify(const Candidate &c, const TemplateImage &now)
{
    // Only the tables held in the before image are compared, so tables outside the backup do not
    // count.
    const QStringList tables = BackupRun::tablesOf(c.before);
    const TemplateImage held = BackupRun::only(now, tables);
    // This test comes before the one against the before image, so a run that wrote back identical
    // rows still counts as Restorable.
    if (BackupRun::sameRows(held, c.written))
        return UndoCandidate::Restorable;
    if (BackupRun::sameRows(held, c.before))
        return UndoCandidate::NothingToRestore;
    return UndoCandidate::Changed;
}

int chunksOf(const QList<Candidate> &candidates, int from, int to)
{
    // Returns the largest chunk count that any image in the range needs, never less than the
    // default.
    int chunks = BackupSql::kDefaultChunks;
    for (int i = from; i < to; ++i)
        chunks =
            std::max({chunks, candidates.at(i).before.chunks, candidates.at(i).written.chunks});
    return chunks;
}

} // namespace

QList<CopyItem> UndoCheck::changed() const
{
    QList<CopyItem> items;
    for (const UndoCandidate &c : templates)
        if (c.state == UndoCandidate::Changed)
            items << c.item;
    return items;
}

int UndoCheck::restorable() const
{
    // Counts Restorable and Changed alike.
    return int(std::count_if(templates.cbegin(), templates.cend(), [](const UndoCandidate &c) {
        return c.state != UndoCandidate::NothingToRestore;
    }));
}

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
    // With no candidates, no connection is opened and the batch loop never runs, so the check
    // comes back empty and ok.
    if (!loaded.candidates.isEmpty() &&
        !connection.open(LoginTarget{m_request.server, m_request.password, loaded.run.target})) {
        result.error = connection.lastError();
        return result;
    }
    // The same lock time-out as the run; a cancel interrupts the read under way.
    connection.setSessionSettings(lockTimeoutSetting(m_request.lockTimeoutSeconds));
    const int count = int(loaded.candidates.size());
    // Reads the target kBatchSize templates at a time, so a large run is never read in one batch.
    for (int from = 0; from < count; from += BatchRunner::kBatchSize) {
        const int to = qMin(count, from + BatchRunner::kBatchSize);
        QList<qint32> ids;
        for (int i = from; i < to; ++i)
            ids << loaded.candidates.at(i).entry.id;
        // The token holds the connection only during the read, so a cancel never reaches it
        // afterwards.
        if (m_request.cancel)
            m_request.cancel->attach(&connection);
        const BackupRun::ReadResult read = BackupRun::read(
            connection, QString(), loaded.run.target, ids, chunksOf(loaded.candidates, from, to));
        if (m_request.cancel)
            m_request.cancel->attach(nullptr);
        if (!read.ok) {
            result.error = read.error;
            return result;
        }
        for (int i = from; i < to; ++i) {
            const Candidate &c = loaded.candidates.at(i);
            // A template missing from the read gives a default image, which classify compares like
            // any other.
            result.templates << UndoCandidate{CopyItem{c.entry.id, c.entry.name},
                                              classify(c, read.templates.value(c.entry.id).target)};
        }
    }
    result.ok = true;
    return result;
}

namespace
{

// Undo's part of a run: each template's rows as the store kept them go back into the target.
class UndoJob : public BatchJob
{
  public:
    // The job keeps references to the candidates and the confirmed set, so both must outlive it;
    // run() keeps them alive for the whole call.
    UndoJob(const QList<Candidate> &candidates, const QString &target,
            const QSet<qint32> &confirmedChanged)
        : m_candidates(candidates), m_target(target), m_confirmedChanged(confirmedChanged)
    {
    }

    int minimumChunks(const QList<int> &positions) const override
    {
        // Positions are indexes into m_candidates, because run() numbers the entries in candidate
        // order.
        return chunksOf(m_candidates, positions.first(), positions.last() + 1);
    }

    BatchStep step(const EntryRecord &entry, const BackupRun::ReadTemplate &read) override
    {
        const Candidate &c = m_candidates.at(entry.position);
        const TemplateImage &now = read.target;
        // The template is classified again on the fresh read, because the target may have changed
        // since check().
        const UndoCandidate::State state = classify(c, now);
        BatchStep step;
        if (state == UndoCandidate::NothingToRestore) {
            step.kind = BatchStep::Leave;
            step.state = QStringLiteral("unchanged");
            return step;
        }
        // A Changed template is written only when it is confirmed; otherwise it is left as it is
        // and reported in leftChanged.
        if (state == UndoCandidate::Changed && !m_confirmedChanged.contains(c.entry.id)) {
            leftChanged << CopyItem{c.entry.id, c.entry.name};
            step.kind = BatchStep::Leave;
            step.state = QStringLiteral("skipped");
            return step;
        }
        step.backup.mode = c.entry.mode;
        // The current target rows of the backed-up tables become this run's own backup, which is
        // what lets the undo itself be undone.
        step.backup.before = BackupRun::only(now, BackupRun::tablesOf(c.before));
        step.backup.before.chunks = qMax(now.chunks, c.before.chunks);
        // Records what the restore should leave behind: the fingerprints of the rows held before
        // the original run.
        step.backup.expected = BackupRun::fingerprints(c.before);
        step.writes = BackupSql::restoreWrites(c.entry.id, m_target, c.before, server);
        return step;
    }

    QList<CopyItem> leftChanged;

  private:
    const QList<Candidate> &m_candidates;
    QString m_target;
    const QSet<qint32> &m_confirmedChanged;
};

} // namespace

CopyOutcome UndoRun::run()
{
    BackupStore store(m_request.storeDirectory);
    const Loaded loaded = load(store, m_request);
    if (!loaded.error.isEmpty()) {
        CopyOutcome outcome;
        outcome.status = CopyOutcome::Refused;
        outcome.error = loaded.error;
        return outcome;
    }
    QList<EntryRecord> entries;
    for (const Candidate &c : loaded.candidates) {
        EntryRecord e = c.entry;
        // Positions restart at 0 in candidate order, matching how UndoJob indexes its candidates.
        e.position = int(entries.size());
        e.state = kQueued;
        entries << e;
    }
    RunRecord record;
    record.server = m_request.server;
    record.source = loaded.run.source;
    record.target = loaded.run.target;
    record.origin = m_request.origin;
    record.kind = QStringLiteral("undo");
    // Links this undo run to the run it reverses.
    record.undoOf = m_request.runId;

    BatchSettings settings;
    settings.login = LoginTarget{m_request.server, m_request.password, loaded.run.target};
    settings.lockTimeoutSeconds = m_request.lockTimeoutSeconds;
    settings.cancel = m_request.cancel;
    settings.where.target = loaded.run.target;
    settings.progress = progress;
    UndoJob job(loaded.candidates, loaded.run.target, m_request.confirmedChanged);
    CopyOutcome outcome = BatchRunner(store, job, settings).run(record, entries);
    // leftChanged is filled in step(), so it is copied only once the runner has finished.
    outcome.leftChanged = job.leftChanged;
    return outcome;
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
    if (!outcome.historyError.isEmpty())
        text += QLatin1Char('\n') + historyNotRecordedText(outcome.historyError);
    return text;
}

QString undoNothingText()
{
    return QStringLiteral("所选单据模版在目标账套中仍是复制之前的样子，无需撤销。");
}
