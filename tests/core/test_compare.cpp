/*
 * Builds a fixed set of differences between two account databases on a SimServer, then checks that
 * TemplateCompare gives each template the right status and reports the right tables, columns,
 * values and row counts. initTestCase starts one server per text type. On each it edits the
 * source, copies it to the target with CopyEngine, then edits the target once per template, and
 * stores one CompareResult per server. The status, value and text tests only read those stored
 * results. The remaining tests run fresh compares to check round trips, batching, progress,
 * cancellation, failures and lock time-outs; one of them also copies into the nvarchar server's
 * target.
 */
#include "core/compare/template_compare.h"
#include "core/copy/copy_engine.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/data_control.h"
#include "core/undo/undo_run.h"
#include "sim_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
// Long enough to pass the 4096 text size the sessions start with, so a truncated read would drop
// the trailing A or B that makes 16 differ, while 28 keeps the same long text on both sides and
// must stay Same.
const QString kLongText = QString(40000, QChar(0x957f)); // 长: 80000 bytes in code page 936

// Every template of the fixture below and what the compare must find for it.
struct Expected {
    qint32 id;
    CompareStatus status;
    QStringList tables;  // the tables that differ
    QStringList columns; // the VoucherTemplates columns that differ
};

// Order matters: each compare returns its templates in the order of its items, and the tests match
// results to this list by position. The counts here are what compareCountsText must report: 3
// Same, 11 Overwrite, 1 New, 2 NotCopied and 2 NotInSource.
const QList<Expected> &expectations()
{
    using S = CompareStatus;
    // Some pairs are near misses. 12 and 21 separate NULL from empty text, and 20 and 17 differ
    // only in letter case. 22 and 23 differ only by a trailing blank, which SQL Server's =
    // comparison ignores. 19 keeps its row count but changes how often values repeat.
    static const QList<Expected> list{
        {10, S::Same, {}, {}},
        {11, S::Same, {}, {}},
        {28, S::Same, {}, {}},
        {12, S::Overwrite, {"VoucherTemplates"}, {"VT_Memo"}},
        {14, S::Overwrite, {"VoucherTemplates"}, {"VT_Name"}},
        {16, S::Overwrite, {"VoucherTemplates"}, {"VT_Memo"}},
        {18, S::Overwrite, {"VoucherItems"}, {}},
        {20, S::Overwrite, {"VoucherTemplates"}, {"VT_Name"}},
        {22, S::Overwrite, {"VoucherItems"}, {}},
        {23, S::Overwrite, {"VoucherTemplates"}, {"VT_Name"}},
        {13, S::Overwrite, {"VoucherItems_Prn"}, {}},
        {17, S::Overwrite, {"VoucherFiexdLabel"}, {}},
        {19, S::Overwrite, {"VoucherFiexdLabel"}, {}},
        {21, S::Overwrite, {"VoucherFiexdLabel"}, {}},
        {24, S::New, {"VoucherTemplates", "VoucherItems"}, {}},
        {15, S::NotInSource, {}, {}},
        {31999, S::NotInSource, {}, {}},
        {5003, S::NotCopied, {}, {}},
        {5004, S::NotCopied, {}, {}},
    };
    return list;
}

// Each item is named 模版<id>; confirmationTexts expects that name for 31999, which has no source
// row to supply another.
QList<CopyItem> expectedItems()
{
    QList<CopyItem> items;
    for (const Expected &e : expectations())
        items << CopyItem{e.id, QStringLiteral("模版%1").arg(e.id)};
    return items;
}

// On failure QVERIFY2 returns only from this helper, so callers must check
// QTest::currentTestFailed() themselves. The message shows the first 200 characters of the SQL.
void exec(const SimServer &sim, const QString &database, const QString &sql)
{
    const QString error = sim.exec(database, sql);
    QVERIFY2(error.isEmpty(), qPrintable(sql.left(200) + QStringLiteral(": ") + error));
}

