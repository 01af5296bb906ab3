/*
 * Tests the template copy engine end to end against a simulated database server that each test
 * starts with edge-case fixture data in two account sets. A typical test snapshots the four
 * template tables of source and target with readTables, clears the server log and runs a
 * CopyEngine on a request built by request(). It then compares the target's rows with the model
 * built by expectedTarget, and the logged data-changing statements with those copyStatementsFor
 * gives for each template's mode. JSON fault rules set on the server drive the error, deadlock,
 * disconnect, delay, lock and cancel cases. The version gate and the fixed user-facing texts are
 * checked too.
 */
#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "sim_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace
{

// Source and target account sets for every copy, except where a test passes another target to
// request().
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
// The tables readTables reads, and the order in which tablesDiffer reports their differences.
const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                          "VoucherFiexdLabel"};
// The name template 5012 holds in both account sets; the test expects it to be stored in 60 bytes.
const QString kName5012 =
    QStringLiteral("销售订单显示模版含税价格与折扣明细及备注栏目适用于全部门店。");

// Edge-case data, varchar text columns and two account sets; any extra arguments are appended
// after these.
SimServer::Options fixture(QStringList extra = {})
{
    return {QStringList{"--edge-cases", "--text-type", "varchar", "--accounts", "2"} + extra, 0};
}

using Rows = QList<QVariantList>;
using Tables = QMap<QString, Rows>;

// Cells are joined as text, with NULL written as "NULL\x01" so a null cell never equals a cell
// holding the text NULL. The default 0x1f separator keeps cells apart in the key; for example {12,
// null, "a"} gives "12␟NULL\x01␟a".
QString rowKey(const QVariantList &row, QChar separator = QChar(0x1f))
{
    QStringList cells;
    for (const QVariant &v : row)
        cells << (v.isNull() ? QStringLiteral("NULL\x01") : v.toString());
    return cells.join(separator);
}

// Readable form for failure messages: cells joined by '|', the null marker byte dropped, and the
// text cut at 160 characters with "..." appended.
QString shown(const QVariantList &row)
{
    const QString text = rowKey(row, QLatin1Char('|')).replace(QChar(0x01), QString());
    return text.size() > 160 ? text.left(160) + QStringLiteral("...") : text;
}

// Rows are ordered by their first column as an integer (VT_ID), and ties are broken by rowKey.
// This makes a table's rows compare the same whatever order the server returns them in; for
// example rows (12,"b") and (12,"a") always sort to (12,"a"), (12,"b").
void sortRows(Rows &rows)
{
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        const qint64 ia = a.value(0).toLongLong(), ib = b.value(0).toLongLong();
        return ia != ib ? ia < ib : rowKey(a) < rowKey(b);
    });
}

// The four tables of an account set, every row, labels without their identity AutoID.
Tables readTables(const SimServer &sim, const QString &database)
{
    Tables tables;
    for (const QString &table : kTables) {
        // The labels table lists its columns so its identity AutoID is left out, because copied
        // labels get identity values assigned in the target that differ from the source's.
        const QString columns =
            table == QLatin1String("VoucherFiexdLabel")
                ? QStringLiteral("VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,"
                                 "nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,"
                                 "PrintUpcase")
                : QStringLiteral("*");
        // The rows are sorted before they are stored, so two snapshots can be compared with == or
        // tablesDiffer.
        Rows rows = sim.query(database, QStringLiteral("select %1 from %2").arg(columns, table));
        sortRows(rows);
        tables.insert(table, rows);
    }
    return tables;
}

// What each mode replaces in the target.
QStringList tablesReplaced(const QVariant &mode)
{
    // NULL, and any mode other than 0 or 1 (such as template 5003's mode 2), replace nothing, just
    // as the engine writes nothing for them.
    if (mode.isNull())
        return {};
    if (mode.toInt() == 0)
        return {"VoucherTemplates", "VoucherItems"};
    if (mode.toInt() == 1)
        return {"VoucherTemplates", "VoucherItems_Prn", "VoucherFiexdLabel"};
    return {};
}

// Returns column 3 of the template's source row. For an id that is not in the source, such as 15,
// it returns an invalid QVariant, which isNull() treats like a NULL mode.
QVariant sourceMode(const Tables &source, qint32 id)
{
    for (const QVariantList &row : source.value("VoucherTemplates"))
        if (row.value(0).toLongLong() == id)
            return row.value(3); // VT_TemplateMode
    return {};
}

