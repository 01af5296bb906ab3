/*
 * Copies a selection between servers in two calls. planPackageCopy reads the source once into a
 * package and compares it with every target. runPackageCopy then hands that same package to one
 * ImportRun per target that copyTargets gives back from the plan. The request's cancel token goes
 * to the read, each compare and each import, and is also checked before each target starts.
 */
#include "core/package/package_copy.h"

#include "core/data/cancel_token.h"
#include "core/package/package_import.h"
#include "core/package/package_read.h"

PackageCopyPlan planPackageCopy(const PackageCopyRequest &request)
{
    PackageCopyPlan plan;
    QList<qint32> ids;
    // Ids repeated in the selection are read once; the first occurrence fixes the order.
    for (const CopyItem &item : request.items)
        if (!ids.contains(item.id))
            ids << item.id;
    const PackageRead read = readPackage(request.sourceServer, request.sourcePassword,
                                         request.source, ids, request.cancel);
    if (!read.ok) {
        plan.error = read.error;
        return plan;
    }
    plan.package = read.package;
    for (const QString &target : request.targets) {
        const ImportPlan compared =
            planImport(request.server, request.password, target, plan.package, request.cancel,
                       request.lockTimeoutSeconds);
        TargetPlan t;
        t.target = target;
        t.comparison = compared.comparison;
        // A failed compare still adds its target to plans, carrying the refusal text.
        if (!compared.ok)
            t.refusal = compareFailedText(compared.error);
        plan.plans << t;
    }
    plan.ok = true;
    return plan;
}

QList<CopyOutcome> runPackageCopy(const PackageCopyRequest &request, const PackageCopyPlan &plan,
                                  const std::function<void(const CopyProgress &)> &progress)
{
    const QList<CopyTarget> targets = copyTargets(plan.plans);
    QList<CopyOutcome> outcomes;
    for (int k = 0; k < targets.size(); ++k) {
        // Once cancelled, each remaining target gets a Cancelled outcome counting every template,
        // without connecting.
        if (request.cancel && request.cancel->isCancelled()) {
            CopyOutcome cancelled;
            cancelled.target = targets.at(k).database;
            cancelled.total = int(plan.package.templates.size());
            cancelled.status = CopyOutcome::Cancelled;
            outcomes << cancelled;
            continue;
        }
        ImportRequest import;
        import.server = request.server;
        import.password = request.password;
        import.target = targets.at(k).database;
        import.package = plan.package;
        import.unchangedIds = targets.at(k).unchangedIds;
        import.origin = request.origin;
        import.lockTimeoutSeconds = request.lockTimeoutSeconds;
        import.cancel = request.cancel;
        import.storeDirectory = request.storeDirectory;
        import.targetIndex = k;
        import.targetCount = int(targets.size());
        ImportRun run(import);
        run.progress = progress;
        outcomes << run.run();
    }
    return outcomes;
}
