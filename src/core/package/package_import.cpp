#include "core/package/package_import.h"

#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/package/package_read.h"

#include <QHash>

QList<QList<QVariantList>> packageRows(const PackagedTemplate &t)
{
    QList<QList<QVariantList>> rows;
    for (const QString &table : templateTables()) {
        const PackageTable *p = t.table(table);
        rows << (p ? p->rows : QList<QVariantList>());
    }
    return rows;
}

bool choosePackageTemplates(TemplatePackage *package, const QList<qint32> &ids, QString *error)
{
    if (ids.isEmpty())
        return true;
    for (qint32 id : ids) {
        if (!package->find(id)) {
            *error = QStringLiteral("单据模版包中没有 ID 为 %1 的单据模版。").arg(id);
            return false;
        }
    }
    QList<PackagedTemplate> chosen;
    for (const PackagedTemplate &t : std::as_const(package->templates))
        if (ids.contains(t.id))
            chosen << t;
    package->templates = chosen;
    return true;
}

ImportPlan planImport(const QString &server, const QString &password, const QString &target,
                      const TemplatePackage &package, CancelToken *cancel)
{
    ImportPlan plan;
    plan.target = target;
    Connection connection;
    if (!connection.open(LoginTarget{server, password, target})) {
        plan.error = QStringLiteral("无法打开目标账套 %1：%2").arg(target, connection.lastError());
        return plan;
    }
    const BatchResult version = connection.execute(productVersionQuery());
    if (!version.ok()) {
        plan.error = version.error;
        return plan;
    }
    plan.productVersion = version.resultSets.value(0).fields(0).toString();
    const QList<PackagedTemplate> &templates = package.templates;
    for (qsizetype from = 0; from < templates.size(); from += kPackageChunk) {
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
        if (cancel)
            cancel->attach(nullptr);
        if (!ok)
            return plan;
        for (int k = 0; k < ids.size(); ++k) {
            const PackagedTemplate &t = templates.at(from + k);
            plan.comparison.templates << compareTemplateRows(
                CopyItem{t.id, t.name()}, packageRows(t), packageRows(held.at(k)));
        }
    }
    plan.comparison.ok = true;
    plan.ok = true;
    return plan;
}

namespace
{

const QString kQueued = QStringLiteral("queued");
const QString kRollbackOpen = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");

bool cancelled(const CancelToken *token)
{
    return token && token->isCancelled();
}

// A packaged template narrowed to the tables its mode replaces.
TemplateImage writtenImage(const PackagedTemplate &t, const QStringList &tables)
{
    TemplateImage image;
    for (const QString &table : tables) {
        const PackageTable *rows = t.table(table);
        image.tables << TableImage{table, rows ? rows->rows : QList<QVariantList>(), {}};
    }
    return image;
}

// The fingerprints the target's server gives the rows once written: the writes sent inside a
// transaction that is rolled back, the rows read back with the same expression every check
// uses. A write the target refuses fails here, before anything is kept or written.
bool probe(Connection &connection, const QString &target, qint32 id, const QStringList &writes,
           const QStringList &tables, TemplateImage *expected, QString *error)
{
    const BatchResult sent = connection.execute(QStringLiteral("BEGIN TRANSACTION;\n") +
                                                writes.join(QStringLiteral(";\n")));
    if (!sent.ok()) {
        *error = failureReason(sent);
        connection.execute(kRollbackOpen);
        return false;
    }
    const BackupRun::ReadResult read =
        BackupRun::read(connection, QString(), target, {id}, BackupSql::kDefaultChunks);
    const BatchResult rollback = connection.execute(kRollbackOpen);
    if (!read.ok || !rollback.ok()) {
        *error = read.ok ? rollback.error : read.error;
        return false;
    }
    *expected = BackupRun::fingerprints(BackupRun::only(read.templates.value(id).target, tables));
    return true;
}

} // namespace

ImportRun::ImportRun(ImportRequest request) : m_request(std::move(request)) {}