// Source and target made equal by a copy, then the target changed one way per template.
void buildFixture(const SimServer &sim)
{
    // Source first: values the copy then carries over.
    exec(sim, kSource,
         "update VoucherTemplates set VT_Memo = NULL where VT_ID = 12;"
         "update VoucherTemplates set VT_Name = N'采购订单甲' where VT_ID = 14;"
         "update VoucherTemplates set VT_Memo = N'" +
             kLongText +
             "A' where VT_ID = 16;"
             "update VoucherTemplates set VT_Memo = N'" +
             kLongText +
             "' where VT_ID = 28;"
             "update VoucherTemplates set VT_Name = 'Order abc' where VT_ID = 20;"
             "update VoucherTemplates set VT_Name = N'销售单' where VT_ID = 23;"
             "update VoucherFiexdLabel set Text = 'Total' where VT_ID = 17 and X = 300;"
             // labels of 19 as a multiset {a, a, b, ...}
             "insert VoucherFiexdLabel(VT_ID,X,Y,Width,Height,FontState,Text,nBorder,"
             "nActionText,nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase) "
             "select VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,nActionSource,nRow,"
             "sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase from VoucherFiexdLabel "
             "where VT_ID = 19 and X = 300;"
             "update VoucherFiexdLabel set sCol = NULL where VT_ID = 21 and X = 300");

    // Copies every id the source holds, the NotCopied ones included, so the target starts out
    // equal to the source before the edits below.
    QList<CopyItem> all;
    for (const Expected &e : expectations()) {
        if (e.status != CompareStatus::NotInSource)
            all << CopyItem{e.id, QString()};
    }
    // The copy's store lives in a temporary directory that is removed when this function returns.
    QTemporaryDir store;
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    request.items = all;
    request.storeDirectory = store.path();
    // value(0) takes the outcome of the single target.
    const CopyOutcome outcome = CopyEngine(request).run().value(0);
    QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));

    // Each statement gives one template the difference its Expected entry names. For 19, deleting
    // the newest X = 300 row and copying the X = 1800 row turns {a, a, b} into {a, b, b}. Deleting
    // 24's items and header makes it New, with both tables listed.
    exec(
        sim, kTarget,
        // a mode-0 template does not replace print items: rows there change nothing
        "insert VoucherItems_Prn(VT_ID,CardNum,CardItemNum) values (10, '25', 1);"
        "update VoucherTemplates set VT_Memo = '' where VT_ID = 12;"
        "update VoucherTemplates set VT_Name = N'采购订单乙' where VT_ID = 14;"
        "update VoucherTemplates set VT_Memo = N'" +
            kLongText +
            "B' where VT_ID = 16;"
            "update VoucherItems set CardItemName = N'金额合计' where VT_ID = 18 and CardItemNum = "
            "20;"
            "update VoucherTemplates set VT_Name = 'Order ABC' where VT_ID = 20;"
            "update VoucherItems set CardItemName = CardItemName + ' ' where VT_ID = 22 and "
            "CardItemNum = 3;"
            "update VoucherTemplates set VT_Name = N'销售单 ' where VT_ID = 23;"
            "delete from VoucherItems_Prn where VT_ID = 13 and CardItemNum = 24;"
            "update VoucherFiexdLabel set Text = 'TOTAL' where VT_ID = 17 and X = 300;"
            // {a, b, b, ...}: as many rows, each value present
            "delete from VoucherFiexdLabel where AutoID = (select max(AutoID) from "
            "VoucherFiexdLabel where VT_ID = 19 and X = 300);"
            "insert VoucherFiexdLabel(VT_ID,X,Y,Width,Height,FontState,Text,nBorder,"
            "nActionText,nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase) "
            "select VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,nActionSource,"
            "nRow,sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase from VoucherFiexdLabel "
            "where VT_ID = 19 and X = 1800;"
            "update VoucherFiexdLabel set sCol = '' where VT_ID = 21 and X = 300;"
            "delete from VoucherItems where VT_ID = 24;"
            "delete from VoucherTemplates where VT_ID = 24");
}

// Keeps the order of c.tables, so an expected list must name its tables in the order the compare
// reports them; 24 lists VoucherTemplates before VoucherItems.
QStringList differingTables(const TemplateComparison &c)
{
    QStringList tables;
    for (const TableComparison &t : c.tables) {
        if (t.differs)
            tables << t.table;
    }
    return tables;
}

// Every entry of c.columns counts; unlike tables, there is no differs flag to filter on.
QStringList differingColumns(const TemplateComparison &c)
{
    QStringList columns;
    for (const ColumnDifference &d : c.columns)
        columns << d.column;
    return columns;
}

} // namespace

// Qt Test runs initTestCase before any other slot, so every test sees both servers started and
// both results stored.
class TestCompare : public QObject
{
    Q_OBJECT