// The target as it must be once `ids` are copied: each template's tables of its mode hold
// the source's rows, everything else is as before.
Tables expectedTarget(Tables target, const Tables &source, const QList<qint32> &ids)
{
    // For each id, the tables of its mode lose every target row with that VT_ID and gain the
    // source's rows for it, and are then re-sorted. For example, id 12 in mode 0 replaces its
    // VoucherItems rows but keeps the target-only VoucherItems_Prn row added for 12.
    for (qint32 id : ids) {
        for (const QString &table : tablesReplaced(sourceMode(source, id))) {
            Rows &rows = target[table];
            rows.removeIf([id](const QVariantList &r) { return r.value(0).toLongLong() == id; });
            for (const QVariantList &r : source.value(table))
                if (r.value(0).toLongLong() == id)
                    rows << r;
            sortRows(rows);
        }
    }
    return target;
}

// Walks each table up to the longer row count. Past the end, value(i) yields an empty list, so a
// missing or extra row shows up with one empty side. Returns the first difference found, or an
// empty string when all four tables match.
QString tablesDiffer(const Tables &actual, const Tables &expected)
{
    for (const QString &table : kTables) {
        const Rows a = actual.value(table), e = expected.value(table);
        for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i) {
            if (a.value(i) != e.value(i))
                return QStringLiteral("%1 row %2: actual [%3] expected [%4] (%5 vs %6 rows)")
                    .arg(table)
                    .arg(i)
                    .arg(shown(a.value(i)), shown(e.value(i)))
                    .arg(a.size())
                    .arg(e.size());
        }
    }
    return {};
}

// Trims the text and strips trailing semicolons, so " delete x;; " becomes "delete x". Logged
// statements and built statements then compare equal.
QString normalized(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text.trimmed();
}

