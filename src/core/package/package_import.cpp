/*
 * Imports a package of templates into one account set. planImport compares the package with what
 * the target holds. ImportRun writes the package as one run recorded in the backup store:
 * templates the compare found identical are marked unchanged and the rest queued, and BatchRunner
 * does the writing, asking ImportJob for the chunk count and for each template's step. ImportJob
 * replaces only the tables of each template's mode with the package's rows. The last functions
 * turn a plan or an outcome into the texts shown to the user.
 */
#include "core/package/package_import.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/backup/batch_runner.h"
#include "core/copy/copy_report.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/server_version.h"
#include "core/package/package_read.h"

#include <QHash>

QList<QList<QVariantList>> packageRows(const PackagedTemplate &t)
{
    // One row list per table of templateTables(), in that order and empty where the template lacks
    // the table, so a packaged template and a target template compare table by table.
    QList<QList<QVariantList>> rows;
    for (const QString &table : templateTables()) {
        const PackageTable *p = t.table(table);
        rows << (p ? p->rows : QList<QVariantList>());
    }
    return rows;
}

TemplateImage packageImage(const PackagedTemplate &t, const QStringList &tables)
{
    TemplateImage image;
    for (const QString &table : tables) {
        const PackageTable *rows = t.table(table);
        image.tables << TableImage{table, rows ? rows->rows : QList<QVariantList>(), {}};
    }
    return image;
}

bool choosePackageTemplates(TemplatePackage *package, const QList<qint32> &ids, QString *error)
{
    // An empty id list keeps the whole package.
    if (ids.isEmpty())
        return true;
    // Every id is checked before anything is dropped, so an unknown id leaves the package
    // unchanged and is named in *error.
    for (qint32 id : ids) {
        if (!package->find(id)) {
            *error = QStringLiteral("单据模版包中没有 ID 为 %1 的单据模版。").arg(id);
            return false;
        }
    }
    // Chosen templates keep the package's order, not the order of ids, and a repeated id picks its
    // template once.
    QList<PackagedTemplate> chosen;
    for (const PackagedTemplate &t : std::as_const(package->templates))
        if (ids.contains(t.id))
            chosen << t;
    package->templates = chosen;
    return true;
}

ImportPlan planImport(const QString &server, const QString &password, const QString &target,
                      const TemplatePackage &package, CancelToken *cancel, int lockTimeoutSeconds)
{
    ImportPlan plan;
    plan.target = target;
    Connection connection;
    // Opened on the target database itself, with the same lock timeout the import will use.
    if (!connection.open(LoginTarget{server, password, target})) {
        plan.error = QStringLiteral("无法打开目标账套 %1：%2").arg(target, connection.lastError());
        return plan;
    }
    connection.setSessionSettings(lockTimeoutSetting(lockTimeoutSeconds));
    const BatchResult version = connection.execute(productVersionQuery());
    if (!version.ok()) {
        plan.error = version.error;
        return plan;
    }
    // A result with no rows gives an empty version text rather than a failure.
    plan.productVersion = version.resultSets.value(0).fields(0).toString();
    const QList<PackagedTemplate> &templates = package.templates;
    // The target is read a chunk of templates at a time: with a chunk of 50, 120 templates take
    // reads of 50, 50 and 20.
    for (qsizetype from = 0; from < templates.size(); from += kPackageChunk) {
        // Cancel is checked between chunks; attaching the token below lets it interrupt the read
        // under way as well.
        if (cancel && cancel->isCancelled()) {
            plan.error = QStringLiteral("已取消。");
            return plan;
        }
        QList<qint32> ids;
        for (qsizetype i = from; i < qMin(templates.size(), from + kPackageChunk); ++i)
            ids << templates.at(i).id;
        QList<PackagedTemplate> held;
        if (cancel)
            cancel->attach(&connection);
        const bool ok = readTemplateRows(connection, target, ids, &held, &plan.error);
        // Detached before the result is looked at, so no later cancel reaches this connection.
        if (cancel)
            cancel->attach(nullptr);
        if (!ok)
            return plan;
        // held.at(k) is paired with templates.at(from + k): one held template per id, in the order
        // asked.
        for (int k = 0; k < ids.size(); ++k) {
            const PackagedTemplate &t = templates.at(from + k);
            plan.comparison.templates << compareTemplateRows(
                CopyItem{t.id, t.name()}, packageRows(t), packageRows(held.at(k)));
        }
    }
    // Both flags are set only once every chunk has been compared; any earlier return leaves them
    // false, with the reason in plan.error.
    plan.comparison.ok = true;
    plan.ok = true;
    return plan;
}

namespace
{

const QString kQueued = QStringLiteral("queued");

// The most bytes of long values one row of `tables` holds, as the target's server may hold
// them (at most two a character: ntext in UTF-16, text in the code page), summed over a row's
// long columns as a read measures them.
qint64 longestValue(const PackagedTemplate &t, const QStringList &tables)
{
    // Example: a row with a 100-character text value and a 40-byte binary value counts 2 * 100 +
    // 40 = 240 bytes; the result is the largest such sum over every row of the given tables.
    qint64 longest = 0;
    for (const QString &table : tables) {
        const PackageTable *rows = t.table(table);
        if (!rows)
            continue;
        for (const QVariantList &row : rows->rows) {
            qint64 bytes = 0;
            for (const QString &c : BackupSql::longColumns(table)) {
                // A long column missing from copyColumns gives index -1, which QVariantList::value
                // turns into an invalid value counted as 0 bytes.
                const QVariant v = row.value(copyColumns(table).indexOf(c));
                bytes += v.metaType().id() == QMetaType::QByteArray
                             ? v.toByteArray().size()
                             : 2 * qint64(v.toString().size());
            }
            longest = qMax(longest, bytes);
        }
    }
    return longest;
}

// The import's part of a run: the package's rows of each template's mode replace the
// target's, written as values. Each transaction reads back what it wrote, as the target's
// column types made it, so no trial write is needed for undo's sake; a write the target
// refuses (a value that does not fit, a locked template) fails in its own transaction,
// which changes nothing, as in the copy.
class ImportJob : public BatchJob
{
  public:
    explicit ImportJob(const ImportRequest &request) : m_request(request) {}