    // One stand-in per text type: names and captions varchar, or nvarchar.
    std::unique_ptr<SimServer> m_sims[2];
    // Index 0 holds the varchar server's compare of expectedItems() and index 1 the nvarchar
    // one's, taken once in initTestCase.
    CompareResult m_results[2];

    SimServer &sim(int textType) { return *m_sims[textType]; }

  private slots:
    void initTestCase()
    {
        const char *types[] = {"varchar", "nvarchar"};
        for (int t = 0; t < 2; ++t) {
            // Sessions start with a small text size, as with a client that sets none: long
            // texts must still be compared whole.
            m_sims[t] = std::make_unique<SimServer>(
                SimServer::Options{{"--edge-cases", "--accounts", "2", "--templates", "30",
                                    "--items", "24", "--text-type", types[t]},
                                   0,
                                   {"--textsize", "4096"}});
            QString error;
            QVERIFY2(m_sims[t]->start(&error), qPrintable(error));
            buildFixture(*m_sims[t]);
            // buildFixture's failed checks return only from its helpers, so stop here rather than
            // compare a half-built fixture.
            if (QTest::currentTestFailed())
                return;
            // Compares every expected id, the NotInSource ones included, so all five statuses
            // appear in the result.
            TemplateCompare compare(m_sims[t]->serverName(), m_sims[t]->password(), kSource,
                                    kTarget, expectedItems());
            m_results[t] = compare.run();
            QVERIFY2(m_results[t].ok, qPrintable(m_results[t].error));
        }
    }

    void statusOfEveryTemplate_data()
    {
        QTest::addColumn<int>("textType");
        QTest::addColumn<int>("index");
        // One row per server and template, named by text type and id; index selects both the
        // Expected entry and the result at the same position.
        for (int t = 0; t < 2; ++t) {
            for (int i = 0; i < expectations().size(); ++i) {
                QTest::addRow("%s %d", t ? "nvarchar" : "varchar", expectations().at(i).id)
                    << t << i;
            }
        }
    }

    void statusOfEveryTemplate()
    {
        QFETCH(int, textType);
        QFETCH(int, index);
        const Expected &e = expectations().at(index);
        const CompareResult &result = m_results[textType];
        // Checked first so that at(index) below stays inside the result.
        QCOMPARE(result.templates.size(), expectations().size());
        const TemplateComparison &c = result.templates.at(index);
        QCOMPARE(c.id, e.id);
        QCOMPARE(compareStatusText(c.status), compareStatusText(e.status));
        QCOMPARE(differingTables(c), e.tables);
        QCOMPARE(differingColumns(c), e.columns);
    }

    // What the window shows next to a differing column, and the row counts it lists.
    void valuesAndRowCounts()
    {
        for (int t = 0; t < 2; ++t) {
            const CompareResult &result = m_results[t];
            // Looks up by id rather than position; an id that is not found gives a
            // default-constructed TemplateComparison.
            auto find = [&](qint32 id) {
                for (const TemplateComparison &c : result.templates) {
                    if (c.id == id)
                        return c;
                }
                return TemplateComparison{};
            };
            const TemplateComparison memo = find(12);
            // NULL in the source and empty text in the target must stay apart, both in the value
            // and in the text shown for it.
            QVERIFY(memo.columns.first().source.isNull());
            QCOMPARE(compareValueText(memo.columns.first().source), QStringLiteral("NULL"));
            QCOMPARE(compareValueText(memo.columns.first().target), QStringLiteral("（空文本）"));

            const TemplateComparison name = find(14);
            // The name comes from the source row, not from the 模版14 the item carried.
            QCOMPARE(name.name, QStringLiteral("采购订单甲"));
            QCOMPARE(name.columns.first().source.toString(), QStringLiteral("采购订单甲"));
            QCOMPARE(name.columns.first().target.toString(), QStringLiteral("采购订单乙"));

            // Long text arrives whole, past any default text size.
            const TemplateComparison longText = find(16);
            QCOMPARE(longText.columns.first().source.toString(), kLongText + "A");
            QCOMPARE(longText.columns.first().target.toString(), kLongText + "B");

            // The test takes table position 2 as VoucherItems_Prn and position 3 as
            // VoucherFiexdLabel. Template 13 lost one of its 24 print rows in the target, giving
            // 24 against 23, and its matching table at position 1 is not marked written.
            const TemplateComparison prn = find(13);
            QCOMPARE(prn.tables.at(2).sourceRows, 24);
            QCOMPARE(prn.tables.at(2).targetRows, 23);
            QVERIFY(!prn.tables.at(1).written);

            // A display template's print rows are counted but not compared.
            const TemplateComparison display = find(10);
            // Template 10's only print row was added to the target alone; it is counted, but it is
            // neither written nor a difference.
            QCOMPARE(display.tables.at(2).targetRows, 1);
            QVERIFY(!display.tables.at(2).written && !display.tables.at(2).differs);

            const TemplateComparison multiset = find(19);
            // Equal row counts, yet 19 must differ in VoucherFiexdLabel. The compare therefore has
            // to match rows together with their repeats, not counts or distinct values.
            QCOMPARE(multiset.tables.at(3).sourceRows, multiset.tables.at(3).targetRows);
        }
    }

