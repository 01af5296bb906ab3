// Runs one copy with backups and nothing else, so that a test can kill it at any instant.
// Arguments: server password source target store-folder id,id,...
#include "core/copy/copy_engine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: backup_crash_child server password source target store ids\n");
        return 2;
    }
    CopyRequest request;
    request.server = args.at(1);
    request.password = args.at(2);
    request.source = args.at(3);
    request.targets = {CopyTarget{args.at(4), {}}};
    request.storeDirectory = args.at(5);
    request.origin = kOriginCli;
    for (const QString &id : args.at(6).split(QLatin1Char(','), Qt::SkipEmptyParts))
        request.items << CopyItem{id.toInt(), QString()};
    CopyEngine engine(request);
    engine.progress = [](const CopyProgress &p) {
        std::printf("%d/%d\n", p.done, p.count);
        std::fflush(stdout);
    };
    const CopyOutcome outcome = engine.run().value(0);
    std::printf("%s %lld %s\n", qPrintable(runStatusName(outcome.status)), outcome.runId,
                qPrintable(outcome.error));
    return outcome.status == CopyOutcome::Done ? 0 : 1;
}