// The statements that change data, in the order the server received them.
QStringList writesIn(const QStringList &statements)
{
    // Compiled once and matched against the normalized text, so selects and SET statements are
    // skipped and only statements that open with a write verb are kept.
    static const QRegularExpression write(QStringLiteral("^(delete|insert|update|truncate)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList writes;
    for (const QString &s : statements)
        if (write.match(normalized(s)).hasMatch())
            writes << normalized(s);
    return writes;
}

// The expected write order for one template. Mode 0 has four statements and mode 1 has six; child
// rows are deleted before the template and inserted after it. NULL and other modes yield none.
// faultLeavesTemplateAsItWas indexes into this list to pick the statement that fails.
QStringList copyStatementsFor(qint32 id, const QVariant &mode)
{
    const CopyStatements s = BuildCopyStatements(id, kSource, kTarget);
    if (mode.isNull())
        return {};
    if (mode.toInt() == 0)
        return {s.DeleteItems, s.DeleteTemplates, s.InsertTemplates, s.InsertItems};
    if (mode.toInt() == 1)
        return {s.DeleteItemsPrn,  s.DeleteFiexdLabel, s.DeleteTemplates,
                s.InsertTemplates, s.InsertItemsPrn,   s.InsertFiexdLabel};
    return {};
}

// Keeps the order of ids and takes each name from column 1 of the source row. An id missing from
// the source, such as 15, gets an empty name.
QList<CopyItem> itemsFor(const QList<qint32> &ids, const Tables &source)
{
    QList<CopyItem> items;
    for (qint32 id : ids) {
        CopyItem item{id, {}};
        for (const QVariantList &row : source.value("VoucherTemplates"))
            if (row.value(0).toLongLong() == id)
                item.name = row.value(1).toString();
        items << item;
    }
    return items;
}

// Reads one counter under "transactions" in the server's statistics; a missing key reads as 0.
// Tests take a baseline first, because the counts run from server start.
int transactionCount(const SimServer &sim, const char *what)
{
    return sim.stats().value("transactions").toObject().value(QLatin1String(what)).toInt();
}

// A copy into one target, its backups in a store of its own.
CopyRequest request(const SimServer &sim, const QString &store, const QList<CopyItem> &items,
                    const QString &target = kTarget)
{
    // Fields not set here, such as cancel and lockTimeoutSeconds, keep CopyRequest's defaults;
    // tests that need them set them on the returned copy.
    CopyRequest r;
    r.server = sim.serverName();
    r.password = sim.password();
    r.source = kSource;
    r.targets = {CopyTarget{target, {}}};
    r.items = items;
    r.storeDirectory = store;
    return r;
}

// Lists the state of each of the run's entries in the backup store. If the store cannot be opened,
// its error string is returned as the only element, so the comparison failure shows the error.
QStringList entryStates(const QString &store, qint64 runId)
{
    BackupStore reader(store);
    QStringList states;
    if (!reader.open())
        return {reader.errorString()};
    for (const EntryRecord &e : reader.entries(runId))
        states << e.state;
    return states;
}

} // namespace

// Each test slot starts its own SimServer. The object itself holds only the temporary folder and
// counter from which each run gets a fresh backup store.
class TestCopyEngine : public QObject
{
    Q_OBJECT
  private slots:
    void copiesEachTemplateByItsMode();
    void threeEntriesIncludingModesTwoAndNull();
    void versionGate_data();
    void versionGate();
    void versionGateWithoutTableOrLogin();
    void faultLeavesTemplateAsItWas_data();
    void faultLeavesTemplateAsItWas();
    void stopsAtAnEntryWhoseModeCannotBeRead_data();
    void stopsAtAnEntryWhoseModeCannotBeRead();
    void targetThatCannotBeOpened();
    void cancelBetweenBatches();
    void statementWaitingOnTheServer_data();
    void statementWaitingOnTheServer();
    void fewRoundTripsPerBatchAndTwoLogins();
    void sameSourceAndTargetRefused();
    void texts();

  private:
    // A store folder of its own for each run.
    QString newStore() { return m_dir.filePath(QString::number(++m_stores)); }

    // Holds every store folder; QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir m_dir;
    // newStore pre-increments this counter, so the store folders are named 1, 2, 3, and so on, and
    // no two runs share one.
    int m_stores = 0;
};

void TestCopyEngine::copiesEachTemplateByItsMode()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Rows the target has beyond the mode's tables: a display template's print rows and a
    // print template's display rows stay untouched.
    QCOMPARE(sim.exec(kTarget, "insert VoucherItems_Prn(VT_ID, CardItemNum, CardItemName) "
                               "values (12, 901, '目标独有打印项')"),
             QString());
    QCOMPARE(sim.exec(kTarget, "insert VoucherFiexdLabel(VT_ID, X, Y, Text) "
                               "values (12, 1, 2, '目标独有标签')"),
             QString());
    QCOMPARE(sim.exec(kTarget, "insert VoucherItems(VT_ID, CardItemNum, CardItemName) "
                               "values (11, 901, '目标独有显示项')"),
             QString());

    // Both snapshots are taken after the target-only inserts, so expectedTarget keeps those rows
    // unless a copy's mode replaces their table.
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    // 12, -3: display templates in both, differing; 11: print template in both, differing;
    // 13: print template missing from the target; 5003/5004: modes 2 and NULL; the rest only
    // in the source: an apostrophe, a 60-byte Chinese name, both items tables (5011), the
    // ends of the 16-bit range and identifiers beyond it.
    const QList<qint32> ids{12,   11,   13,     5003,  5004,  -3,    5005,
                            5012, 5011, -32768, 32767, 40000, 100000};
    // Checks that the fixture really gives 5003 mode 2 and 5004 a NULL mode, since the
    // expectations below depend on it.
    QCOMPARE(sourceMode(source, 5003).toInt(), 2);
    QVERIFY(sourceMode(source, 5004).isNull());
    const QList<CopyItem> items = itemsFor(ids, source);

    // The log is cleared so statements() holds only the run's traffic; committed transactions are
    // compared against this baseline.
    sim.clearLog();
    const int committedBefore = transactionCount(sim, "committed");
    QList<CopyProgress> progressed;
    CopyEngine engine(request(sim, newStore(), items));
    engine.progress = [&](const CopyProgress &p) { progressed << p; };
    // run() yields a list of outcomes; value(0) takes the first one, or a default-constructed
    // outcome if the list is empty.
    const CopyOutcome outcome = engine.run().value(0);
    const QStringList statements = sim.statements();

    QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));
    QCOMPARE(outcome.copied, ids.size());
    QCOMPARE(outcome.total, ids.size());
    // Each template is reported as it is handled, and the last report says all are done.
    QSet<qint32> reported;
    // Every report carries the total count and the single target; the set of reported ids must
    // equal the requested ids.
    for (const CopyProgress &p : std::as_const(progressed)) {
        QCOMPARE(p.count, ids.size());
        QCOMPARE(p.target, kTarget);
        reported.insert(p.item.id);
    }
    QCOMPARE(reported, QSet<qint32>(ids.cbegin(), ids.cend()));
    QCOMPARE(progressed.last().done, ids.size());
    QCOMPARE(copyCompletedText(outcome.total), QStringLiteral("恭喜您，13 条单据模版复制成功！"));

    // The expected writes are the per-template statements joined in request order. Templates whose
    // mode writes nothing add no transaction.
    QStringList expectedWrites;
    int transactions = 0;
    for (qint32 id : ids) {
        const QStringList forId = copyStatementsFor(id, sourceMode(source, id));
        expectedWrites << forId;
        transactions += forId.isEmpty() ? 0 : 1;
    }
    // An exact list comparison, so the templates must be written in request order and no other
    // write may reach the server.
    QCOMPARE(writesIn(statements), expectedWrites);

    const Tables after = readTables(sim, kTarget);
    const QString differ = tablesDiffer(after, expectedTarget(before, source, ids));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // Read after other requests: the stand-in writes its statistics just after each reply.
    QCOMPARE(transactionCount(sim, "committed") - committedBefore, transactions);
    // The source account set must be unchanged by the copy.
    QCOMPARE(readTables(sim, kSource), source);

    // The untouched rows, said once more plainly.
    QCOMPARE(sim.query(kTarget, "select CardItemName from VoucherItems_Prn where VT_ID = 12"),
             QList<QVariantList>{{QStringLiteral("目标独有打印项")}});
    QCOMPARE(sim.query(kTarget, "select Text from VoucherFiexdLabel where VT_ID = 12"),
             QList<QVariantList>{{QStringLiteral("目标独有标签")}});
    QCOMPARE(sim.query(kTarget, "select CardItemName from VoucherItems where VT_ID = 11"),
             QList<QVariantList>{{QStringLiteral("目标独有显示项")}});

    // Byte for byte: the stored lengths agree, not only the decoded texts.
    const QString names = "select VT_ID, VT_Name, datalength(VT_Name) from VoucherTemplates "
                          "where VT_ID in (5005, 5012, 40000, 100000) order by VT_ID";
    // datalength gives the stored byte count, so comparing with the source proves the bytes match
    // and not just the decoded text.
    const Rows copiedNames = sim.query(kTarget, names);
    QCOMPARE(copiedNames, sim.query(kSource, names));
    QCOMPARE(copiedNames.size(), 4);
    // Ordered by VT_ID, index 0 is 5005 (the apostrophe) and index 1 is 5012 (the long Chinese
    // name).
    QCOMPARE(copiedNames.at(0).at(1).toString(), QStringLiteral("含'引号的模版"));
    QCOMPARE(copiedNames.at(1).at(1).toString(), kName5012);
    QCOMPARE(copiedNames.at(1).at(2).toInt(), 60);
}

