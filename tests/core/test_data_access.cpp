/*
 * Exercises Connection against a server started by SimServer. The tests cover logins with awkward
 * passwords and server-name forms, failed and stalled logins, long Chinese text, errors inside a
 * batch, cancelling a batch from another thread and reading the server version. Each test starts
 * its own server, configured through constructor arguments or setFaults. Results are checked
 * through the Connection and also through sim.query, sim.statements, sim.stats and sim.roundTrips.
 * Two tests need no server at all: one works on a RecordSet filled by hand, the other on
 * ServerVersion values parsed from driver text.
 */
#include "core/data/connection.h"
#include "sim_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QThread>

namespace
{
// A template name of exactly 30 characters; the text-reading test also takes its first 20 and 25
// characters as shorter values.
const QString kName5012 =
    QStringLiteral("销售订单显示模版含税价格与折扣明细及备注栏目适用于全部门店。");
}

class TestDataAccess : public QObject
{
    Q_OBJECT
  private slots:
    void passwordWithOdbcSpecialCharactersLogsIn();
    void serverNameFormsReachTheServer();
    void wrongPasswordAndUnreachableServerFail();
    void silentServerTimesOut();
    void chineseTextReadsWhole_data();
    void chineseTextReadsWhole();
    void laterStatementErrorsOfABatchAreReported();
    void cancelInterruptsTheBatchUnderWay_data();
    void cancelInterruptsTheBatchUnderWay();
    void recordSetMovement();
    void versionAndTextSizeComeWithoutRoundTrips_data();
    void versionAndTextSizeComeWithoutRoundTrips();
    void versionsOlderThan2000AreRefused_data();
    void versionsOlderThan2000AreRefused();
};

