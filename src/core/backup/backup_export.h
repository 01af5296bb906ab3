#pragma once

#include "core/backup/backup_store.h"
#include "core/package/template_package.h"

#include <optional>

// A run's backups as a template package: what the target held before the run, for each
// template that it held (a template the run created has nothing to carry), so the backup can
// be kept off this machine and imported again. A backup holds the tables of its template's
// mode only; the package's other tables stay empty, and an import writes only the mode's.
struct BackupExport {
    std::optional<TemplatePackage> package; // empty with error when the run cannot be read
    QString error;
    QList<qint32> absentBefore; // templates the run created: not in the package
};

BackupExport exportRunBackups(const BackupStore &store, qint64 runId);