void TestCopyEngine::threeEntriesIncludingModesTwoAndNull()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    sim.clearLog();
    const QString store = newStore();
    const CopyOutcome outcome =
        CopyEngine(request(sim, store, itemsFor({5003, 12, 5004}, source))).run().value(0);
    QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));
    QCOMPARE(outcome.copied, 3);
    // Modes 2 and NULL are counted as copied with nothing written, and recorded so.
    QCOMPARE(entryStates(store, outcome.runId), (QStringList{"nothing", "written", "nothing"}));
    QCOMPARE(copyCompletedText(outcome.total), QStringLiteral("恭喜您，3 条单据模版复制成功！"));
    // Only template 12's four display-mode statements are sent.
    QCOMPARE(writesIn(sim.statements()), copyStatementsFor(12, 0));
    const QString differ =
        tablesDiffer(readTables(sim, kTarget), expectedTarget(before, source, {12}));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestCopyEngine::versionGate_data()
{
    // Each row gives fixture arguments for the version row, an optional statement run after start,
    // and whether the gate should pass.
    QTest::addColumn<QStringList>("fixtureArgs");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("supported");
    const QString none;
    QTest::newRow("852") << QStringList{"--version", "852"} << none << true;
    QTest::newRow("8520") << QStringList{"--version", "8520"} << none << true;
    QTest::newRow("'852' as text")
        << QStringList{"--version", "852", "--version-type", "varchar"} << none << true;
    QTest::newRow("85") << QStringList{"--version", "85"} << none << false;
    QTest::newRow("853") << QStringList{"--version", "853"} << none << false;
    QTest::newRow("8521") << QStringList{"--version", "8521"} << none << false;
    // The version starts as 852 and is set to NULL after start, so only the NULL value changes.
    QTest::newRow("NULL") << QStringList{"--version", "852"}
                          << QStringLiteral("update UA_Version set iver = NULL") << false;
    QTest::newRow("'abc'") << QStringList{"--version", "abc", "--version-type", "varchar"} << none
                           << false;
    QTest::newRow("no row") << QStringList{"--version-type", "none"} << none << false;
}

