// Copies the same selection on the SQL Server stand-in, each time into a fresh fixture, on two
// links (10 ms with no bandwidth limit; 30 ms at 10,000 kbit/s, a branch office): with
// CopyEngine (backups in a local store, several templates per round trip, each in its own
// transaction) and the old way (a new connection per entry, the mode query and every statement
// as a round trip of its own, no transaction). Each run is a child process of its own, so that
// its CPU time and peak memory are the tool's alone (the stand-in is a process of its own too).
// Prints wall time, the stand-in's busy time, the time outside the server (their difference),
// round trips, connections, bytes each way, CPU, peak memory and the ratios, as a table at the end,
// with the goals: the time outside the server, the bytes sent per template and those received
// against the replaced rows' own bytes (the sum of their values' lengths). Then the copy with
// backups once per server profile (SQL Server 2000 and the newest) at 10 ms: round trips per
// template and wall time.
//
// bench_copy [--templates N] [--profiles 2000,2019]

#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QStringList kFixture{"--templates", "600", "--accounts", "2", "--items", "20"};

// A Measurement is filled in the child and crosses to the parent as one JSON line. In the child,
// targetDigest holds the full text of the tables; after fromJson it holds that text's SHA-1 in
// hex.
struct Measurement {
    double seconds = 0;
    double busySeconds = 0; // the stand-in's busy_ms
    double cpuSeconds = 0;  // the tool's user + system time
    qint64 peakKiB = 0;     // the tool's process, start-up included
    qint64 bytesIn = 0;     // to the server
    qint64 bytesOut = 0;    // from the server
    qint64 roundTrips = 0;
    qint64 connections = 0;
    qint64 replacedBytes = 0; // the target's rows the copy replaces: their values' lengths
    bool ok = false;
    QString error;
    QString targetDigest; // the target's four tables, to show both ways end alike
};

// Turns the mode cell into an int, or -1 when it is NULL or not a number: "1" gives 1, NULL or "x"
// gives -1. The switch in replayOneByOne then sends nothing for that template.
int modeOf(const QVariant &value)
{
    bool ok = false;
    const int mode = value.toInt(&ok);
    return value.isNull() || !ok ? -1 : mode;
}

