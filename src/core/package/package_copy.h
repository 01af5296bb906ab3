#pragma once

#include "core/copy/copy_report.h"
#include "core/copy/copy_types.h"
#include "core/package/template_package.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CancelToken;

// A copy into account sets of another server: the selection read from the source into a
// package that stays in memory, then imported into each target, so no file is left on any
// path. The caller checks the installation's version on both servers first.
struct PackageCopyRequest {
    QString sourceServer;
    QString sourcePassword;
    QString source;
    QList<CopyItem> items; // the selection, in order
    QString server;        // of the targets
    QString password;
    QStringList targets;
    QString origin = kOriginGui;
    int lockTimeoutSeconds = kDefaultLockTimeoutSeconds;
    CancelToken *cancel = nullptr;
    QString storeDirectory; // empty: BackupStore::defaultDirectory()
};

struct PackageCopyPlan {
    bool ok = false;
    QString error; // the source could not be read: nothing compared
    TemplatePackage package;
    QList<TargetPlan> plans; // per target; a compare that failed leaves its target out
};

// Reads the source (nothing written) and compares the package with each target as an
// import does.
PackageCopyPlan planPackageCopy(const PackageCopyRequest &request);

// Imports the package into each target the plan did not leave out, in order: a run of its own
// in the targets' server history per target, identical templates left unwritten. A failure
// stops its own target only; cancel stops the target under way and those after it
// (Cancelled, copied 0). One outcome per target run, as CopyEngine gives them.
QList<CopyOutcome> runPackageCopy(const PackageCopyRequest &request, const PackageCopyPlan &plan,
                                  const std::function<void(const CopyProgress &)> &progress = {});
