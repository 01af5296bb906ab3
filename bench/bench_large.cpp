// The largest account set, as a user runs the command line on it: `vtcopy-cli compare --all`
// and then `vtcopy-cli copy --all --yes` of every template of make_fixture.py --templates 18000
// --accounts 2 --items 20 (16,364 templates) on the SQL Server stand-in with no latency.
// Prints per run the wall time, the bytes each way per template (the stand-in's bytes_in and
// bytes_out), the round trips and the tool's peak memory (its process alone, measured by a
// child of this program that has the tool as its only child), against the goals.
//
// bench_large [--latency MS]
// bench_large --rss-of PROGRAM ARGS... (internal: runs it, prints "PEAK <KiB>")

#include "core/data/connection.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QStringList kFixture{"--templates", "18000", "--accounts", "2", "--items", "20"};
constexpr double kPeakGoalMB = 250;
constexpr double kCompareGoalBytes = 200;

struct Run {
    bool ok = false;
    QString error;
    double seconds = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    qint64 roundTrips = 0;
    qint64 peakKiB = 0;
};

// The tool as a child of a child of this program, so that the peak memory is its own.
Run runTool(const SimServer &sim, const QStringList &toolArgs, const QProcessEnvironment &env)
{
    Run r;
    const QJsonObject before = sim.stats();
    const qint64 trips = sim.roundTrips();
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{"--rss-of", QStringLiteral(VTCOPY_CLI_PATH)} + toolArgs);
    if (!child.waitForFinished(-1)) {
        r.error = child.errorString();
        return r;
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    const QJsonObject after = sim.stats();
    r.bytesIn = after.value("bytes_in").toInteger() - before.value("bytes_in").toInteger();
    r.bytesOut = after.value("bytes_out").toInteger() - before.value("bytes_out").toInteger();
    r.roundTrips = sim.roundTrips() - trips;
    const QByteArray out = child.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("PEAK "))
            r.peakKiB = line.mid(5).toLongLong();
    r.ok = child.exitCode() == 0;
    if (!r.ok)
        r.error = QString::fromUtf8(child.readAllStandardError()).left(400);
    return r;
}

int rssOf(const QStringList &command)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(command.first(), command.mid(1));
    if (!tool.waitForFinished(-1))
        return 3;
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    std::printf("PEAK %ld\n", u.ru_maxrss);
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : 3;
}

int templateCount(const SimServer &sim, QString *error)
{
    Connection c;
    if (!c.open(LoginTarget{sim.serverName(), sim.password(), kSource})) {
        *error = c.lastError();
        return 0;
    }
    const BatchResult result = c.execute(QStringLiteral("select count(*) from VoucherTemplates"));
    *error = result.error;
    return result.ok() ? result.resultSets.value(0).fields(0).toInt() : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--rss-of"))
        return rssOf(args.mid(2));
    const qsizetype at = args.indexOf("--latency");
    const int latency = at > 0 ? args.value(at + 1).toInt() : 0;

    std::printf("The largest account set on the SQL Server stand-in (profile: %s, %d ms): "
                "make_fixture.py %s\n",
                qPrintable(qEnvironmentVariable("VTCOPY_SIM_PROFILE", "newest")), latency,
                qPrintable(kFixture.join(' ')));
    std::fflush(stdout);
    SimServer sim(SimServer::Options{kFixture, latency});
    QString error;
    if (!sim.start(&error)) {
        std::printf("stand-in failed: %s\n", qPrintable(error));
        return 1;
    }
    const int count = templateCount(sim, &error);
    if (count <= 0) {
        std::printf("no templates: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir store;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VTCOPY_SA_PASSWORD", sim.password());
    env.insert("VTCOPY_DATA_DIR", store.path());
    const QStringList common{"--server", sim.serverName(), "--source", kSource};
    const Run compare = runTool(
        sim, QStringList{"compare"} + common + QStringList{"--target", kTarget, "--all"}, env);
    const Run copy = runTool(
        sim, QStringList{"copy"} + common + QStringList{"--target", kTarget, "--all", "--yes"},
        env);

    std::printf("%-36s %9s %7s %9s %9s %8s\n", "run", "wall s", "trips", "B in/t", "B out/t",
                "peak MB");
    bool ok = true;
    const std::pair<const Run *, const char *> rows[] = {{&compare, "vtcopy-cli compare --all"},
                                                         {&copy, "vtcopy-cli copy --all --yes"}};
    for (const auto &[r, name] : rows) {
        if (!r->ok) {
            std::printf("%-36s failed: %s\n", name, qPrintable(r->error));
            ok = false;
            continue;
        }
        std::printf("%-36s %9.1f %7lld %9.0f %9.0f %8.1f\n", name, r->seconds, r->roundTrips,
                    double(r->bytesIn) / count, double(r->bytesOut) / count, r->peakKiB / 1024.0);
    }
    if (compare.ok) {
        const double received = double(compare.bytesOut) / count;
        std::printf("compare of %d templates: %.0f bytes received per template (goal at most "
                    "%.0f where the server hashes): %s\n",
                    count, received, kCompareGoalBytes,
                    received <= kCompareGoalBytes ? "met" : "NOT MET");
    }
    if (copy.ok)
        std::printf("copy of %d templates: peak memory %.1f MB (goal at most %.0f MB): %s\n", count,
                    copy.peakKiB / 1024.0, kPeakGoalMB,
                    copy.peakKiB / 1024.0 <= kPeakGoalMB ? "met" : "NOT MET");
    return ok ? 0 : 1;
}
