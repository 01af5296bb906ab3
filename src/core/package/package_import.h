#pragma once

#include "core/backup/backup_store.h"
#include "core/compare/template_compare.h"
#include "core/copy/copy_engine.h"
#include "core/package/template_package.h"

#include <QList>
#include <QSet>
#include <QString>

class CancelToken;

// What an import would do in its target: the package's templates compared with the target's
// rows as the copy compares (新增 / 覆盖 / 相同 / 不复制), and the target server's version.
struct ImportPlan {
    bool ok = false;
    QString error;
    QString target;
    QString productVersion;   // SERVERPROPERTY('ProductVersion') of the target's server
    CompareResult comparison; // in the package's order
};

// Reads the target (one connection, forward-only, nothing written) and compares. A read that
// waits on another session's lock gives up after lockTimeoutSeconds, as the copy's compare does.
ImportPlan planImport(const QString &server, const QString &password, const QString &target,
                      const TemplatePackage &package, CancelToken *cancel = nullptr,
                      int lockTimeoutSeconds = kDefaultLockTimeoutSeconds);

// The package narrowed to `ids` (in the package's order). False, with *error, for an id the
// package does not hold.
bool choosePackageTemplates(TemplatePackage *package, const QList<qint32> &ids, QString *error);

// The rows of a packaged template as the compare and the writes take them: per table of
// templateTables().
QList<QList<QVariantList>> packageRows(const PackagedTemplate &t);
// A packaged template's rows of `tables`, as the writes take them.
TemplateImage packageImage(const PackagedTemplate &t, const QStringList &tables);

struct ImportRequest {
    QString server; // of the target
    QString password;
    QString target;
    TemplatePackage package;   // the templates to import, in order
    QSet<qint32> unchangedIds; // the plan found them identical: counted, not written
    QString origin = kOriginGui;
    int lockTimeoutSeconds = 30;
    CancelToken *cancel = nullptr;
    QString storeDirectory; // empty: BackupStore::defaultDirectory()
    // Where this import stands among several, for the progress (an import into several
    // account sets of another server).
    int targetIndex = 0;
    int targetCount = 1;
};

// Writes a package into an account set as the copy writes: a run in the backup store (kind
// "copy", its source the package's account set), each replaced template's rows kept before
// its replacement, each template in a transaction of its own that first checks that the
// target still holds what was kept, the rows written as values; templates of other modes are
// not written. Undo takes it back like any copy. Same threading rules as CopyEngine; the
// caller checks the installation's version first.
class ImportRun
{
  public:
    explicit ImportRun(ImportRequest request);
    std::function<void(const CopyProgress &)> progress;
    CopyOutcome run();

  private:
    ImportRequest m_request;
};

// The confirmation before an import, and its report.
QString importConfirmationText(const TemplatePackage &package, const ImportPlan &plan);
QString importReportText(const CopyOutcome &outcome);
