// Compares a selection of templates with the target on the SQL Server stand-in, at 1 ms and
// 10 ms latency, five ways, and prints wall time, round trips and bytes each way per template
// (VTCOPY_SIM_PROFILE chooses the server version):
//  - the tool (TemplateCompare): per-template digests in one batch per 500 templates, then
//    the rows of the templates it would overwrite (on SQL Server 2000: both sides' rows of all);
//  - the same batch only fetched, not compared: what of the tool's time is the compare itself;
//  - two server-side floors, one batch each: only each template's row counts per table and
//    side, and a cast and a length of every cell (a byte-exact compare on the server needs at
//    least that, plus a hash);
//  - one batch per template, the rows of that template only (timed over the first 100).
//
// bench_compare [--templates N]

#include "core/compare/template_compare.h"
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace
{

// Both ways log into one of these two databases, and the generated SQL names them. The two
// server-side floors reach both databases from the target login through three-part names
// (db.dbo.table).
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QStringList kFixture{"--templates", "600", "--accounts", "2"};
// With the default count of 500, the last way runs 100 batches, and its time is then multiplied by
// 500 / 100 = 5.
constexpr int kPerTemplateSample = 100;
// The floors query each table once per database, so each floor batch holds 4 x 2 = 8 statements.
const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                          "VoucherFiexdLabel"};

struct Measurement {
    double seconds = 0;
    qint64 roundTrips = 0;
    qint64 bytesIn = 0;  // to the server
    qint64 bytesOut = 0; // from the server
    QString note;
    bool ok = false;
    QString error;
};

// Takes the first count templates in ascending VT_ID order. It returns fewer when the source holds
// fewer or the login or query fails. *error gets the batch's error text whatever the outcome, so
// it is empty when the source is merely too small.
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
    *error = result.error;
    // value(0) yields an empty set when the batch returned no result set, so the loop then adds
    // nothing.
    for (const auto &row : result.resultSets.value(0).rows) {
        if (items.size() == count)
            break;
        items << CopyItem{row.value(0).toInt(), row.value(1).toString()};
    }
    return items;
}

QList<qint32> idsOf(const QList<CopyItem> &items)
{
    QList<qint32> ids;
    for (const CopyItem &item : items)
        ids << item.id;
    return ids;
}

// Builds the list for an IN clause: {3, 7, 12} gives "3,7,12".
QString idList(const QList<qint32> &ids)
{
    QStringList keys;
    for (qint32 id : ids)
        keys << QString::number(id);
    return keys.join(QLatin1Char(','));
}

// Runs one way of comparing; `body` returns false with *error on failure.
template <typename Body> Measurement measure(const SimServer &sim, Body body)
{
    // Everything body does, including the login of the Connection it creates, falls between the
    // two readings of the counters and is charged to this way.
    Measurement m;
    const qint64 before = sim.roundTrips();
    const QJsonObject stats = sim.stats();
    QElapsedTimer timer;
    timer.start();
    m.ok = body(&m);
    // The nanoseconds are turned into seconds: 1,234,567,890 ns gives 1.235 s.
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.roundTrips = sim.roundTrips() - before;
    const QJsonObject after = sim.stats();
    m.bytesIn = after.value("bytes_in").toInteger() - stats.value("bytes_in").toInteger();
    m.bytesOut = after.value("bytes_out").toInteger() - stats.value("bytes_out").toInteger();
    return m;
}

// Every way logs into the target database. On failure the connection's message goes into the
// measurement, so print reports it for that row.
bool openTarget(const SimServer &sim, Connection *c, Measurement *m)
{
    if (c->open(LoginTarget{sim.serverName(), sim.password(), kTarget}))
        return true;
    m->error = c->lastError();
    return false;
}

struct Row {
    const char *name;
    Measurement m;
};