// A readable but unsupported version still gives ok; only gate differs. The check must send
// exactly one select, log in once and stay in the system database.
void TestCopyEngine::versionGate()
{
    QFETCH(QStringList, fixtureArgs);
    QFETCH(QString, change);
    QFETCH(bool, supported);
    SimServer sim({QStringList{"--accounts", "1"} + fixtureArgs, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    if (!change.isEmpty())
        QCOMPARE(sim.exec(kSystemDatabase, change), QString());
    sim.clearLog();
    const VersionResult result = checkVersion(sim.serverName(), sim.password());
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.gate == VersionGate::Supported, supported);
    QCOMPARE(sim.statements(), QStringList{"select iver from dbo.UA_Version"});
    QCOMPARE(sim.loginCount(), 1);
    const QList<SimServer::LogEntry> log = sim.log();
    for (const SimServer::LogEntry &e : log)
        QVERIFY2(e.database.compare(kSystemDatabase, Qt::CaseInsensitive) == 0,
                 qPrintable(e.database));
}

void TestCopyEngine::versionGateWithoutTableOrLogin()
{
    SimServer sim({{"--accounts", "1"}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    // A wrong password is a connection failure with the server's message, not a version.
    const VersionResult refused = checkVersion(sim.serverName(), "wrong");
    // A refused login gives ok false, and the error must carry the server's message.
    QVERIFY(!refused.ok);
    QVERIFY2(refused.error.contains("Login failed"), qPrintable(refused.error));

    // The stand-in cannot drop a table; the fixture's file can, before the server opens it.
    QProcess drop;
    drop.setProcessChannelMode(QProcess::MergedChannels);
    // Drops UA_Version straight from the fixture's SQLite file with python3, so python3 with its
    // sqlite3 module must be on the path. The file path comes from the server's data directory.
    drop.start("python3", {"-c",
                           "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                           "c.execute('DROP TABLE UA_Version'); c.commit()",
                           sim.dataDir() + "/DUZADaro.sqlite"});
    QVERIFY(drop.waitForFinished(30000));
    // On a non-zero exit, the merged output of the script becomes the failure message.
    QVERIFY2(drop.exitCode() == 0, drop.readAll().constData());
    const VersionResult missing = checkVersion(sim.serverName(), sim.password());
    // A missing table is still ok with an Unsupported gate, and the error must name the table.
    QVERIFY(missing.ok);
    QCOMPARE(missing.gate, VersionGate::Unsupported);
    QVERIFY2(missing.error.contains("UA_Version"), qPrintable(missing.error));
}

void TestCopyEngine::faultLeavesTemplateAsItWas_data()
{
    // One row for each mode, each statement position of that mode and each fault action. That
    // gives 4×3 rows for mode 0 and 6×3 for mode 1, 30 in all; row names count statements from 1.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("action");
    const QStringList actions{"error", "deadlock", "disconnect"};
    for (int mode : {0, 1}) {
        const int positions = mode == 0 ? 4 : 6;
        for (int position = 0; position < positions; ++position)
            for (const QString &action : actions)
                QTest::addRow("mode %d, statement %d, %s", mode, position + 1, qPrintable(action))
                    << mode << position << action;
    }
}

void TestCopyEngine::faultLeavesTemplateAsItWas()
{
    QFETCH(int, mode);
    QFETCH(int, position);
    QFETCH(QString, action);
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);

    // Two templates copied first, then the one that fails (in both account sets, differing),
    // then one that must not be reached.
    const qint32 failing = mode == 0 ? -3 : 17;
    QCOMPARE(sourceMode(source, failing).toInt(), mode);
    QVERIFY(!before.value("VoucherTemplates").isEmpty());
    const QList<qint32> ids{12, 11, failing, 14};
    // The exact statement to fail, taken from the same list the writes are later compared with.
    const QString statement = copyStatementsFor(failing, mode).at(position);

    // The rule matches that statement alone, allowing trailing spaces and a semicolon, and fires
    // only once.
    QJsonObject rule{{"match", "^" + QRegularExpression::escape(statement) + "\\s*;?\\s*$"},
                     {"times", 1}};
    QString injected;
    // A disconnect carries no message, so only a non-empty error can be checked for it.
    if (action == "disconnect") {
        rule.insert("action", "disconnect");
    } else {
        injected = QStringLiteral("Injected failure at statement %1.").arg(position + 1);
        rule.insert("action", "error");
        rule.insert("message", injected);
        // The deadlock variant adds an error number and class and asks the server to roll back the
        // open transaction.
        if (action == "deadlock") {
            rule.insert("number", 1205);
            rule.insert("class", 13);
            rule.insert("abort", "rollback");
        }
    }
    sim.setFaults(QJsonDocument(QJsonArray{rule}).toJson());
    sim.clearLog();
    const int committedBefore = transactionCount(sim, "committed");

    const QList<CopyItem> items = itemsFor(ids, source);
    const CopyOutcome outcome = CopyEngine(request(sim, newStore(), items)).run().value(0);
    const QStringList statements = sim.statements();
    // Faults are cleared right after the run, so the reads that follow are not affected.
    sim.setFaults("[]");

    // Index 2 is the failing template's position in ids, and only the two before it count as
    // copied.
    QCOMPARE(outcome.status, CopyOutcome::Failed);
    QCOMPARE(outcome.failedIndex, 2);
    QCOMPARE(outcome.failedItem.id, failing);
    QCOMPARE(outcome.copied, 2);
    if (!injected.isEmpty())
        QVERIFY2(outcome.error.contains(injected), qPrintable(outcome.error));
    else
        QVERIFY(!outcome.error.isEmpty());
    const QString message = copyFailedText(outcome);
    QVERIFY(message.contains(QString::number(failing)));
    QVERIFY(message.contains(outcome.failedItem.name));
    QVERIFY(message.contains(outcome.error));
    QVERIFY(message.contains(QStringLiteral("已复制 2 条")));

    // Only 12 and 11 are applied: the failing template stays as it was and 14 is never reached.
    const QString differ =
        tablesDiffer(readTables(sim, kTarget), expectedTarget(before, source, {12, 11}));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    // The four templates went in one batch, each in its own transaction that calls the copy of
    // its mode; the copy statements ran up to the failing one, and the tables above show that
    // the batch stopped there and committed nothing after it.
    for (qint32 id : ids) {
        const QVariant idMode = sourceMode(source, id);
        if (!copyStatementsFor(id, idMode).isEmpty())
            QVERIFY2(statements.contains(
                         BackupSql::copyWrites(id, kSource, kTarget, idMode.toInt()).value(0)),
                     qPrintable(QString::number(id)));
    }
    // The writes end with the failing statement. For example, mode 1 at position 2 ends after
    // DeleteItemsPrn, DeleteFiexdLabel and DeleteTemplates, with nothing from 14.
    QCOMPARE(writesIn(statements), copyStatementsFor(12, 0) + copyStatementsFor(11, 1) +
                                       copyStatementsFor(failing, mode).mid(0, position + 1));
    // Exactly the two copied templates committed; the failing one's transaction did not.
    QCOMPARE(transactionCount(sim, "committed") - committedBefore, 2);
}

void TestCopyEngine::stopsAtAnEntryWhoseModeCannotBeRead_data()
{
    QTest::addColumn<qint32>("unreadable");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("failedIndex"); // the batch is read at once: a failed read stops it all
    // 15 is missing from the source account set.
    QTest::newRow("not in the source") << qint32(15) << QString() << 2;
    // A rejected mode query fails the whole batch at index 0 before anything is written.
    QTest::newRow("mode query rejected") << qint32(16) << QStringLiteral("Injected at 16.") << 0;
}

void TestCopyEngine::stopsAtAnEntryWhoseModeCannotBeRead()
{
    QFETCH(qint32, unreadable);
    QFETCH(QString, fault);
    QFETCH(int, failedIndex);
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    // Confirms that the fixture has no template 15.
    QCOMPARE(sourceMode(source, 15), QVariant());
    const QList<qint32> ids{12, 11, unreadable, 14};
    if (!fault.isEmpty()) {
        // The modes are read with the batch's rows.
        const QJsonObject rule{{"match", "^select VT_ID, VT_TemplateMode from .* in \\(.*16"},
                               {"action", "error"},
                               {"message", fault}};
        // The rule matches the batch's mode query when its id list mentions 16.
        sim.setFaults(QJsonDocument(QJsonArray{rule}).toJson());
    }
    sim.clearLog();
    const CopyOutcome outcome =
        CopyEngine(request(sim, newStore(), itemsFor(ids, source))).run().value(0);
    sim.setFaults("[]");
    QCOMPARE(outcome.status, CopyOutcome::Failed);
    QCOMPARE(outcome.failedIndex, failedIndex);
    // The failed item is the one at failedIndex, and every template before it counts as copied.
    QCOMPARE(outcome.failedItem.id, ids.at(failedIndex));
    QCOMPARE(outcome.copied, failedIndex);
    if (!fault.isEmpty())
        QVERIFY2(outcome.error.contains(fault), qPrintable(outcome.error));
    else
        QCOMPARE(outcome.error, BackupRun::notInSourceText());
    // Only the templates before the failure may have been written.
    const QList<qint32> copied = ids.mid(0, failedIndex);
    QStringList writes;
    for (qint32 id : copied)
        writes << copyStatementsFor(id, sourceMode(source, id));
    QCOMPARE(writesIn(sim.statements()), writes);
    const QString differ =
        tablesDiffer(readTables(sim, kTarget), expectedTarget(before, source, copied));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestCopyEngine::targetThatCannotBeOpened()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // The names are arbitrary, because nothing should reach the server.
    const QList<CopyItem> items{{12, "x"}, {11, "y"}};
    sim.clearLog();
    const CopyOutcome outcome =
        CopyEngine(request(sim, newStore(), items, "ACCSET_404_2026")).run().value(0);
    QCOMPARE(outcome.status, CopyOutcome::Failed);
    QCOMPARE(outcome.failedIndex, 0);
    QCOMPARE(outcome.copied, 0);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(sim.statements(), QStringList());
}

// A cancel between two batches: the first batch is copied whole, nothing of the second is sent.
void TestCopyEngine::cancelBetweenBatches()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    QList<qint32> ids;
    // Takes the first kBatchSize + 5 templates in VT_ID order, so the second batch holds five.
    for (const QVariantList &row : source.value("VoucherTemplates"))
        if (ids.size() < CopyEngine::kBatchSize + 5)
            ids << qint32(row.value(0).toLongLong());
    sim.clearLog();
    CancelToken token;
    CopyRequest r = request(sim, newStore(), itemsFor(ids, source));
    r.cancel = &token;
    CopyEngine engine(r);
    // Cancels once progress reaches the last template of the first batch.
    engine.progress = [&](const CopyProgress &p) {
        if (p.done == CopyEngine::kBatchSize)
            token.cancel();
    };
    const CopyOutcome outcome = engine.run().value(0);
    QCOMPARE(outcome.status, CopyOutcome::Cancelled);
    QCOMPARE(outcome.copied, CopyEngine::kBatchSize);
    // The text fixes kBatchSize at 25: 25 templates are copied and the remaining 5 are not.
    QCOMPARE(copyCancelledText(outcome),
             QStringLiteral("复制已取消：已复制 25 条单据模版，其余 5 条单据模版未复制。"));
    const QList<qint32> copied = ids.mid(0, CopyEngine::kBatchSize);
    QStringList writes;
    for (qint32 id : copied)
        writes << copyStatementsFor(id, sourceMode(source, id));
    QCOMPARE(writesIn(sim.statements()), writes);
    const QString differ =
        tablesDiffer(readTables(sim, kTarget), expectedTarget(before, source, copied));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestCopyEngine::statementWaitingOnTheServer_data()
{
    // 12 is a display template, 11 a print template: only 11 touches VoucherItems_Prn, and
    // its first statement does.
    QTest::addColumn<QByteArray>("faults");
    // lockTimeout is in seconds; cancel is sent 1 s into the wait; status and copied are the
    // expected outcome; locked marks a failure on the lock time-out.
    QTest::addColumn<int>("lockTimeout"); // seconds
    QTest::addColumn<bool>("cancel");     // cancelled 1 s into the wait
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("copied");
    QTest::addColumn<bool>("locked"); // failed on the lock time-out
    // The delay holds the statement for 60 s, the long lock holds it for 60 s, and the short lock
    // holds it for 1.5 s.
    const QByteArray delay = R"([{"match": "^delete from .*VoucherItems_Prn", "action": "delay",
                                  "ms": 60000}])";
    const QByteArray longLock = R"([{"match": "^delete from .*VoucherItems_Prn", "action": "lock",
                                     "ms": 60000}])";
    const QByteArray shortLock = R"([{"match": "^delete from .*VoucherItems_Prn", "action": "lock",
                                      "ms": 1500}])";
    // A cancel during the delay or the lock wait stops the run after 12 is copied.
    QTest::newRow("cancel interrupts a delayed statement")
        << delay << kDefaultLockTimeoutSeconds << true << int(CopyOutcome::Cancelled) << 1 << false;
    QTest::newRow("cancel interrupts a lock wait") << longLock << kDefaultLockTimeoutSeconds << true
                                                   << int(CopyOutcome::Cancelled) << 1 << false;
    // A 1 s time-out against a 60 s lock fails on template 11.
    QTest::newRow("lock held past the time-out")
        << longLock << 1 << false << int(CopyOutcome::Failed) << 1 << true;
    // A 3 s time-out outlasts the 1.5 s lock, so both templates are copied.
    QTest::newRow("lock released within the time-out")
        << shortLock << 3 << false << int(CopyOutcome::Done) << 2 << false;
}

