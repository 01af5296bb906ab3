// Copies the same selection twice on the SQL Server stand-in, each time into a fresh fixture:
// with CopyEngine (backups in a local store, several templates per round trip, each in its own
// transaction) and the old way (a new connection per entry, the mode query and every statement as a
// round trip of its own, no transaction); prints wall time, round trips, connections and the
// ratios.
//
// bench_copy [--templates N] [--templates-at-10ms N]

#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QStringList kFixture{"--templates", "600", "--accounts", "2"};

struct Measurement {
    double seconds = 0;
    qint64 roundTrips = 0;
    qint64 connections = 0;
    bool ok = false;
    QString error;
    QString targetDigest; // the target's four tables, to show both ways end alike
};

int modeOf(const QVariant &value)
{
    bool ok = false;
    const int mode = value.toInt(&ok);
    return value.isNull() || !ok ? -1 : mode;
}

// The way the tool copied before: everything the run sends, one round trip at a time.
bool replayOneByOne(const SimServer &sim, const QList<CopyItem> &items, QString *error)
{
    Connection system;
    if (!system.open(LoginTarget{sim.serverName(), sim.password(), kSystemDatabase})) {
        *error = system.lastError();
        return false;
    }
    const BatchResult version = system.execute(versionQuery());
    if (!version.ok() || !isSupportedVersion(version.resultSets.value(0).fields(0))) {
        *error = QStringLiteral("version gate: ") + version.error;
        return false;
    }
    std::unique_ptr<Connection> target;
    for (const CopyItem &item : items) {
        const CopyStatements s = BuildCopyStatements(item.id, kSource, kTarget);
        target = std::make_unique<Connection>();
        if (!target->open(LoginTarget{sim.serverName(), sim.password(), kTarget})) {
            *error = target->lastError();
            return false;
        }
        const BatchResult mode = target->execute(s.ModeQuery);
        if (!mode.ok() || mode.resultSets.value(0).isEof()) {
            *error = QStringLiteral("mode of %1: %2").arg(item.id).arg(mode.error);
            return false;
        }
        QStringList statements;
        switch (modeOf(mode.resultSets.first().fields(0))) {
        case 0:
            statements = {s.DeleteItems, s.DeleteTemplates, s.InsertTemplates, s.InsertItems};
            break;
        case 1:
            statements = {s.DeleteItemsPrn,  s.DeleteFiexdLabel, s.DeleteTemplates,
                          s.InsertTemplates, s.InsertItemsPrn,   s.InsertFiexdLabel};
            break;
        default:
            break;
        }
        for (const QString &statement : statements) {
            const BatchResult result = target->execute(statement);
            if (!result.ok()) {
                *error = result.error;
                return false;
            }
        }
    }
    return true;
}

bool runWithBackups(const SimServer &sim, const QList<CopyItem> &items, QString *error)
{
    const VersionResult version = checkVersion(sim.serverName(), sim.password());
    if (!version.ok || version.gate != VersionGate::Supported) {
        *error = QStringLiteral("version gate: ") + version.error;
        return false;
    }
    QTemporaryDir store;
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    request.items = items;
    request.storeDirectory = store.path();
    const CopyOutcome outcome = CopyEngine(request).run().value(0);
    if (outcome.status != CopyOutcome::Done) {
        *error = outcome.error;
        return false;
    }
    return true;
}

QString digest(const SimServer &sim)
{
    Connection c;
    if (!c.open(LoginTarget{sim.serverName(), sim.password(), kTarget}))
        return QStringLiteral("unreadable: ") + c.lastError();
    QStringList lines;
    const QStringList queries{
        "select * from VoucherTemplates", "select * from VoucherItems",
        "select * from VoucherItems_Prn",
        "select VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,nActionSource,nRow,"
        "sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase from VoucherFiexdLabel"};
    for (const QString &query : queries) {
        const BatchResult result = c.execute(query);
        if (!result.ok())
            return QStringLiteral("unreadable: ") + result.error;
        QStringList rows;
        for (const auto &row : result.resultSets.value(0).rows) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
            rows << cells.join(QLatin1Char('|'));
        }
        rows.sort();
        lines << query << rows;
    }
    return lines.join(QLatin1Char('\n'));
}