// The password opens with a blank, holds ';', '=', '{' and '}' and ends with ';', all characters
// with meaning in an ODBC connection string, so a successful login shows the whole text reached
// the server as one value. The query keeps only databases whose names are 15 characters long,
// which yields the three account sets and one more.
void TestDataAccess::passwordWithOdbcSpecialCharactersLogsIn()
{
    const QString password = QStringLiteral(" p;w}d={x} ;");
    SimServer sim({{"--sa-password", password}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY2(connection.open(LoginTarget{sim.serverName(), password, "master"}),
             qPrintable(connection.lastError()));
    const BatchResult result =
        connection.execute("select name from sysdatabases where len(name)=15");
    QVERIFY2(result.ok(), qPrintable(result.error));
    QStringList names;
    for (const auto &row : result.resultSets.value(0).rows)
        names << row.value(0).toString();
    names.sort();
    QCOMPARE(names, QStringList({"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026",
                                 "ReportServerTmp"}));
    // The same password cannot reach another database through an injected key.
    Connection other;
    QVERIFY(!other.open(LoginTarget{sim.serverName(), "x;PWD=" + password, "master"}));
}

// serverName() has the form host,port. The port after the comma is reused with the IP address, a
// tcp: prefix, localhost, (local), '.' and a form with blanks around both parts. Each form must
// open ACCSET_001_2026, which db_name() then confirms.
void TestDataAccess::serverNameFormsReachTheServer()
{
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString port = sim.serverName().section(QLatin1Char(','), 1);
    for (const char *form : {"127.0.0.1,%1", "tcp:127.0.0.1,%1", "localhost,%1", "(local),%1",
                             ".,%1", " 127.0.0.1 , %1 "}) {
        const QString server = QString(form).arg(port);
        Connection connection;
        QVERIFY2(connection.open(LoginTarget{server, sim.password(), "ACCSET_001_2026"}),
                 qPrintable(server + ": " + connection.lastError()));
        const BatchResult result = connection.execute("select db_name()");
        QCOMPARE(result.resultSets.value(0).value(0, 0).toString(),
                 QStringLiteral("ACCSET_001_2026"));
    }
}

// A wrong password must leave the connection closed, with an error that contains 'Login failed'.
void TestDataAccess::wrongPasswordAndUnreachableServerFail()
{
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY(!connection.open(LoginTarget{sim.serverName(), "wrong", "master"}));
    QVERIFY2(connection.lastError().contains("Login failed"), qPrintable(connection.lastError()));
    QVERIFY(!connection.isOpen());

    // A port nobody listens on.
    QTcpServer probe;
    // Listening on a free port and closing it again yields a port with nothing behind it. The
    // failed open must set an error, and execute on the unopened connection must report failure.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QVERIFY(!connection.open(LoginTarget{QStringLiteral("127.0.0.1,%1").arg(port), "x", "master"}));
    QVERIFY(!connection.lastError().isEmpty());
    const BatchResult result = connection.execute("select 1");
    QVERIFY(!result.ok());
}

void TestDataAccess::silentServerTimesOut()
{
    // A server that never answers the login: the attempt gives up instead of waiting for it.
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // The fault matches the login step and holds its answer back for 60000 ms.
    sim.setFaults(R"([{"on": "login", "action": "delay", "ms": 60000}])");
    Connection connection;
    QVERIFY(!connection.open(LoginTarget{sim.serverName(), sim.password(), "master"}));
    QVERIFY(!connection.lastError().isEmpty());
}

void TestDataAccess::chineseTextReadsWhole_data()
{
    QTest::addColumn<QString>("textType");
    QTest::newRow("varchar") << "varchar";
    QTest::newRow("nvarchar") << "nvarchar";
}

// Runs once with the server holding text as varchar and once as nvarchar. With --edge-cases all
// three queried templates exist, and ordering by VT_ID returns -32768, then 5012, then 100000. The
// 30-character name of 5012 must come back with all 30 characters.
void TestDataAccess::chineseTextReadsWhole()
{
    QFETCH(QString, textType);
    SimServer sim({{"--edge-cases", "--text-type", textType}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY(connection.open(LoginTarget{sim.serverName(), sim.password(), "ACCSET_001_2026"}));
    const BatchResult result = connection.execute(
        "select VT_ID, VT_Name, VT_Memo from VoucherTemplates where VT_ID in (5012, 100000, "
        "-32768) order by VT_ID");
    QVERIFY2(result.ok(), qPrintable(result.error));
    const RecordSet &set = result.resultSets.value(0);
    QCOMPARE(set.recordCount(), 3);
    QCOMPARE(set.value(0, 0).toInt(), -32768);
    QCOMPARE(set.value(1, 0).toInt(), 5012);
    QCOMPARE(set.value(1, 1).toString(), kName5012);
    QCOMPARE(set.value(1, 1).toString().size(), 30);
    QCOMPARE(set.value(2, 0).toInt(), 100000);
    QCOMPARE(set.value(2, 1).toString(), QStringLiteral("十万号模版"));

    // 20, 25 and 30 Chinese characters in a 60-byte column, longer than a read buffer too (a
    // (max) operand: REPLICATE of a shorter type stops at 8000 bytes).
    const QString twenty = kName5012.left(20);
    const QString twentyFive = kName5012.left(25);
    const BatchResult lengths = connection.execute(
        "select cast(N'" + twenty + "' as " + textType + "(60)), cast(N'" + twentyFive + "' as " +
        textType + "(60)), replicate(cast(N'汉' as nvarchar(max)), 5000)");
    QVERIFY2(lengths.ok(), qPrintable(lengths.error));
    QCOMPARE(lengths.resultSets.value(0).value(0, 0).toString(), twenty);
    QCOMPARE(lengths.resultSets.value(0).value(0, 1).toString(), twentyFive);
    // 5000 copies of one character take 10000 bytes as UTF-16, and all 5000 must arrive.
    QCOMPARE(lengths.resultSets.value(0).value(0, 2).toString(), QString(5000, QChar(0x6C49)));
}

// Runs a batch whose second statement raises a severity-16 error. The error text is that message
// alone, and both selects' result sets are kept, so the third statement still ran.
void TestDataAccess::laterStatementErrorsOfABatchAreReported()
{
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    Connection connection;
    QVERIFY(connection.open(LoginTarget{sim.serverName(), sim.password(), "ACCSET_001_2026"}));
    BatchResult result =
        connection.execute("select 1 as a; raiserror('second failed', 16, 1); select 3 as c");
    QCOMPARE(result.error, QStringLiteral("second failed"));
    QCOMPARE(result.resultSets.size(), 2);

    // The delete matches no rows and succeeds, so the error reported is the one from the later
    // select on a missing table.
    result = connection.execute("delete from VoucherItems where VT_ID = -99999; select * from "
                                "NoSuchTable");
    QCOMPARE(result.error, QStringLiteral("Invalid object name 'NoSuchTable'."));

    // The connection stays usable after a failed batch.
    result = connection.execute("select count(*) from VoucherTemplates");
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(result.resultSets.value(0).value(0, 0).toInt() > 0);

    // The fault drops the connection when a batch starting with 'select 42' arrives, so execute
    // must return a failure.
    sim.setFaults(R"([{"match": "^select 42", "action": "disconnect"}])");
    result = connection.execute("select 42");
    QVERIFY(!result.ok());
}

// The rows differ in what holds the batch up on the server when the cancel comes. The first three
// use a WAITFOR with XACT_ABORT off, a statement delayed by a fault with XACT_ABORT on, and a
// statement waiting on a lock; the fourth cancels before the batch is sent. Each batch first opens
// a transaction and deletes the items of template 10.
void TestDataAccess::cancelInterruptsTheBatchUnderWay_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<QString>("batch");
    QTest::addColumn<bool>("underWay"); // false: cancelled before the batch was sent
    const QString deleteItems = "begin tran; delete from VoucherItems where VT_ID = 10; ";
    QTest::newRow("WAITFOR, transaction left open by the attention")
        << QByteArray("[]")
        << "set xact_abort off; " + deleteItems + "waitfor delay '00:01:00'; commit" << true;
    QTest::newRow("delayed statement, XACT_ABORT")
        << QByteArray(R"([{"match": "^select 9", "action": "delay", "ms": 60000}])")
        << "set xact_abort on; " + deleteItems + "select 9; commit" << true;
    QTest::newRow("statement waiting for a lock")
        << QByteArray(R"([{"match": "^select 9", "action": "lock", "ms": 60000}])")
        << "set xact_abort off; " + deleteItems + "select 9; commit" << true;
    QTest::newRow("cancelled before it is sent")
        << QByteArray("[]") << deleteItems + "commit" << false;
}

// The batch runs in a thread of its own, as a copy run does; cancel() comes from this one.
void TestDataAccess::cancelInterruptsTheBatchUnderWay()
{
    QFETCH(QByteArray, faults);
    QFETCH(QString, batch);
    QFETCH(bool, underWay);
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString db = "ACCSET_002_2026";
    const QString countItems = "select count(*) from VoucherItems where VT_ID = 10";
    const int items = sim.query(db, countItems).value(0).value(0).toInt();
    QVERIFY(items > 0);
    sim.setFaults(faults);
    // The item count and the attention counter are read beforehand. That way the test can check
    // afterwards that the deletes were undone and how many attentions arrived.
    const qint64 attentions = sim.stats().value("attentions").toInteger();
    sim.clearLog();

    Connection connection;
    // For the last row, cancel comes before open. The test expects it to persist until
    // clearCancel, so execute returns cancelled without sending the batch.
    if (!underWay)
        connection.cancel();
    BatchResult result, after;
    bool opened = false;
    // The thread opens the connection, runs the batch, clears the cancel so the follow-up query
    // can run, reads @@trancount and closes. This thread reads result, after and opened only after
    // wait() returns, which orders those reads after the thread's writes.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        opened = connection.open(LoginTarget{sim.serverName(), sim.password(), db});
        result = connection.execute(batch);
        connection.clearCancel();
        after = connection.execute("select @@trancount");
        connection.close();
    }));
    thread->start();
    QElapsedTimer sinceCancel;
    if (underWay) {
        // Waiting until the delete shows in the log, plus 300 ms more, lets the batch reach its
        // hold-up before cancel() is called from this thread.
        QTRY_VERIFY_WITH_TIMEOUT(sim.statements().join('\n').contains("delete from VoucherItems"),
                                 10000);
        QThread::msleep(300);
        sinceCancel.start();
        connection.cancel();
    } else {
        sinceCancel.start();
    }
    QVERIFY(thread->wait(10000));
    QVERIFY(opened);
    // The batch must end within 2 seconds of the cancel, long before any 60-second hold-up would
    // run out.
    QVERIFY2(sinceCancel.elapsed() < 2000, qPrintable(QString::number(sinceCancel.elapsed())));
    QVERIFY(result.cancelled);
    QVERIFY(!result.ok());
    // The deletes are rolled back and the connection serves the next batch.
    QCOMPARE(sim.query(db, countItems).value(0).value(0).toInt(), items);
    QVERIFY2(after.ok(), qPrintable(after.error));
    // A @@trancount of 0 shows that no transaction stayed open after the cancel, including in the
    // WAITFOR row with XACT_ABORT off.
    QCOMPARE(after.resultSets.value(0).fields(0).toInt(), 0);
    // A batch under way produces exactly one attention. A cancel before sending produces none, and
    // then the delete never appears in the log.
    QCOMPARE(sim.stats().value("attentions").toInteger(), attentions + (underWay ? 1 : 0));
    if (!underWay)
        QVERIFY(!sim.statements().join('\n').contains("delete from VoucherItems"));
}