// The run in a thread of its own, as the windows and the command line run it.
void TestCopyEngine::statementWaitingOnTheServer()
{
    QFETCH(QByteArray, faults);
    QFETCH(int, lockTimeout);
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QFETCH(int, copied);
    QFETCH(bool, locked);
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    const QList<qint32> ids{12, 11};
    sim.setFaults(faults);
    // Baseline for the attention count, which runs from server start.
    const qint64 attentions = sim.stats().value("attentions").toInteger();
    sim.clearLog();

    CancelToken token;
    CopyRequest r = request(sim, newStore(), itemsFor(ids, source));
    r.lockTimeoutSeconds = lockTimeout;
    r.cancel = &token;
    CopyEngine engine(r);
    CopyOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    // outcome is written by the worker thread and read only after wait() returns.
    std::unique_ptr<QThread> thread(QThread::create([&] { outcome = engine.run().value(0); }));
    thread->start();
    qint64 cancelledAt = -1;
    if (cancel) {
        // Waits up to 10 s for the VoucherItems_Prn statement to reach the server, then another
        // second, so the cancel lands inside the wait.
        QTRY_VERIFY_WITH_TIMEOUT(sim.statements().join('\n').contains("VoucherItems_Prn"), 10000);
        QThread::msleep(1000);
        cancelledAt = clock.elapsed();
        token.cancel();
    }
    QVERIFY(thread->wait(90000));
    const qint64 took = clock.elapsed();
    sim.setFaults("[]");

    QCOMPARE(int(outcome.status), status);
    QCOMPARE(outcome.copied, copied);
    if (cancel)
        QVERIFY2(took - cancelledAt < 2000, qPrintable(QString::number(took - cancelledAt)));
    // An attention that stopped a statement: only the cancel sends one.
    int cutShort = 0;
    for (const SimServer::LogEntry &e : sim.log())
        cutShort += e.kind == QLatin1String("ATTN") && e.text == QLatin1String("cut short");
    QCOMPARE(cutShort, cancel ? 1 : 0);
    QVERIFY(sim.stats().value("attentions").toInteger() >= attentions + cutShort);
    if (locked) {
        // The time-out must take at least its 1 s and well under the 60 s lock.
        QVERIFY2(took >= 1000 && took < 10000, qPrintable(QString::number(took)));
        QCOMPARE(outcome.failedItem.id, 11);
        QCOMPARE(outcome.error, lockedByOthersText());
        QVERIFY(copyFailedText(outcome).contains(QStringLiteral("未作任何改动")));
    }
    // The time-out is sent in milliseconds; for example 3 s gives "SET LOCK_TIMEOUT 3000".
    QVERIFY(sim.statements().contains(
        QStringLiteral("SET LOCK_TIMEOUT %1").arg(qint64(lockTimeout) * 1000)));
    // The first template is copied whole; the second is as it was, or copied whole.
    const QString differ =
        tablesDiffer(readTables(sim, kTarget), expectedTarget(before, source, ids.mid(0, copied)));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestCopyEngine::fewRoundTripsPerBatchAndTwoLogins()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables source = readTables(sim, kSource);
    QList<qint32> ids;
    for (const QVariantList &row : source.value("VoucherTemplates"))
        ids << qint32(row.value(0).toLongLong());
    // More than 100 templates, so the copy spans several batches.
    QVERIFY(ids.size() > 100);
    const QList<CopyItem> items = itemsFor(ids, source);

    sim.clearLog();
    const qint64 roundTrips = sim.roundTrips();
    const int opened = sim.stats().value("connections_opened").toInt();
    const VersionResult version = checkVersion(sim.serverName(), sim.password());
    QCOMPARE(version.gate, VersionGate::Supported);
    const CopyOutcome outcome = CopyEngine(request(sim, newStore(), items)).run().value(0);
    QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));
    const qint64 used = sim.roundTrips() - roundTrips;
    const int n = int(ids.size());
    // Ceiling division; for example 101 templates at 25 per batch give (101 + 24) / 25 = 5
    // batches, so at most 23 round trips are allowed.
    const int batches = (n + CopyEngine::kBatchSize - 1) / CopyEngine::kBatchSize;
    // Per batch a read (two when long values need more pieces) and the writes; the session
    // settings, the version query and the two log-ins.
    qInfo("%lld round trips for %d templates in %d batches", used, n, batches);
    QVERIFY2(used <= 3 * batches + 8,
             qPrintable(QStringLiteral("%1 round trips for %2").arg(used).arg(n)));
    // The version gate's, the room check's (what the backups will take, read before anything
    // is written) and the target's.
    QCOMPARE(sim.loginCount(), 3);
    QCOMPARE(sim.stats().value("connections_opened").toInt() - opened, 3);
}