// The way the tool copied before: everything the run sends, one round trip at a time.
bool replayOneByOne(const SimServer &sim, const QList<CopyItem> &items, QString *error)
{
    // The version check runs first on its own connection to the system database, so the replay
    // pays that login and query as the backups way pays checkVersion.
    Connection system;
    if (!system.open(LoginTarget{sim.serverName(), sim.password(), kSystemDatabase})) {
        *error = system.lastError();
        return false;
    }
    const BatchResult version = system.execute(versionQuery());
    // Reads the first field of the first result set. On an unsupported version the message is
    // "version gate: " followed by the batch error, which may be empty.
    if (!version.ok() || !isSupportedVersion(version.resultSets.value(0).fields(0))) {
        *error = QStringLiteral("version gate: ") + version.error;
        return false;
    }
    std::unique_ptr<Connection> target;
    for (const CopyItem &item : items) {
        const CopyStatements s = BuildCopyStatements(item.id, kSource, kTarget);
        // A new Connection is built for every entry. Assigning it destroys the previous one, so
        // each template costs a login of its own.
        target = std::make_unique<Connection>();
        if (!target->open(LoginTarget{sim.serverName(), sim.password(), kTarget})) {
            *error = target->lastError();
            return false;
        }
        const BatchResult mode = target->execute(s.ModeQuery);
        // A mode query that errors or returns no row stops the whole replay with that template's
        // id in the message.
        if (!mode.ok() || mode.resultSets.value(0).isEof()) {
            *error = QStringLiteral("mode of %1: %2").arg(item.id).arg(mode.error);
            return false;
        }
        QStringList statements;
        switch (modeOf(mode.resultSets.first().fields(0))) {
        // Mode 0 deletes VoucherItems before VoucherTemplates and inserts it after. Mode 1 does
        // the same for VoucherItems_Prn and VoucherFiexdLabel.
        case 0:
            statements = {s.DeleteItems, s.DeleteTemplates, s.InsertTemplates, s.InsertItems};
            break;
        case 1:
            statements = {s.DeleteItemsPrn,  s.DeleteFiexdLabel, s.DeleteTemplates,
                          s.InsertTemplates, s.InsertItemsPrn,   s.InsertFiexdLabel};
            break;
        // Any other mode sends no statements, but its login and mode query still count.
        default:
            break;
        }
        // Each statement is a batch and a round trip of its own. The first failure returns at
        // once, and the statements already sent stay applied.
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
    // checkVersion is given only server and password, so it opens its connection itself, and that
    // login counts in the run.
    const VersionResult version = checkVersion(sim.serverName(), sim.password());
    if (!version.ok || version.gate != VersionGate::Supported) {
        *error = QStringLiteral("version gate: ") + version.error;
        return false;
    }
    // The store lives in a QTemporaryDir, which removes the directory when it goes out of scope at
    // return. Every run therefore starts with an empty store.
    QTemporaryDir store;
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    // There is one target with an empty second member, so run() yields one outcome, read with
    // value(0).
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

// Builds a text image of the target's four tables, to compare the state each way leaves behind.
// NULL is written as <NULL> so it differs from an empty string.
QString digest(const SimServer &sim)
{
    Connection c;
    if (!c.open(LoginTarget{sim.serverName(), sim.password(), kTarget}))
        return QStringLiteral("unreadable: ") + c.lastError();
    QStringList lines;
    // VoucherFiexdLabel is read through an explicit column list rather than select *, so only
    // those columns enter the digest.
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
        // Sorting makes the digest independent of the order in which the server returns rows.
        rows.sort();
        // Each query's text comes before its rows, so rows of different tables cannot run
        // together.
        lines << query << rows;
    }
    return lines.join(QLatin1Char('\n'));
}

// Same selection as in the compare bench: the first count templates by VT_ID. This one returns an
// empty list when the query fails.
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

// The values' bytes (DATALENGTH) of the target rows that copying `items` replaces: per
// template the rows of the tables its mode in the source copies.
qint64 replacedBytes(const SimServer &sim, const QList<CopyItem> &items, QString *error)
{
    // Returns -1 on failure so the caller can tell it from a real 0.
    Connection c;
    if (!c.open(LoginTarget{sim.serverName(), sim.password(), kTarget})) {
        *error = c.lastError();
        return -1;
    }
    QStringList ids;
    for (const CopyItem &item : items)
        ids << QString::number(item.id);
    QStringList statements;
    // Builds one statement per mode and table, all sent as one batch. Each sums the target rows of
    // templates whose VT_TemplateMode in the source is that mode.
    for (int mode : {0, 1}) {
        for (const QString &table : tablesForMode(mode)) {
            QStringList lengths;
            for (const QString &column : copyColumns(table))
                lengths << QStringLiteral("ISNULL(DATALENGTH(%1),0)").arg(column);
            // The outer table is the target's, since the connection is logged into kTarget. The
            // inner select reaches the source's VoucherTemplates by three-part name.
            statements << QStringLiteral(
                              "select sum(cast(%1 as bigint)) from %2 where VT_ID in (select VT_ID "
                              "from %3.dbo.VoucherTemplates where VT_TemplateMode = %4 and VT_ID "
                              "in (%5))")
                              .arg(lengths.join('+'), table, kSource, QString::number(mode),
                                   ids.join(','));
        }
    }
    const BatchResult result = c.execute(statements.join(QStringLiteral(";\n")));
    if (!result.ok()) {
        *error = result.error;
        return -1;
    }
    qint64 bytes = 0;
    // Each result set holds one sum. When no row matches, sum is NULL, and toLongLong gives 0 for
    // it.
    for (const RecordSet &set : result.resultSets)
        bytes += set.fields(0).toLongLong();
    return bytes;
}

enum class Way { Backups, OneByOne };

struct Link {
    int latencyMs;
    int kbps; // 0: no limit
};

double cpuSeconds()
{
    // Adds user and system time of this process: 1 s 250000 µs user plus 0 s 500000 µs system
    // gives 1.75 s.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run, in this process (the child): everything measured between the selection and the
// digest of the target.
Measurement measure(Link link, int count, Way way)
{
    Measurement m;
    QStringList serverArgs;
    if (link.kbps > 0)
        serverArgs << QStringLiteral("--bandwidth-kbps") << QString::number(link.kbps);
    SimServer sim(SimServer::Options{kFixture, link.latencyMs, serverArgs});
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
    // Replaced bytes are taken only for the backups way. They are read before the copy, because
    // the copy replaces those rows, and outside the timed span.
    if (way == Way::Backups && (m.replacedBytes = replacedBytes(sim, items, &m.error)) < 0)
        return m;
    // The counters, CPU and timer start only after the selection and the replaced-bytes query, so
    // neither is charged to the copy.
    const QJsonObject before = sim.stats();
    const qint64 roundTrips = sim.roundTrips();
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    m.ok = way == Way::Backups ? runWithBackups(sim, items, &m.error)
                               : replayOneByOne(sim, items, &m.error);
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.cpuSeconds = cpuSeconds() - cpu;
    const QJsonObject after = sim.stats();
    const auto delta = [&](const char *key) {
        return after.value(QLatin1String(key)).toDouble() -
               before.value(QLatin1String(key)).toDouble();
    };
    m.roundTrips = sim.roundTrips() - roundTrips;
    m.connections = qint64(delta("connections_opened"));
    // busy_ms is converted to seconds, so it can be subtracted from wall time for the "outside"
    // column.
    m.busySeconds = delta("busy_ms") / 1000;
    m.bytesIn = qint64(delta("bytes_in"));
    m.bytesOut = qint64(delta("bytes_out"));
    // The digest is taken after the counters are read, so its four queries do not count.
    m.targetDigest = digest(sim);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    m.peakKiB = u.ru_maxrss;
    return m;
}

QJsonObject toJson(const Measurement &m)
{
    // The digest is sent as the SHA-1 hex of its text, so the result line stays short. Equal
    // tables still give equal strings in the parent.
    return QJsonObject{
        {"ok", m.ok},
        {"error", m.error},
        {"seconds", m.seconds},
        {"busy", m.busySeconds},
        {"cpu", m.cpuSeconds},
        {"peak", m.peakKiB},
        {"in", m.bytesIn},
        {"out", m.bytesOut},
        {"trips", m.roundTrips},
        {"connections", m.connections},
        {"replaced", m.replacedBytes},
        {"digest",
         QString::fromLatin1(
             QCryptographicHash::hash(m.targetDigest.toUtf8(), QCryptographicHash::Sha1).toHex())}};
}

Measurement fromJson(const QJsonObject &o)
{
    // A missing key gives false, empty or 0. An unparsable line thus becomes a measurement with ok
    // false and an empty error.
    Measurement m;
    m.ok = o.value("ok").toBool();
    m.error = o.value("error").toString();
    m.seconds = o.value("seconds").toDouble();
    m.busySeconds = o.value("busy").toDouble();
    m.cpuSeconds = o.value("cpu").toDouble();
    m.peakKiB = o.value("peak").toInteger();
    m.bytesIn = o.value("in").toInteger();
    m.bytesOut = o.value("out").toInteger();
    m.roundTrips = o.value("trips").toInteger();
    m.connections = o.value("connections").toInteger();
    m.replacedBytes = o.value("replaced").toInteger();
    m.targetDigest = o.value("digest").toString();
    return m;
}

// Runs one measurement in a child process of this program (on the server profile given, else
// on that of the environment).
Measurement measureInChild(Link link, int count, Way way, const QString &profile = QString())
{
    QProcess child;
    // The child's stderr goes straight to this terminal, while its stdout is kept to find the
    // RESULT line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The environment is replaced only when a profile is given; otherwise the child inherits
    // VTCOPY_SIM_PROFILE as it stands.
    if (!profile.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VTCOPY_SIM_PROFILE"), profile);
        child.setProcessEnvironment(env);
    }
    // The child is this same executable in --one mode, and the arguments here must match what main
    // reads in that branch.
    child.start(QCoreApplication::applicationFilePath(),
                {"--one", way == Way::Backups ? "backups" : "replay", "--latency",
                 QString::number(link.latencyMs), "--kbps", QString::number(link.kbps),
                 "--templates", QString::number(count)});
    Measurement m;
    // -1 waits with no timeout for the child's whole run.
    if (!child.waitForFinished(-1)) {
        m.error = QStringLiteral("child: ") + child.errorString();
        return m;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // mid(7) drops the 7 characters of "RESULT ". The child prints this line even when its run
        // fails, so a failing child still returns its error here.
        if (line.startsWith("RESULT "))
            return fromJson(QJsonDocument::fromJson(line.mid(7)).object());
    }
    // This is reached only when no RESULT line appeared, for example when the child crashed.
    m.error = QStringLiteral("child ended (status %1) without a result").arg(child.exitCode());
    return m;
}

int argValue(const QStringList &args, const QString &name, int fallback)
{
    // Same rule as in the compare bench: the integer after the flag, or fallback when absent, or 0
    // when not a number.
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

QString linkName(Link link)
{
    // {30, 10000} gives "30 ms, 10000 kbit/s"; {10, 0} gives "10 ms, no limit".
    return link.kbps > 0 ? QStringLiteral("%1 ms, %2 kbit/s").arg(link.latencyMs).arg(link.kbps)
                         : QStringLiteral("%1 ms, no limit").arg(link.latencyMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = argValue(args, "--templates", 500);
    // In --one mode the process runs a single measurement and prints it as one compact JSON line.
    // Any word after --one other than "backups" means the replay.
    if (args.contains("--one")) {
        const Way way =
            args.value(args.indexOf("--one") + 1) == "backups" ? Way::Backups : Way::OneByOne;
        const Link link{argValue(args, "--latency", 10), argValue(args, "--kbps", 0)};
        const Measurement m = measure(link, count, way);
        std::printf("RESULT %s\n",
                    QJsonDocument(toJson(m)).toJson(QJsonDocument::Compact).constData());
        // The exit code follows m.ok, but the parent reads the result from the RESULT line.
        return m.ok ? 0 : 1;
    }

    std::printf("Copy of %d templates from %s into %s on the SQL Server stand-in (profile: %s)\n",
                count, qPrintable(kSource), qPrintable(kTarget),
                qPrintable(qEnvironmentVariable("VTCOPY_SIM_PROFILE", "newest")));
    std::printf("fixture: make_fixture.py %s; each run on a fresh fixture, in a child process;\n"
                "all include the version gate. round trips = batches + RPC calls + transaction "
                "requests + logins.\nbusy = the stand-in's busy_ms; outside = wall - busy; "
                "bytes in = to the server, out = from it; CPU and peak memory are the tool's.\n"
                "The machine is shared: wall and busy times move with its load.\n\n",
                qPrintable(kFixture.join(' ')));
    std::fflush(stdout);
    // The first entry is 10 ms with no limit, and the profile runs below reuse it as links[0].
    const Link links[] = {{10, 0}, {30, 10000}};
    bool allOk = true;
    QStringList table;
    table << QString::asprintf("%-20s %-12s %8s %8s %8s %7s %6s %7s %8s %8s %8s %8s", "link", "run",
                               "wall s", "busy s", "out. s", "trips", "conns", "trip/t", "B in/t",
                               "B out/t", "CPU ms/t", "peak MB");
    for (const Link link : links) {
        const Measurement backups = measureInChild(link, count, Way::Backups);
        const Measurement replay = measureInChild(link, count, Way::OneByOne);
        const std::pair<const Measurement *, const char *> rows[] = {{&backups, "backups"},
                                                                     {&replay, "replay"}};
        for (const auto &[m, name] : rows) {
            if (!m->ok) {
                table << QString::asprintf("%-20s %-12s failed: %s", qPrintable(linkName(link)),
                                           name, qPrintable(m->error));
                allOk = false;
                continue;
            }
            // The per-template columns divide by count. For example, 0.8 s of CPU over 500
            // templates prints 1.60 ms, and peak KiB / 1024 prints MB.
            table << QString::asprintf(
                "%-20s %-12s %8.2f %8.2f %8.2f %7lld %6lld %7.3f %8.0f %8.0f %8.2f %8.1f",
                qPrintable(linkName(link)), name, m->seconds, m->busySeconds,
                m->seconds - m->busySeconds, m->roundTrips, m->connections,
                double(m->roundTrips) / count, double(m->bytesIn) / count,
                double(m->bytesOut) / count, m->cpuSeconds * 1000 / count, m->peakKiB / 1024.0);
        }
        // Ratios and goals are printed only when both runs succeeded.
        if (backups.ok && replay.ok) {
            const double outsideBackups = backups.seconds - backups.busySeconds;
            const double outsideReplay = replay.seconds - replay.busySeconds;
            table << QString::asprintf(
                "%-20s replay / backups: outside the server %.1fx, wall %.1fx, round trips "
                "%.1fx, bytes in %.2fx, bytes out %.2fx; target tables afterwards: %s",
                "", outsideReplay / outsideBackups, replay.seconds / backups.seconds,
                double(replay.roundTrips) / backups.roundTrips,
                double(replay.bytesIn) / backups.bytesIn,
                double(replay.bytesOut) / backups.bytesOut,
                backups.targetDigest == replay.targetDigest ? "identical" : "DIFFERENT");
            // Different target tables fail the bench. Of the goals, only this and the round-trip
            // goal affect the exit code; the others are printed as met or NOT MET.
            allOk = allOk && backups.targetDigest == replay.targetDigest;
            const double ratio = outsideReplay / outsideBackups;
            // The goal is 12x on the bandwidth-limited link and 40x on the unlimited one.
            const double ratioGoal = link.kbps > 0 ? 12 : 40;
            table << QString::asprintf("%-20s backups: time outside the server %.1fx smaller than "
                                       "the replay's (goal at least %.0fx): %s",
                                       "", ratio, ratioGoal,
                                       ratio >= ratioGoal ? "met" : "NOT MET");
            const double sent = double(backups.bytesIn) / count;
            const double received = double(backups.bytesOut) / count;
            // replacedBytes is set only in backups runs, so the received-bytes goal uses the
            // backups child's figure.
            const double replaced = double(backups.replacedBytes) / count;
            const double cpu = backups.cpuSeconds * 1000 / count;
            table << QString::asprintf(
                "%-20s backups: %.0f B sent per template (goal at most 2048): %s; %.0f B "
                "received per template, the replaced rows hold %.0f B (goal at most 1.2 x %.0f "
                "+ 200 = %.0f): %s; CPU %.2f ms per template (goal at most 2): %s",
                "", sent, sent <= 2048 ? "met" : "NOT MET", received, replaced, replaced,
                1.2 * replaced + 200, received <= 1.2 * replaced + 200 ? "met" : "NOT MET", cpu,
                cpu <= 2 ? "met" : "NOT MET");
            const double perTemplate = double(backups.roundTrips) / count;
            if (count >= 500) {
                // The goal is for a run of 500 templates: the logins and the version gate weigh
                // more in a shorter one.
                table << QString::asprintf("%-20s backups: %.3f round trips per template (goal "
                                           "at most 0.1): %s",
                                           "", perTemplate, perTemplate <= 0.1 ? "met" : "NOT MET");
                // At 500 templates, 0.1 round trips per template allows 50 round trips for the
                // whole run.
                allOk = allOk && perTemplate <= 0.1;
            }
        }
        std::printf("%s done\n", qPrintable(linkName(link)));
        std::fflush(stdout);
    }
    // The copy with backups per server profile, on the first link.
    const QStringList profiles =
        args.contains("--profiles")
            ? args.value(args.indexOf("--profiles") + 1).split(',', Qt::SkipEmptyParts)
            : QStringList{"2000", "2019"};
    for (const QString &profile : profiles) {
        // The profile reaches the child through VTCOPY_SIM_PROFILE, on the 10 ms link without a
        // limit.
        const Measurement m = measureInChild(links[0], count, Way::Backups, profile);
        const QString name = QStringLiteral("backups %1").arg(profile);
        if (!m.ok) {
            table << QString::asprintf("%-20s %-12s failed: %s", qPrintable(linkName(links[0])),
                                       qPrintable(name), qPrintable(m.error));
            allOk = false;
            continue;
        }
        table << QString::asprintf(
            "%-20s %-12s %8.2f %8.2f %8.2f %7lld %6lld %7.3f %8.0f %8.0f %8.2f %8.1f",
            qPrintable(linkName(links[0])), qPrintable(name), m.seconds, m.busySeconds,
            m.seconds - m.busySeconds, m.roundTrips, m.connections, double(m.roundTrips) / count,
            double(m.bytesIn) / count, double(m.bytesOut) / count, m.cpuSeconds * 1000 / count,
            m.peakKiB / 1024.0);
        std::printf("profile %s done\n", qPrintable(profile));
        std::fflush(stdout);
    }
    // The table is printed once, after all the progress lines, so it stays in one piece.
    std::printf("\n%s\n", qPrintable(table.join('\n')));
    return allOk ? 0 : 1;
}
