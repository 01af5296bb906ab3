/*
 * Turns one copy run's backups into a template package. It reads the run and its entries from the
 * store, then loads the backed-up image of each template that existed before the run and lays its
 * rows out table by table in templateTables() order. Templates the run created go to absentBefore
 * instead. Any unreadable part stops the export with an error and no package.
 */
#include "core/backup/backup_export.h"

#include "core/copy/copy_statements.h"

BackupExport exportRunBackups(const BackupStore &store, qint64 runId)
{
    BackupExport result;
    const std::optional<RunRecord> run = store.run(runId);
    if (!run) {
        result.error = QStringLiteral("备份记录中没有第 %1 次复制。").arg(runId);
        return result;
    }
    bool whole = false;
    const QList<EntryRecord> entries = store.entries(runId, &whole);
    // The entry list came back incomplete, so the store's own reason is passed on.
    if (!whole) {
        result.error = store.failureReason();
        return result;
    }
    TemplatePackage package;
    package.origin.server = run->server;
    package.origin.database = run->target;
    package.origin.exportedAt = QDateTime::currentDateTimeUtc();
    package.origin.toolVersion = QStringLiteral(VTCOPY_VERSION);
    QSet<qint32> seen;
    for (const EntryRecord &e : entries) {
        // An id met again in a later entry is skipped: each template is packaged from its first
        // entry with a backup.
        if (!e.hasBackup || seen.contains(e.id))
            continue;
        seen.insert(e.id);
        if (!e.existedBefore) {
            result.absentBefore << e.id;
            continue;
        }
        const std::optional<TemplateImage> image = store.backup(runId, e.position);
        if (!image) {
            result.error =
                QStringLiteral("第 %1 次复制中单据模版 %2 的备份无法读出。").arg(runId).arg(e.id);
            return result;
        }
        PackagedTemplate t;
        t.id = e.id;
        for (const QString &table : templateTables()) {
            PackageTable packaged{table, {}};
            // Tables the backup does not hold keep empty rows.
            for (const TableImage &kept : image->tables)
                if (kept.table == table)
                    packaged.rows = kept.rows;
            t.tables << packaged;
        }
        package.templates << t;
    }
    // Also reached when no entry has a backup at all.
    if (package.templates.isEmpty()) {
        result.error = QStringLiteral("第 %1 次复制没有可以导出的备份（所复制的单据模版在复制之前"
                                      "都不存在于目标账套中）。")
                           .arg(runId);
        return result;
    }
    result.package = package;
    return result;
}