QList<CopyItem> selection(const SimServer &sim, int count, QString *error)
{
    QList<CopyItem> items;
    Connection c;
    if (!c.open(LoginTarget{sim.serverName(), sim.password(), kSource})) {
        *error = c.lastError();
        return items;
    }
    const BatchResult result =
        c.execute(QStringLiteral("select VT_ID, VT_Name from VoucherTemplates order by VT_ID"));
    if (!result.ok()) {
        *error = result.error;
        return items;
    }
    for (const auto &row : result.resultSets.value(0).rows) {
        if (items.size() == count)
            break;
        items << CopyItem{row.value(0).toInt(), row.value(1).toString()};
    }
    return items;
}

enum class Way { Backups, OneByOne };

Measurement measure(int latencyMs, int count, Way way)
{
    Measurement m;
    SimServer sim(SimServer::Options{kFixture, latencyMs});
    if (!sim.start(&m.error))
        return m;
    const QList<CopyItem> items = selection(sim, count, &m.error);
    if (items.size() != count) {
        m.error = QStringLiteral("the source holds %1 templates, %2 wanted %3")
                      .arg(items.size())
                      .arg(count)
                      .arg(m.error);
        return m;
    }
    const qint64 roundTrips = sim.roundTrips();
    const qint64 connections = sim.stats().value("connections_opened").toInteger();
    QElapsedTimer timer;
    timer.start();
    m.ok = way == Way::Backups ? runWithBackups(sim, items, &m.error)
                               : replayOneByOne(sim, items, &m.error);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.roundTrips = sim.roundTrips() - roundTrips;
    m.connections = sim.stats().value("connections_opened").toInteger() - connections;
    m.targetDigest = digest(sim);
    return m;
}

int argValue(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count1 = argValue(args, "--templates", 500);
    const int count10 = argValue(args, "--templates-at-10ms", qMin(count1, 200));

    std::printf("Copy of a selection from %s into %s on the SQL Server stand-in\n",
                qPrintable(kSource), qPrintable(kTarget));
    std::printf("fixture: make_fixture.py %s; each measurement on a fresh fixture;\n",
                qPrintable(kFixture.join(' ')));
    std::printf("all include the version gate. round trips = batches + RPC calls + "
                "transaction requests + logins.\n\n");
    std::printf("%-8s %-9s %-36s %10s %12s %12s %10s\n", "latency", "templates", "run", "wall (s)",
                "round trips", "connections", "trips/tpl");
    bool allOk = true;
    for (const auto &[latency, count] : {std::pair{1, count1}, std::pair{10, count10}}) {
        const Measurement backups = measure(latency, count, Way::Backups);
        const Measurement replay = measure(latency, count, Way::OneByOne);
        const std::pair<const Measurement *, const char *> rows[] = {
            {&backups, "tool with backups (CopyEngine)"},
            {&replay, "one by one (connection per entry)"}};
        for (const auto &[m, name] : rows) {
            if (!m->ok) {
                std::printf("%-8s %-9d %-36s failed: %s\n",
                            qPrintable(QString("%1 ms").arg(latency)), count, name,
                            qPrintable(m->error));
                allOk = false;
                continue;
            }
            std::printf("%-8s %-9d %-36s %10.2f %12lld %12lld %10.3f\n",
                        qPrintable(QString("%1 ms").arg(latency)), count, name, m->seconds,
                        m->roundTrips, m->connections, double(m->roundTrips) / count);
        }
        if (replay.ok && backups.ok)
            std::printf("%-8s %-9s %-36s %9.1fx %11.1fx %11.1fx\n", "", "",
                        "ratio (one by one / with backups)", replay.seconds / backups.seconds,
                        double(replay.roundTrips) / backups.roundTrips,
                        double(replay.connections) / backups.connections);
        if (backups.ok && replay.ok) {
            const bool same = backups.targetDigest == replay.targetDigest;
            std::printf("%-8s %-9s target tables afterwards: %s\n", "", "",
                        same ? "identical" : "DIFFERENT");
            // The goal is for a run of 500 templates: the logins and the version gate weigh
            // more in a shorter one.
            const double perTemplate = double(backups.roundTrips) / count;
            const bool goalApplies = count >= 500;
            std::printf("%-8s %-9s with backups: %.3f round trips per template (goal for 500 "
                        "templates: at most 0.1): %s\n",
                        "", "", perTemplate,
                        !goalApplies         ? "not measured here"
                        : perTemplate <= 0.1 ? "met"
                                             : "NOT MET");
            allOk = allOk && same && (!goalApplies || perTemplate <= 0.1);
        }
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