CopyOutcome ImportRun::run()
{
    const QList<PackagedTemplate> &templates = m_request.package.templates;
    const QString &target = m_request.target;
    const int count = int(templates.size());
    CopyOutcome outcome;
    outcome.target = target;
    outcome.total = count;

    BackupStore store(m_request.storeDirectory);
    if (!store.open()) {
        outcome.status = CopyOutcome::Refused;
        outcome.error = store.errorString();
        return outcome;
    }
    QStringList states;
    QList<EntryRecord> entries;
    for (int i = 0; i < count; ++i) {
        EntryRecord e;
        e.position = i;
        e.id = templates.at(i).id;
        e.name = templates.at(i).name();
        e.state = m_request.unchangedIds.contains(e.id) ? QStringLiteral("unchanged")
                  : tablesForMode(templateMode(templates.at(i).mode())).isEmpty()
                      ? QStringLiteral("nothing")
                      : kQueued;
        states << e.state;
        entries << e;
    }
    RunRecord record;
    record.server = m_request.server;
    record.source = m_request.package.origin.database;
    record.target = target;
    record.origin = m_request.origin;
    record.kind = QStringLiteral("copy");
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
        outcome.failedItem = CopyItem{templates.at(position).id, templates.at(position).name()};
        outcome.error = error;
        return finish(CopyOutcome::Failed, position);
    };
    auto report = [&](int done) {
        if (!progress || count == 0)
            return;
        CopyProgress p;
        p.target = target;
        p.done = done;
        p.count = count;
        const PackagedTemplate &t = templates.at(qMin(done, count - 1));
        p.item = CopyItem{t.id, t.name()};
        progress(p);
    };
    const int first = int(states.indexOf(kQueued));
    if (first < 0)
        return finish(CopyOutcome::Done, count);

    const LoginTarget login{m_request.server, m_request.password, target};
    Connection connection;
    report(0);
    if (!connection.open(login))
        return fail(first, connection.lastError());
    const BatchResult session =
        connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
    if (!session.ok())
        return fail(first, session.error);

    int cursor = 0;
    while (cursor < count) {
        if (cancelled(m_request.cancel))
            return finish(CopyOutcome::Cancelled, cursor);
        QList<int> batch;
        int end = cursor;
        while (end < count && batch.size() < CopyEngine::kBatchSize) {
            if (states.at(end) == kQueued)
                batch << end;
            ++end;
        }
        if (batch.isEmpty()) {
            cursor = end;
            continue;
        }
        report(cursor);
        QList<qint32> ids;
        for (int p : batch)
            ids << templates.at(p).id;
        if (m_request.cancel)
            m_request.cancel->attach(&connection);
        const BackupRun::ReadResult read =
            BackupRun::read(connection, QString(), target, ids, BackupSql::kDefaultChunks);

        // The batch ends before a template whose writes the target refuses.
        int refused = -1;
        QString refusal;
        QList<BackupStore::Backup> backups;
        QList<BackupRun::Transaction> transactions;
        QHash<int, QPair<qint32, TemplateImage>> expected;
        for (int p : batch) {
            if (!read.ok)
                break;
            const PackagedTemplate &t = templates.at(p);
            const QStringList tables = tablesForMode(templateMode(t.mode()));
            const QStringList writes =
                BackupSql::restoreWrites(t.id, target, writtenImage(t, tables));
            BackupStore::Backup b;
            b.position = p;
            b.mode = t.mode();
            b.before = BackupRun::only(read.templates.value(t.id).target, tables);
            if (!probe(connection, target, t.id, writes, tables, &b.expected, &refusal)) {
                refused = p;
                break;
            }
            backups << b;
            expected.insert(p, {t.id, b.expected});
            transactions << BackupRun::Transaction{
                p, t.id, BackupSql::templateTransaction(target, t.id, p, b.before, writes)};
        }
        if (m_request.cancel)
            m_request.cancel->attach(nullptr);
        if (cancelled(m_request.cancel) && (!read.ok || refused >= 0))
            return finish(CopyOutcome::Cancelled, cursor);
        if (!read.ok)
            return fail(batch.first(), read.error);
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
                if (cancelled(m_request.cancel)) {
                    outcome.error = written.error;
                    return finish(CopyOutcome::Cancelled, failedAt);
                }
                return fail(failedAt, written.error);
            }
            if (refused < 0 && end < count) {
                if (!connection.open(login))
                    return fail(end, connection.lastError());
                const BatchResult again =
                    connection.execute(BackupRun::sessionSettings(m_request.lockTimeoutSeconds));
                if (!again.ok())
                    return fail(end, again.error);
            }
        } else {
            writtenCount += int(confirmed.size());
            store.setEntryStates(outcome.runId, confirmed, QStringLiteral("written"));
        }
        if (refused >= 0) {
            store.setEntryStates(outcome.runId, {refused}, QStringLiteral("failed"), refusal);
            return fail(refused, refusal);
        }
        cursor = end;
    }
    report(count);
    return finish(CopyOutcome::Done, count);
}

QString importConfirmationText(const TemplatePackage &package, const ImportPlan &plan)
{
    const PackageOrigin &o = package.origin;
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