// With no rows the set is at its end and fields returns an invalid QVariant, and fieldIndex
// matches names regardless of case. fields reads the current row. Moving past the last row stops
// at index 2, the row count, and moveFirst returns to row 0.
void TestDataAccess::recordSetMovement()
{
    RecordSet set;
    set.fieldNames = {"VT_ID", "VT_Name"};
    QVERIFY(set.isEof());
    QVERIFY(!set.fields(0).isValid());
    set.rows = {{1, "a"}, {2, "b"}};
    QCOMPARE(set.fieldIndex("vt_name"), 1);
    QCOMPARE(set.fields(1).toString(), QStringLiteral("a"));
    set.moveNext();
    set.moveNext();
    QVERIFY(set.isEof());
    set.moveNext();
    QCOMPARE(set.currentRow(), 2);
    set.moveFirst();
    QCOMPARE(set.fields(0).toInt(), 1);
}

// Maps each server profile to the major version the login must report: 2000 is 8, 2005 is 9, 2008
// R2 is 10 and 2019 is 15.
void TestDataAccess::versionAndTextSizeComeWithoutRoundTrips_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("major");
    QTest::newRow("2000") << "2000" << 8;
    QTest::newRow("2005") << "2005" << 9;
    QTest::newRow("2008 R2") << "2008r2" << 10;
    QTest::newRow("2019") << "2019" << 15;
}