    // The read covers the longest value each template will write, so that the check before
    // the write and the read-back after it use the pieces (and the session's procedures) the
    // read did.
    int minimumChunks(const QList<int> &positions) const override
    {
        // Starts from the default and rises to what the longest template among positions needs,
        // but never past the server's maximum; a template over the maximum is stopped later, in
        // step().
        int chunks = BackupSql::kDefaultChunks;
        for (int p : positions) {
            const PackagedTemplate &t = m_request.package.templates.at(p);
            const int needed = BackupSql::chunksFor(
                longestValue(t, tablesForMode(templateMode(t.mode()))), server);
            chunks = qMax(chunks, qMin(needed, BackupSql::maxChunks(server)));
        }
        return chunks;
    }

    BatchStep step(const EntryRecord &entry, const BackupRun::ReadTemplate &read) override
    {
        BatchStep step;
        const PackagedTemplate *t = m_request.package.find(entry.id);
        const QStringList tables = t ? tablesForMode(templateMode(t->mode())) : QStringList();
        // With no package entry, or a mode with no tables, the template is left as it is, in state
        // nothing.
        if (tables.isEmpty()) {
            step.kind = BatchStep::Leave;
            step.state = QStringLiteral("nothing");
            return step;
        }
        // The read-back covers the longest value written.
        const int chunks = BackupSql::chunksFor(longestValue(*t, tables), server);
        // A template whose longest value needs more chunks than the server allows gets a Stop step
        // with the too-long text, and no writes are planned for it.
        if (chunks > BackupSql::maxChunks(server)) {
            step.kind = BatchStep::Stop;
            step.error = BackupRun::tooLongText(server);
            return step;
        }
        step.backup.mode = t->mode();
        // The backup taken before the write covers only this mode's tables of what was read, with
        // at least the chunks the written values need.
        step.backup.before = BackupRun::only(read.target, tables);
        step.backup.before.chunks = qMax(step.backup.before.chunks, chunks);
        step.writes =
            BackupSql::restoreWrites(t->id, m_request.target, packageImage(*t, tables), server);
        return step;
    }

  private:
    // Refers to the ImportRun's request; run() creates the job on its stack, so the job ends
    // before run() returns.
    const ImportRequest &m_request;
};

} // namespace

ImportRun::ImportRun(ImportRequest request) : m_request(std::move(request)) {}

CopyOutcome ImportRun::run()
{
    const QList<PackagedTemplate> &templates = m_request.package.templates;
    BackupStore store(m_request.storeDirectory);
    // A store that cannot open refuses the whole target before any connection is made, with every
    // template counted in the total.
    if (!store.open()) {
        CopyOutcome refused;
        refused.target = m_request.target;
        refused.total = int(templates.size());
        refused.status = CopyOutcome::Refused;
        refused.error = store.errorString();
        return refused;
    }
    // Templates the compare found identical need no writing.
    QList<EntryRecord> entries;
    for (int i = 0; i < templates.size(); ++i) {
        EntryRecord e;
        e.position = i;
        e.id = templates.at(i).id;
        e.name = templates.at(i).name();
        // position is the template's index in the package, which minimumChunks uses to find it.
        e.state = m_request.unchangedIds.contains(e.id) ? QStringLiteral("unchanged") : kQueued;
        entries << e;
    }
    RunRecord record;
    record.server = m_request.server;
    // The run's source is the database named in the package's origin, not a database on the target
    // server.
    record.source = m_request.package.origin.database;
    record.target = m_request.target;
    record.origin = m_request.origin;
    record.kind = QStringLiteral("copy");

    BatchSettings settings;
    settings.login = LoginTarget{m_request.server, m_request.password, m_request.target};
    settings.lockTimeoutSeconds = m_request.lockTimeoutSeconds;
    settings.cancel = m_request.cancel;
    settings.where.targetIndex = m_request.targetIndex;
    settings.where.targetCount = m_request.targetCount;
    settings.where.target = m_request.target;
    settings.progress = progress;
    ImportJob job(m_request);
    return BatchRunner(store, job, settings).run(record, entries);
}

QString importConfirmationText(const TemplatePackage &package, const ImportPlan &plan)
{
    const PackageOrigin &o = package.origin;
    // The export time is shown in local time, to the minute.
    return QStringLiteral("将把单据模版包中的 %1 条单据模版（来自服务器 %2 的账套 %3，导出于 %4）"
                          "导入目标账套 %5，同 ID 的单据模版将被替换：%6。")
        .arg(QString::number(package.templates.size()), o.server, o.database,
             o.exportedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), plan.target,
             compareCountsText(plan.comparison));
}

QString importReportText(const CopyOutcome &o)
{
    switch (o.status) {
    case CopyOutcome::Done:
        return QStringLiteral("导入完成：%1 条单据模版已处理（第 %2 次复制，可以撤销）。")
            .arg(o.copied)
            .arg(o.runId);
    case CopyOutcome::Failed:
        return copyFailedText(o);
    case CopyOutcome::Cancelled:
        return copyCancelledText(o);
    case CopyOutcome::Refused:
        return o.error;
    }
    return QString();
}