void TestCopyEngine::sameSourceAndTargetRefused()
{
    SimServer sim(fixture());
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Tables before = readTables(sim, kSource);
    sim.clearLog();
    const CopyOutcome outcome =
        CopyEngine(request(sim, newStore(), {{12, "x"}}, kSource.toLower())).run().value(0);
    QCOMPARE(outcome.status, CopyOutcome::Refused);
    QCOMPARE(outcome.error, sameDatabaseText());
    QCOMPARE(outcome.copied, 0);
    QCOMPARE(sim.statements(), QStringList());
    QCOMPARE(sim.loginCount(), 0);
    QCOMPARE(readTables(sim, kSource), before);
}

void TestCopyEngine::texts()
{
    QCOMPARE(copyMessageTitle(), QStringLiteral("提示信息"));
    QCOMPARE(versionRefusedText(), QStringLiteral("系统版本不符，本工具仅适用于 852 版本！"));
    QCOMPARE(emptySelectionText(),
             QStringLiteral("您没有选择任何单据模版，请将单据模版选入右侧列表框！"));
    QCOMPARE(copyConfirmationText(),
             QStringLiteral(" 注意！该操作将会覆盖或新增目标数据中的单据模版，您是否继续？"));
    QCOMPARE(sameDatabaseText(), QStringLiteral("标准数据库与目标数据库不能相同！"));
    // A name holding a placeholder is shown as it is.
    CopyOutcome failed;
    failed.failedItem = {5006, QStringLiteral("100%3折扣单")};
    failed.error = QStringLiteral("Invalid object name 'x'.");
    failed.copied = 4;
    const QString message = copyFailedText(failed);
    // The name contains "%3" and must appear literally after the id, inside full-width
    // parentheses.
    QVERIFY2(message.contains(QStringLiteral("5006（100%3折扣单）")), qPrintable(message));
    QVERIFY(message.contains(failed.error));
    QVERIFY(message.contains(QStringLiteral("已复制 4 条")));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this file.
QTEST_GUILESS_MAIN(TestCopyEngine)
#include "test_copy_engine.moc"