// The login answer names the version; the first batch raises the text size in itself: one
// login and one batch, and a long value comes whole although sessions start at 4096 bytes.
void TestDataAccess::versionAndTextSizeComeWithoutRoundTrips()
{
    QFETCH(QString, profile);
    QFETCH(int, major);
    SimServer::Options options;
    options.serverArgs = {"--profile", profile, "--textsize", "4096"};
    SimServer sim(options);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Round trips are counted from after start, so the login, the batch and any set-up requests
    // must fit within three.
    const qint64 before = sim.roundTrips();
    Connection connection;
    QVERIFY2(connection.open({sim.serverName(), sim.password(), "ACCSET_001_2026"}),
             qPrintable(connection.lastError()));
    QCOMPARE(connection.version().major(), major);
    QVERIFY(connection.version().isSupported());
    const BatchResult result = connection.execute(
        "select @@TEXTSIZE, datalength(VT_Memo), VT_Memo from VoucherTemplates where VT_ID = 12");
    QVERIFY2(result.ok(), qPrintable(result.error));
    const QVector<QVariant> row = result.resultSets.value(0).rows.value(0);
    // 2147483647 is the largest 32-bit int, the text size in effect for this batch although the
    // session started at 4096. A memo cut at 4096 bytes would fall below its datalength once
    // converted to UTF-8.
    QCOMPARE(row.value(0).toLongLong(), 2147483647LL);
    QVERIFY(row.value(1).toLongLong() > 0);
    QCOMPARE(qint64(row.value(2).toString().toUtf8().size()) >= row.value(1).toLongLong(), true);
    // The driver's own set-up may add requests; ours are the login and the one batch.
    const QStringList statements = sim.statements();
    QCOMPARE(statements.filter("VoucherTemplates").size(), 1);
    QVERIFY(sim.roundTrips() - before <= 3);
}

void TestDataAccess::versionsOlderThan2000AreRefused_data()
{
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QString>("named");
    // Driver texts have the form major.minor.build. Majors 6 and 7 are refused and 8 onwards are
    // supported, and 10.50 is named 2008 R2.
    QTest::newRow("6.5") << "06.50.0416" << false << "SQL Server 6.5";
    QTest::newRow("7.0 SP4") << "07.00.1063" << false << "SQL Server 7.0";
    QTest::newRow("2000 SP4") << "08.00.2039" << true << "SQL Server 2000";
    QTest::newRow("2005 SP4") << "09.00.5000" << true << "SQL Server 2005";
    QTest::newRow("2008 R2") << "10.50.6000" << true << "SQL Server 2008 R2";
    QTest::newRow("2019") << "15.00.2000" << true << "SQL Server 2019";
}

// The driver's SQL_DBMS_VER text: 7.0 and older are refused with a message naming the
// version found (the stand-in plays 2000 and later only).
void TestDataAccess::versionsOlderThan2000AreRefused()
{
    QFETCH(QString, driverText);
    QFETCH(bool, supported);
    QFETCH(QString, named);
    // For every row, the refusal text must name both the product and the raw version text. An
    // empty driver text gives a version that is not known.
    const ServerVersion version = ServerVersion::fromDriverText(driverText);
    QVERIFY(version.isKnown());
    QCOMPARE(version.isSupported(), supported);
    QCOMPARE(version.productName(), named);
    const QString text = unsupportedServerText(version);
    QVERIFY2(text.contains(named) && text.contains(version.text()), qPrintable(text));
    QVERIFY(!ServerVersion::fromDriverText(QString()).isKnown());
}

QTEST_GUILESS_MAIN(TestDataAccess)
#include "test_data_access.moc"
