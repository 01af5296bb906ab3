/*
 * Checks the worker that runs a job on a thread of its own. run returns only after the job has
 * ended and its progress and finished signals have been delivered in the caller's thread, and it
 * keeps the caller's event loop turning meanwhile, which is how the cancel timer fires during it.
 * start refuses a second job while one runs, and cancel reaches a database statement through the
 * cancel token the job attaches its connection to. One simulated server, started in initTestCase,
 * serves every connection.
 */
#include "core/data/connection.h"
#include "core/data/worker.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace
{
const QString kTarget = QStringLiteral("ACCSET_002_2026");
} // namespace

// The worker that keeps runs off the windows' thread, and Ctrl+C for the command line.
class TestWorker : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void runsTheJobElsewhereAndReportsInTheOwnersThread();
    void cancelReachesTheStatementUnderWay_data();
    void cancelReachesTheStatementUnderWay();

  private:
    SimServer sim;
};

void TestWorker::initTestCase()
{
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
}

void TestWorker::runsTheJobElsewhereAndReportsInTheOwnersThread()
{
    Worker worker;
    QList<QThread *> reportedIn;
    QList<int> done;
    bool finished = false;
    // QCOMPARE inside the lambda records a failure and returns from the lambda only.
    connect(&worker, &Worker::progress, this, [&](int d, int total, const QString &text) {
        reportedIn << QThread::currentThread();
        done << d;
        QCOMPARE(total, 3);
        QCOMPARE(text, QStringLiteral("第 %1 步").arg(d));
    });
    connect(&worker, &Worker::finished, this, [&] { finished = true; });
    QThread *jobThread = nullptr;
    worker.run([&](Worker::Context &context) {
        jobThread = QThread::currentThread();
        for (int i = 0; i < 3; ++i)
            context.report(i, 3, QStringLiteral("第 %1 步").arg(i));
    });
    // Once run returns, finished has arrived and all three reports have come in order, each in the
    // test's thread.
    QVERIFY(finished);
    QVERIFY(!worker.isRunning());
    QVERIFY(jobThread && jobThread != QThread::currentThread());
    QCOMPARE(done, (QList<int>{0, 1, 2}));
    QCOMPARE(reportedIn, QList<QThread *>(3, QThread::currentThread()));
    // One job at a time.
    QVERIFY(worker.start([](Worker::Context &) { QThread::msleep(300); }));
    QVERIFY(!worker.start([](Worker::Context &) {}));
    QVERIFY(worker.wait(5000));
    QTRY_VERIFY(!worker.isRunning());
}

void TestWorker::cancelReachesTheStatementUnderWay_data()
{
    QTest::addColumn<int>("cancelAfterMs"); // after the job has started
    // Right away: before the job has attached its connection, which refuses the batch then.
    QTest::newRow("before the connection is attached") << 0;
    QTest::newRow("while the server waits") << 800;
}

void TestWorker::cancelReachesTheStatementUnderWay()
{
    QFETCH(int, cancelAfterMs);
    Worker worker;
    BatchResult result;
    bool opened = false;
    QElapsedTimer clock;
    qint64 cancelledAt = -1;
    // The timer fires from the event loop that run turns while the job is busy, and cancelledAt
    // records the moment on the same clock.
    QTimer::singleShot(cancelAfterMs, &worker, [&] {
        cancelledAt = clock.elapsed();
        worker.cancel();
    });
    clock.start();
    worker.run([&](Worker::Context &context) {
        Connection connection;
        opened = connection.open(LoginTarget{sim.serverName(), sim.password(), kTarget});
        // Attaching lets a cancel interrupt the statement on this connection; it is detached
        // before the connection goes out of scope.
        context.cancelToken().attach(&connection);
        result = connection.execute("waitfor delay '00:01:00'");
        context.cancelToken().attach(nullptr);
    });
    QVERIFY(opened);
    QVERIFY(result.cancelled);
    // The statement would wait a minute; in both rows it must come back cancelled within 2 s of
    // the cancel.
    QVERIFY2(clock.elapsed() - cancelledAt < 2000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