// The first row must be the tool's, because its time is the denominator of the ratio column. If
// the tool failed, every ratio prints as 0. Bytes are per template: 1,000,000 bytes over 500
// templates prints 2000.
void print(int latency, int count, const QList<Row> &rows)
{
    const Row &tool = rows.first();
    for (const Row &row : rows) {
        const QString lat = QStringLiteral("%1 ms").arg(latency);
        if (!row.m.ok) {
            std::printf("%-8s %-9d %-44s failed: %s\n", qPrintable(lat), count, row.name,
                        qPrintable(row.m.error));
            continue;
        }
        std::printf("%-8s %-9d %-44s %9.3f %12lld %8.2fx %9.0f %9.0f  %s\n", qPrintable(lat), count,
                    row.name, row.m.seconds, row.m.roundTrips,
                    tool.m.ok ? row.m.seconds / tool.m.seconds : 0.0, double(row.m.bytesIn) / count,
                    double(row.m.bytesOut) / count, qPrintable(row.m.note));
    }
    // Flushing here makes the 1 ms table appear before the 10 ms run starts, which takes a while.
    std::fflush(stdout);
}

bool run(int latency, int count)
{
    SimServer sim(SimServer::Options{kFixture, latency});
    QString error;
    if (!sim.start(&error)) {
        std::printf("stand-in failed: %s\n", qPrintable(error));
        return false;
    }
    const QList<CopyItem> items = selection(sim, count, &error);
    if (items.size() != count) {
        std::printf("the source holds %lld templates, %d wanted %s\n",
                    static_cast<long long>(items.size()), count, qPrintable(error));
        return false;
    }
    const QList<qint32> ids = idsOf(items);

    QList<Row> rows;
    // The tool's row is appended first because print takes rows.first() as the reference for the
    // ratio column.
    rows << Row{
        "tool: TemplateCompare", measure(sim, [&](Measurement *m) {
            // TemplateCompare opens its own connections, so those logins count in this row's round
            // trips.
            const CompareResult r =
                TemplateCompare(sim.serverName(), sim.password(), kSource, kTarget, items).run();
            m->error = r.error;
            m->note = QStringLiteral("新增 %1, 覆盖 %2, 相同 %3; goal where the server hashes: "
                                     "at most 200 bytes received per template")
                          .arg(r.count(CompareStatus::New))
                          .arg(r.count(CompareStatus::Overwrite))
                          .arg(r.count(CompareStatus::Same));
            return r.ok;
        })};
    // Every template the same: what the digests alone cost.
    rows << Row{
        "tool, the source against itself", measure(sim, [&](Measurement *m) {
            // With the source as its own target, every template should come out as 相同, which the
            // note's count shows.
            const CompareResult r =
                TemplateCompare(sim.serverName(), sim.password(), kSource, kSource, items).run();
            m->error = r.error;
            m->note = QStringLiteral("相同 %1").arg(r.count(CompareStatus::Same));
            return r.ok;
        })};
    // Runs the same compareBatch the tool sends and only walks the result. It counts cells and the
    // UTF-8 bytes of text cells to show the volume received without any comparing.
    rows << Row{"all rows, fetched only", measure(sim, [&](Measurement *m) {
                    Connection c;
                    if (!openTarget(sim, &c, m))
                        return false;
                    const BatchResult r = c.execute(compareBatch(ids, kSource, kTarget));
                    m->error = r.error;
                    qint64 cells = 0, textBytes = 0;
                    for (const RecordSet &set : r.resultSets) {
                        for (const auto &row : set.rows) {
                            cells += row.size();
                            for (const QVariant &v : row) {
                                // Only QString cells are counted as text; numbers, NULLs and other
                                // types add to cells only.
                                if (v.metaType().id() == QMetaType::QString)
                                    textBytes += v.toString().toUtf8().size();
                            }
                        }
                    }
                    m->note =
                        QStringLiteral("%1 cells, %2 KiB of text").arg(cells).arg(textBytes / 1024);
                    return r.ok();
                })};
    // All eight statements are joined with ";\n" into one batch, so this way costs the login plus
    // one batch. group by returns one row per template that has rows in that table.
    rows << Row{"server-side floor: row counts only", measure(sim, [&](Measurement *m) {
                    Connection c;
                    if (!openTarget(sim, &c, m))
                        return false;
                    QStringList statements;
                    for (const QString &table : kTables) {
                        for (const QString &db : {kSource, kTarget})
                            statements << QStringLiteral("select VT_ID, count(*) from %1.dbo.%2 "
                                                         "where VT_ID in (%3) group by VT_ID")
                                              .arg(db, table, idList(ids));
                    }
                    const BatchResult r = c.execute(statements.join(QStringLiteral(";\n")));
                    m->error = r.error;
                    return r.ok();
                })};
    rows << Row{"server-side floor: cast, length per cell", measure(sim, [&](Measurement *m) {
                    Connection c;
                    if (!openTarget(sim, &c, m))
                        return false;
                    QStringList statements;
                    for (int t = 0; t < kTables.size(); ++t) {
                        QStringList sum;
                        // Each column adds its DATALENGTH and that of its varbinary(8000) cast,
                        // with -1 for NULL in each. A NULL column thus adds -2, while an empty
                        // value adds 0, so the two stay apart in the sum.
                        for (const QString &col : copyColumns(kTables.at(t)))
                            sum << QStringLiteral("isnull(datalength(%1), -1) + "
                                                  "isnull(datalength(cast(%1 as varbinary(8000))), "
                                                  "-1)")
                                       .arg(col);
                        for (const QString &db : {kSource, kTarget})
                            statements << QStringLiteral("select VT_ID, %1 from %2.dbo.%3 "
                                                         "where VT_ID in (%4)")
                                              .arg(sum.join('+'), db, kTables.at(t), idList(ids));
                    }
                    const BatchResult r = c.execute(statements.join(QStringLiteral(";\n")));
                    m->error = r.error;
                    return r.ok();
                })};
    // A batch per template is slow enough on the stand-in to be timed over a part only.
    const QList<qint32> some = ids.mid(0, kPerTemplateSample);
    // One login, then one compareBatch per sampled template on the same connection. The first
    // failing batch ends the loop and sets the error.
    rows << Row{"one batch per template", measure(sim, [&](Measurement *m) {
                    Connection c;
                    if (!openTarget(sim, &c, m))
                        return false;
                    for (qint32 id : some) {
                        const BatchResult r = c.execute(compareBatch({id}, kSource, kTarget));
                        if (!r.ok()) {
                            m->error = r.error;
                            return false;
                        }
                    }
                    return true;
                })};
    // rows.last() is the row just appended, and the reference lets its numbers be scaled in place
    // before printing.
    Measurement &perTemplate = rows.last().m;
    perTemplate.note = QStringLiteral("measured over the first %1 templates, scaled to %2")
                           .arg(some.size())
                           .arg(count);
    // With count 500 and 100 sampled, scale is 5.0, so 2.0 s measured prints as 10.0 s. When count
    // is 100 or less, some holds all ids and scale is 1.
    const double scale = double(count) / some.size();
    perTemplate.seconds *= scale;
    // The login's round trips, then one per template.
    perTemplate.roundTrips += count - some.size();
    print(latency, count, rows);
    // Every row is printed before the result is decided; any failed way makes run return false.
    bool ok = true;
    for (const Row &row : rows)
        ok = ok && row.m.ok;
    return ok;
}

// Returns the integer after the flag, or fallback when the flag is missing or is the last
// argument. A value that is not a number gives 0, since toInt then returns 0.
int argValue(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Without --templates, 500 are compared.
    const int count = argValue(app.arguments(), "--templates", 500);

    std::printf("\nCompare of a selection of %s with %s on the SQL Server stand-in\n",
                qPrintable(kSource), qPrintable(kTarget));
    std::printf("fixture: make_fixture.py %s (8 item rows a template); round trips = batches "
                "+ RPC calls + transaction requests + logins; ratio = wall time / the tool's.\n\n",
                qPrintable(kFixture.join(' ')));
    std::printf("%-8s %-9s %-44s %9s %12s %9s %9s %9s\n", "latency", "templates", "compare",
                "wall (s)", "round trips", "ratio", "B in/tpl", "B out/tpl");
    bool ok = true;
    // run is called before && so that the 10 ms run still happens after a failure at 1 ms.
    for (int latency : {1, 10})
        ok = run(latency, count) && ok;
    return ok ? 0 : 1;
}