    void confirmationTexts()
    {
        const CompareResult &result = m_results[0];
        // The 19 expectations give 1 New, 11 Overwrite, 3 Same, 2 NotCopied and 2 NotInSource.
        QCOMPARE(compareCountsText(result),
                 QStringLiteral("新增 1 条，覆盖 11 条，相同 3 条（不再写入），不复制 2 条，"
                                "源账套中没有 2 条"));
        // One line per template, in item order.
        const QStringList lines = compareDetailsText(result).split('\n');
        QCOMPARE(lines.size(), expectations().size());
        QCOMPARE(lines.at(0), QStringLiteral("10 %1：相同").arg(result.templates.at(0).name));
        QVERIFY2(lines.contains(QStringLiteral("12 %1：覆盖，不同：VoucherTemplates（源 1 行，"
                                               "目标 1 行；列 VT_Memo）")
                                    .arg(result.templates.at(3).name)),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("13 %1：覆盖，不同：VoucherItems_Prn（源 24 行，目标 "
                                              "23 行）")
                                   .arg(result.templates.at(10).name)));
        QVERIFY(lines.contains(QStringLiteral("31999 模版31999：源账套中没有")));

        // With no NotCopied or NotInSource templates those two parts are left out, while zero
        // Overwrite and Same counts are still shown.
        CompareResult plain;
        plain.templates << TemplateComparison{1, "a", CompareStatus::New, {}, {}, {}};
        QCOMPARE(compareCountsText(plain),
                 QStringLiteral("新增 1 条，覆盖 0 条，相同 0 条（不再写入）"));
    }

    // However many templates, the compare reads them in the same few round trips.
    void roundTripsDoNotGrowWithTheSelection()
    {
        SimServer &s = sim(0);
        auto roundTrips = [&](const QList<CopyItem> &items) {
            const qint64 before = s.roundTrips();
            TemplateCompare compare(s.serverName(), s.password(), kSource, kTarget, items);
            const CompareResult result = compare.run();
            // The inner void lambda lets QVERIFY2's bare return compile inside a lambda that
            // returns qint64. A failure is still recorded, but the count is returned anyway.
            [&] { QVERIFY2(result.ok, qPrintable(result.error)); }();
            return s.roundTrips() - before;
        };
        // A single template against all 19 bounds how the number of round trips may grow.
        const qint64 one = roundTrips(expectedItems().mid(0, 1));
        const qint64 all = roundTrips(expectedItems());
        // The login, the server's version, then per batch of templates the digests and, for
        // the templates the copy would overwrite, their rows (on SQL Server 2000 only rows).
        QVERIFY2(one <= all && all <= 5, qPrintable(QStringLiteral("%1, %2").arg(one).arg(all)));

        // Past one batch's worth: the fixture's templates straddle the boundary, and each
        // keeps its status.
        QList<CopyItem> many;
        // Fills with ids not in the source until kChunk - 9 items are present (19 / 2 is 9).
        // Appending the 19 expected ids then puts 9 of them at the end of the first batch of
        // kChunk and 10 in the second.
        for (int k = 0; many.size() + expectations().size() / 2 < TemplateCompare::kChunk; ++k)
            many << CopyItem{20000 + k, QString()}; // not in the source
        many += expectedItems();
        const qint64 two = roundTrips(many);
        // A second batch may cost at most two more round trips.
        QVERIFY2(two <= all + 2, qPrintable(QStringLiteral("%1, %2").arg(all).arg(two)));
        TemplateCompare compare(s.serverName(), s.password(), kSource, kTarget, many);
        const CompareResult result = compare.run();
        QCOMPARE(result.templates.size(), many.size());
        for (int i = 0; i < expectations().size(); ++i) {
            // The expected templates are the last 19 results, still in their own order.
            const TemplateComparison &c =
                result.templates.at(many.size() - expectations().size() + i);
            QCOMPARE(c.id, expectations().at(i).id);
            QCOMPARE(compareStatusText(c.status), compareStatusText(expectations().at(i).status));
        }
    }

    // Copying what the compare leaves to write makes every copied template the same. (Changes
    // the nvarchar stand-in's target: its compare result was read before.)
    void copyOfTheDifferencesLeavesNothingToWrite()
    {
        // Uses the nvarchar server, whose stored result was read in initTestCase, so editing its
        // target here leaves that result unaffected.
        SimServer &s = sim(1);
        QList<CopyItem> items;
        for (const Expected &e : expectations()) {
            if (e.status != CompareStatus::NotInSource)
                items << CopyItem{e.id, QString()};
        }
        TemplateCompare before(s.serverName(), s.password(), kSource, kTarget, items);
        const CompareResult first = before.run();
        QVERIFY(first.ok);
        // Clears the log so the check below sees only the copy's statements.
        s.clearLog();
        QTemporaryDir store;
        CopyRequest request;
        request.server = s.serverName();
        request.password = s.password();
        request.source = kSource;
        // The ids the compare found identical go with the target so the copy leaves them alone.
        request.targets = {CopyTarget{kTarget, first.identicalIds()}};
        request.items = items;
        request.storeDirectory = store.path();
        QCOMPARE(CopyEngine(request).run().value(0).status, CopyOutcome::Done);
        for (const QString &statement : s.statements()) {
            for (qint32 id : first.identicalIds()) {
                // The $ anchors the id at the end of the statement, so for id 1 a statement ending
                // in vt_id = 10 does not match.
                QVERIFY2(!statement.contains(
                             QRegularExpression(QStringLiteral("(?i)vt_id ?= ?%1$").arg(id))),
                         qPrintable(statement));
            }
        }

        TemplateCompare after(s.serverName(), s.password(), kSource, kTarget, items);
        const CompareResult second = after.run();
        QVERIFY(second.ok);
        // After the copy, every copied template must compare Same; only NotCopied ones may differ.
        for (const TemplateComparison &c : second.templates) {
            QVERIFY2(c.status == CompareStatus::Same || c.status == CompareStatus::NotCopied,
                     qPrintable(QString::number(c.id) + compareStatusText(c.status)));
        }
    }

    // A long compare reports each batch and stops, failing, when cancelled between two.
    void progressAndCancel()
    {
        SimServer &s = sim(0);
        QList<CopyItem> many;
        // kChunk fillers plus the 19 expected ids give n = kChunk + 19, two batches.
        for (int k = 0; k < TemplateCompare::kChunk; ++k)
            many << CopyItem{20000 + k, QString()};
        many += expectedItems();
        QList<QPair<int, int>> reports;
        TemplateCompare whole(s.serverName(), s.password(), kSource, kTarget, many);
        whole.setProgress([&](int done, int total) { reports << qMakePair(done, total); });
        QVERIFY(whole.run().ok);
        const int n = int(many.size());
        // One report before any work, then one after each batch: 0, kChunk, n.
        QCOMPARE(reports, (QList<QPair<int, int>>{{0, n}, {TemplateCompare::kChunk, n}, {n, n}}));

        CancelToken token;
        TemplateCompare cancelled(s.serverName(), s.password(), kSource, kTarget, many);
        cancelled.setCancelToken(&token);
        // Cancels at the first report after a finished batch, so the second batch must not run.
        cancelled.setProgress([&](int done, int) {
            if (done > 0)
                token.cancel();
        });
        const CompareResult result = cancelled.run();
        QVERIFY(!result.ok);
        QCOMPARE(result.error, compareCancelledText());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<QString>("message");
        // A target database that does not exist fails at login.
        QTest::newRow("target missing")
            << "ACCSET_404_2026" << QByteArray("[]") << "Cannot open database";
        QTest::newRow("read fails")
            << kTarget << QByteArray(R"([{"match": "^select .*VoucherFiexdLabel", "action": "error",
                 "number": 229, "message": "The SELECT permission was denied."}])")
            << "SELECT permission";
        // A read that waits past the lock time-out says so as the copy does.
        QTest::newRow("locked by another session")
            << kTarget << QByteArray(R"([{"match": "^select .*VoucherItems ", "action": "error",
                 "number": 1222, "class": 16, "message": "Lock request time out period exceeded."}])")
            << lockedByOthersText();
        // An empty message is contained in any text, so this row only checks that some error is
        // reported.
        QTest::newRow("connection lost")
            << kTarget
            << QByteArray(R"([{"match": "^select .*VoucherItems_Prn", "action": "disconnect"}])")
            << "";
    }

    void failures()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, faults);
        QFETCH(QString, message);
        SimServer &s = sim(0);
        s.setFaults(faults);
        TemplateCompare compare(s.serverName(), s.password(), kSource, target, expectedItems());
        const CompareResult result = compare.run();
        // Faults are cleared before any check, because a failing check returns at once and would
        // leave them active for later tests on this server.
        s.setFaults("[]");
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QVERIFY2(result.error.contains(message), qPrintable(result.error));
        // A failed compare returns no partial results.
        QVERIFY(result.templates.isEmpty());
        // Only a run against the existing target is expected to have set the lock time-out.
        if (target == kTarget)
            QVERIFY(s.statements().contains(QStringLiteral("SET LOCK_TIMEOUT 30000")));
    }

    // The other reads that can wait on another session's lock, the catalogue's refresh and
    // undo's check, give up after the lock time-out with the copy's message (the stand-in's
    // lock fault holds the rows for a minute).
    void otherReadsGiveUpAfterTheLockTimeout_data()
    {
        QTest::addColumn<QString>("read");
        QTest::newRow("catalogue refresh") << "catalogue";
        QTest::newRow("undo check") << "undo";
    }

    void otherReadsGiveUpAfterTheLockTimeout()
    {
        QFETCH(QString, read);
        SimServer &s = sim(0);
        QTemporaryDir store;
        // Stays 0 for the catalogue case, which needs no copy run.
        qint64 runId = 0;
        if (read == QLatin1String("undo")) {
            CopyRequest copy;
            copy.server = s.serverName();
            copy.password = s.password();
            copy.source = kSource;
            copy.targets = {CopyTarget{kTarget, {}}};
            // A copy of the first three items (10, 11, 28) gives undo a run to check.
            copy.items = expectedItems().mid(0, 3);
            copy.storeDirectory = store.path();
            const CopyOutcome outcome = CopyEngine(copy).run().value(0);
            QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));
            runId = outcome.runId;
        }
        // The undo check reads through the session's procedure (the first read spells it out).
        const QByteArray match = read == QLatin1String("catalogue")
                                     ? QByteArray("^select VT_ID,VT_Name")
                                     : QByteArray("^EXEC .vtcopy_|^select p.VT_ID");
        // The fault holds the matched rows locked for 60000 ms, far longer than the time-out set
        // below.
        s.setFaults("[{\"match\": \"" + match + "\", \"action\": \"lock\", \"ms\": 60000}]");
        QElapsedTimer waited;
        waited.start();
        QString error;
        if (read == QLatin1String("catalogue")) {
            DataControl control;
            // One second, which the session must send as SET LOCK_TIMEOUT 1000.
            control.setLockTimeout(1);
            control.setConnection(LoginTarget{s.serverName(), s.password(), kTarget});
            control.setRecordSource(QStringLiteral("select VT_ID,VT_Name FROM VoucherTemplates"));
            QVERIFY(!control.refresh());
            error = control.lastError();
        } else {
            UndoRequest undo;
            undo.server = s.serverName();
            undo.password = s.password();
            undo.runId = runId;
            undo.lockTimeoutSeconds = 1;
            undo.storeDirectory = store.path();
            const UndoCheck check = UndoRun(undo).check();
            QVERIFY(!check.ok);
            error = check.error;
        }
        s.setFaults("[]");
        QVERIFY2(error.contains(lockedByOthersText()), qPrintable(error));
        // Well under the 60000 ms hold, so the read must have given up at its own time-out.
        QVERIFY2(waited.elapsed() < 20000, "it waited for the lock's holder");
        QVERIFY(s.statements().contains(QStringLiteral("SET LOCK_TIMEOUT 1000")));
    }
};

QTEST_GUILESS_MAIN(TestCompare)
#include "test_compare.moc"
