// The backup store over the years: a store of the first format upgraded in place and undone
// from, prune by the retention policy, and a copy whose backups would not fit on the disk.

#include "core/backup/backup_run.h"
#include "core/backup/backup_store.h"
#include "core/copy/copy_engine.h"
#include "core/undo/undo_run.h"
#include "sim_server.h"
#include "template_tables.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace TemplateTables;

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
// The first-format fixture is read from the folder that VTCOPY_TEST_DATA names at build time.
const QString kFormat1Store = QStringLiteral(VTCOPY_TEST_DATA "/backups-format1.sqlite");

// Statements on a store file outside BackupStore, through a connection that is gone on return.
QString onFile(const QString &path, const QStringList &statements, QVariant *first = nullptr)
{
    // The connection gets a name of its own, taken from the argument's address, so that it stays
    // apart from the default connection.
    const QString name = QStringLiteral("raw-%1").arg(quintptr(&path));
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            for (const QString &s : statements) {
                if (!q.exec(s)) {
                    error = s + QStringLiteral(": ") + q.lastError().text();
                    break;
                }
                // When first is given, it receives column 0 of the first row of each statement
                // that returns one, so the last such statement wins.
                if (first && q.next())
                    *first = q.value(0);
            }
        }
        // The inner block ends before removeDatabase, so no QSqlDatabase handle still uses the
        // connection when it is removed.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

QVariant valueOn(const QString &path, const QString &sql)
{
    QVariant v;
    const QString error = onFile(path, {sql}, &v);
    // On failure the error text comes back as the value, so a compare that fails prints it; toInt
    // on such text gives 0.
    return error.isEmpty() ? v : QVariant(error);
}

CopyRequest copyRequest(const SimServer &sim, const QString &store, const QList<qint32> &ids)
{
    CopyRequest r;
    r.server = sim.serverName();
    r.password = sim.password();
    r.source = kSource;
    r.targets = {CopyTarget{kTarget, {}}};
    for (qint32 id : ids)
        r.items << CopyItem{id, QString()};
    r.storeDirectory = store;
    return r;
}

UndoRequest undoRequest(const SimServer &sim, const QString &store, qint64 runId)
{
    UndoRequest r;
    r.server = sim.serverName();
    r.password = sim.password();
    r.runId = runId;
    r.storeDirectory = store;
    return r;
}

// Collects the statements that start with delete, insert, update or begin, in any case, each cut
// to 120 characters. Catching "begin" means an opened transaction counts even if nothing was
// written in it.
QStringList writesIn(const QStringList &statements)
{
    static const QRegularExpression write(QStringLiteral("^\\s*(delete|insert|update|begin)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList writes;
    for (const QString &s : statements)
        if (write.match(s).hasMatch())
            writes << s.left(120);
    return writes;
}

// A run of the prune table: its age, whether it ended, and which earlier run it undid.
struct PastRun {
    double ageDays = 0;
    // This is an index into the same table, which must point to an earlier row, because the test
    // looks it up among the ids already created.
    int undoes = -1; // index of the run it undid, -1 for a copy
    // A run with false here gets no finishRun call, so the store keeps it as never ended.
    bool finished = true;
};

} // namespace

// This registration lets QList<PastRun> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<PastRun>)

class TestBackupStore : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // This runs after every test function, so a fixed free-space figure never carries into the
    // next test.
    void cleanup() { BackupStore::setFreeSpaceProbe(nullptr); }

    void format1StoreUpgradedThenUndone();
    void pruneByPolicy_data();
    void pruneByPolicy();
    void pruneKeepsWhatAnUndoOfTheUndoNeeds();
    void copyRefusedWhenItsBackupsDoNotFit_data();
    void copyRefusedWhenItsBackupsDoNotFit();

  private:
    // One temporary folder serves every test, and each test or data row uses a subfolder named for
    // it.
    QTemporaryDir m_dir;
};

// The fixture was written by the first format's code: a copy of 12, 11, 13 and -3 of this
// fixture with long text on both sides (see tests/core/data). Its server name is the stand-in
// of that day; the copy here points it at today's.
void TestBackupStore::format1StoreUpgradedThenUndone()
{
    // The nvarchar text type and the edge-case data give the backups wide text to hold, so the old
    // format's images are large.
    SimServer sim({QStringList{"--edge-cases", "--text-type", "nvarchar", "--accounts", "2"}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // (max) operands: REPLICATE of a shorter type stops at 8000 bytes.
    QCOMPARE(sim.exec(kSource, "update VoucherTemplates set VT_Memo = replicate(CAST(N'长备注文本' "
                               "AS nvarchar(max)), 2000) where VT_ID = 12"),
             QString());
    // The target's template 11 gets long print settings and NULL columns, so the images in the old
    // store must hold both long text and NULLs.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set varPrintSetting = replicate(CAST(N'打印"
                               "设置x' AS nvarchar(max)), 2000), VT_Name = NULL, VT_Width = NULL "
                               "where VT_ID = 11"),
             QString());
    QCOMPARE(sim.exec(kTarget, "update VoucherItems set CardItemName = NULL, DefaultValue = "
                               "N'默认值' where VT_ID = 12"),
             QString());
    const Tables before = readTables(sim, kTarget);

    const QString dir = m_dir.filePath(QStringLiteral("format1"));
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QLatin1Char('/') + BackupStore::fileName();
    // Write access is set for the owner, so opening the store can upgrade the copied fixture in
    // place.
    QVERIFY(QFile::copy(kFormat1Store, file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    // A user_version of 1 confirms that the fixture is still in the first format before the store
    // touches it.
    QCOMPARE(valueOn(file, "PRAGMA user_version").toInt(), 1);
    // The size of the images is measured before the upgrade, to compare with the size after it
    // below.
    const qint64 plainBytes =
        valueOn(file, "SELECT SUM(LENGTH(before_image)) FROM entries").toLongLong();
    // Every run in the fixture is pointed at this server, so the undo below connects here.
    QCOMPARE(onFile(file, {QStringLiteral("UPDATE runs SET server = '%1'").arg(sim.serverName())}),
             QString());

    // What the run wrote, written again through a store of its own.
    const QString scratch = m_dir.filePath(QStringLiteral("format1-scratch"));
    // This copy brings the target to the state the fixture's run left behind, which the fixture's
    // undo expects. Its own store folder keeps its run out of the fixture's store, which must keep
    // exactly one run.
    const CopyOutcome copy = CopyEngine(copyRequest(sim, scratch, {12, 11, 13, -3})).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    const Tables afterCopy = readTables(sim, kTarget);

    {
        // Opening the store upgrades the file. The checks then read the old run back through the
        // new code: its count, the third entry not existing before the copy, and the second having
        // had one VoucherTemplates row.
        BackupStore store(dir);
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        const QList<RunRecord> runs = store.runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().writtenCount, 4);
        const QList<EntryRecord> entries = store.entries(runs.first().id);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(2).existedBefore, false);
        QCOMPARE(entries.at(1).rowsBefore.value("VoucherTemplates"), 1);
        for (const EntryRecord &e : entries)
            QVERIFY(store.backup(e.runId, e.position) && store.written(e.runId, e.position));
    }
    // Checked after the store has been closed: user_version now holds the current schema version.
    QCOMPARE(valueOn(file, "PRAGMA user_version").toInt(), BackupStore::kSchemaVersion);
    const qint64 packedBytes =
        valueOn(file, "SELECT SUM(LENGTH(before_image)) FROM entries").toLongLong();
    // After the upgrade the images must take less than a third of their old size, for example
    // 300000 plain bytes must become fewer than 100000.
    QVERIFY2(packedBytes * 3 < plainBytes,
             qPrintable(QStringLiteral("%1 -> %2 bytes").arg(plainBytes).arg(packedBytes)));
    QVERIFY(BackupStore::check(dir).ok());

    // The fixture holds run id 1.
    const CopyOutcome undone = UndoRun(undoRequest(sim, dir, 1)).run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    QCOMPARE(undone.copied, 4);
    QString differ = tablesDiffer(readTables(sim, kTarget), before);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // The undo's own backups are in the new format: undoing it gives the copy back.
    const CopyOutcome redone = UndoRun(undoRequest(sim, dir, undone.runId)).run();
    QVERIFY2(redone.status == CopyOutcome::Done, qPrintable(redone.error));
    differ = tablesDiffer(readTables(sim, kTarget), afterCopy);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestBackupStore::pruneByPolicy_data()
{
    QTest::addColumn<QList<PastRun>>("runs");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<int>("keepRuns");
    QTest::addColumn<QList<int>>("removed"); // indexes into runs

    // A run goes only if it is both older than keepDays and outside the newest keepRuns runs. Here
    // all five runs fit under the count of 50, so the three older than 90 days stay.
    QTest::newRow("defaults: fewer than 50 runs, all kept")
        << QList<PastRun>{{400}, {200}, {95}, {10}, {1}} << 90 << 50 << QList<int>{};
    // The count keeps the runs aged 10 and 1 days, and age keeps the one at 80 days; those at 200,
    // 150 and 100 days fail both rules.
    QTest::newRow("older than the days and past the count")
        << QList<PastRun>{{200}, {150}, {100}, {80}, {10}, {1}} << 90 << 2 << QList<int>{0, 1, 2};
    // The count of 2 keeps the runs at 200 and 100 days even though both are past 90 days, so only
    // the run at 300 days goes.
    QTest::newRow("the count keeps old runs")
        << QList<PastRun>{{300}, {200}, {100}} << 90 << 2 << QList<int>{0};
    // The undo aged 10 days stays by age and keeps run 0, which it undid; run 1 at 150 days goes.
    QTest::newRow("an undo kept by age keeps what it undid")
        << QList<PastRun>{{200}, {150}, {10, 0}} << 90 << 1 << QList<int>{1};
    // With a count of 0, only the undo aged 5 days stays by age, but it keeps run 1, which in turn
    // keeps run 0. Run 3 is 1 day old.
    QTest::newRow("a chain of undos: the newest keeps them all")
        << QList<PastRun>{{300}, {200, 0}, {5, 1}, {1}} << 90 << 0 << QList<int>{};
    // Only the newest run fits the count of 1. Runs 0 and 1 are both past 90 days, and run 1 is
    // not kept by any undo, so both go.
    QTest::newRow("an undo that goes takes nothing with it")
        << QList<PastRun>{{300}, {200, 0}, {1}} << 90 << 1 << QList<int>{0, 1};
    // The count of 1 keeps only run 3. Runs 0, 1 and 2 are all past 90 days, so all three go.
    QTest::newRow("an undo of a later run keeps nothing earlier")
        << QList<PastRun>{{300}, {200}, {100, 1}, {1}} << 90 << 1 << QList<int>{0, 1, 2};
    // With both limits at 0, the two finished runs go, while the unfinished run started 0.1 days
    // ago stays.
    QTest::newRow("a run under way today is never removed")
        << QList<PastRun>{{3}, {0.5}, {0.1, -1, false}} << 0 << 0 << QList<int>{0, 1};
    // An unfinished run 120 days old is removed like a finished one.
    QTest::newRow("a run that never ended, long ago")
        << QList<PastRun>{{120, -1, false}, {1}} << 90 << 1 << QList<int>{0};
}

// Runs written through the store, dated back; each holds one template's backup.
void TestBackupStore::pruneByPolicy()
{
    QFETCH(QList<PastRun>, runs);
    QFETCH(int, keepDays);
    QFETCH(int, keepRuns);
    QFETCH(QList<int>, removed);
    // Each data row gets its own store folder, named by its tag.
    const QString dir = m_dir.filePath(QStringLiteral("prune-%1").arg(QTest::currentDataTag()));
    // This one instant both dates the runs and is passed to prunePlan, so ages come out exact; an
    // age of 0.5 is 43200 seconds back.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<qint64> ids;
    {
        BackupStore store(dir);
        QVERIFY(store.open());
        // Bytes that do not compress: each backup takes a few pages of the file.
        QByteArray noise(20000, Qt::Uninitialized);
        // The xorshift steps start from a fixed value, so every run writes the same bytes.
        quint32 x = 2463534242u;
        for (char &c : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        TemplateImage image;
        image.tables << TableImage{
            QStringLiteral("VoucherTemplates"), {QVariantList{12, noise}}, {QByteArray(20, 'h')}};
        for (const PastRun &past : runs) {
            RunRecord r;
            r.started = now.addSecs(-qint64(past.ageDays * 86400));
            r.kind = past.undoes >= 0 ? QStringLiteral("undo") : QStringLiteral("copy");
            // Indexes refer to ids created earlier in this loop, so an undo row gets the real id
            // of the run it undid.
            r.undoOf = past.undoes >= 0 ? ids.at(past.undoes) : 0;
            EntryRecord entry;
            entry.id = 12;
            // Each run records one entry, template 12, and gets a positive id from the store.
            const qint64 id = store.beginRun(r, {entry});
            QVERIFY(id > 0);
            QVERIFY(store.saveBackups(id, {BackupStore::Backup{0, 0, image, image}}));
            if (past.finished)
                QVERIFY(store.finishRun(id, QStringLiteral("done"), QString(), 1));
            // Ids are kept in creation order, so the row indexes map onto them.
            ids << id;
        }
    }
    // The store is reopened after the writing store has closed, so the plan is made from what is
    // on disk.
    BackupStore store(dir);
    QVERIFY(store.open());
    const RetentionPolicy policy{keepDays, keepRuns};
    const PrunePlan plan = store.prunePlan(policy, now);
    QVERIFY(plan.error.isEmpty());
    QList<qint64> expected;
    for (int i : removed)
        expected << ids.at(i);
    QList<qint64> planned;
    for (const RunRecord &r : plan.runs)
        planned << r.id;
    // The plan's runs must match the expected removed runs in order as well as in ids.
    QCOMPARE(planned, expected);
    // Each run holds exactly one backup, so the plan's backup count must equal the number of runs
    // removed.
    QCOMPARE(plan.backups, removed.size());
    QVERIFY(prunePlanText(plan, policy).contains(QString::number(removed.size())));

    qint64 freed = -1;
    QVERIFY2(store.prune(plan, &freed), qPrintable(store.errorString()));
    QList<qint64> left;
    for (const RunRecord &r : store.runs())
        left.prepend(r.id);
    QList<qint64> kept = ids;
    for (qint64 id : expected)
        kept.removeOne(id);
    QCOMPARE(left, kept);
    for (qint64 id : expected)
        QCOMPARE(store.entries(id).size(), 0);
    for (qint64 id : kept)
        QVERIFY(store.backup(id, 0));
    // What goes is what the file gives up.
    QVERIFY2(removed.isEmpty() ? freed == 0 : freed > 0, qPrintable(QString::number(freed)));
    QVERIFY(BackupStore::check(dir).ok());
}

// A copy undone, and that undo kept by its age: the copy stays with it, so both the undo of
// the undo and the copy's own undo still give back exactly what they should. An older copy
// of another template goes.
void TestBackupStore::pruneKeepsWhatAnUndoOfTheUndoNeeds()
{
    SimServer sim({QStringList{"--edge-cases", "--accounts", "2"}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString dir = m_dir.filePath(QStringLiteral("undo-chain"));
    // The copy of template -3 is the older run, the one the prune should remove.
    const CopyOutcome other = CopyEngine(copyRequest(sim, dir, {-3})).run().value(0);
    QVERIFY2(other.status == CopyOutcome::Done, qPrintable(other.error));
    const Tables withOther = readTables(sim, kTarget);
    const CopyOutcome copy = CopyEngine(copyRequest(sim, dir, {12, 11, 13})).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    const Tables afterCopy = readTables(sim, kTarget);
    const CopyOutcome undo = UndoRun(undoRequest(sim, dir, copy.runId)).run();
    QVERIFY2(undo.status == CopyOutcome::Done, qPrintable(undo.error));
    QCOMPARE(readTables(sim, kTarget), withOther);

    const QString file = dir + QLatin1Char('/') + BackupStore::fileName();
    // Backdates a run by rewriting its start time as an ISO UTC text with milliseconds, set the
    // given number of days before now.
    const auto age = [](qint64 id, int days) {
        return QStringLiteral("UPDATE runs SET started = '%1' WHERE id = %2")
            .arg(QDateTime::currentDateTimeUtc().addDays(-days).toString(Qt::ISODateWithMs))
            .arg(id);
    };
    // These ages make the other copy 300 days old, the copy 200 days old and the undo 10 days old.
    QCOMPARE(onFile(file, {age(other.runId, 300), age(copy.runId, 200), age(undo.runId, 10)}),
             QString());
    {
        BackupStore store(dir);
        QVERIFY(store.open());
        // With keepDays 90 and keepRuns 0, only the undo stays by age, and it keeps the copy it
        // undid, so the plan holds just the other copy.
        const PrunePlan plan = store.prunePlan(RetentionPolicy{90, 0});
        QCOMPARE(plan.runs.size(), 1);
        QCOMPARE(plan.runs.first().id, other.runId);
        QVERIFY(store.prune(plan));
    }

    // This needs the undo's own backups.
    const CopyOutcome redo = UndoRun(undoRequest(sim, dir, undo.runId)).run();
    QVERIFY2(redo.status == CopyOutcome::Done, qPrintable(redo.error));
    QString differ = tablesDiffer(readTables(sim, kTarget), afterCopy);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // The copy's backups survived the prune, so the copy can be undone again.
    const CopyOutcome again = UndoRun(undoRequest(sim, dir, copy.runId)).run();
    QVERIFY2(again.status == CopyOutcome::Done, qPrintable(again.error));
    differ = tablesDiffer(readTables(sim, kTarget), withOther);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // The pruned run is gone for good: its undo is refused and changes nothing.
    const CopyOutcome gone = UndoRun(undoRequest(sim, dir, other.runId)).run();
    // The pruned run's undo must come back Refused and leave the target as it was.
    QCOMPARE(gone.status, CopyOutcome::Refused);
    QCOMPARE(readTables(sim, kTarget), withOther);
}

void TestBackupStore::copyRefusedWhenItsBackupsDoNotFit_data()
{
    QTest::addColumn<bool>("belowHeadRoom");
    QTest::addColumn<bool>("serverAsked");
    // Less than the head room: refused before the server is asked anything.
    QTest::newRow("disk all but full") << true << false;
    // The head room fits, the rows the backups read do not: refused after a read that
    // writes nothing.
    QTest::newRow("room for the head room only") << false << true;
}

void TestBackupStore::copyRefusedWhenItsBackupsDoNotFit()
{
    QFETCH(bool, belowHeadRoom);
    QFETCH(bool, serverAsked);
    SimServer sim({QStringList{"--edge-cases", "--accounts", "2"}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString dir = m_dir.filePath(QStringLiteral("full-%1").arg(belowHeadRoom));
    const QList<qint32> ids{12, 11, 13, -3, 5005};
    // headRoom is the bound BackupRun gives for the five templates with its first two arguments
    // zero.
    const qint64 headRoom = BackupRun::backupBound(0, 0, ids.size());
    // The free space is either 1 MiB, which is below the head room, or one byte more than the head
    // room.
    const qint64 free = belowHeadRoom ? 1024 * 1024 : headRoom + 1;
    // The probe reports the same free figure for any path, in place of the real disk.
    BackupStore::setFreeSpaceProbe([free](const QString &) { return free; });
    const Tables before = readTables(sim, kTarget);
    // The log is cleared and the login count saved, so the checks below see only what this copy
    // did.
    sim.clearLog();
    const int logins = sim.loginCount();

    const CopyOutcome outcome = CopyEngine(copyRequest(sim, dir, ids)).run().value(0);
    QCOMPARE(outcome.status, CopyOutcome::Refused);
    // The error must contain its fixed phrases and the free figure as byteSizeText formats it.
    QVERIFY2(outcome.error.contains(QStringLiteral("磁盘空间不足")) &&
                 outcome.error.contains(byteSizeText(free)) &&
                 outcome.error.contains(QStringLiteral("未作任何改动")),
             qPrintable(outcome.error));
    // How much is needed, in figures.
    QVERIFY2(outcome.error.contains(QRegularExpression(QStringLiteral("需要约 [0-9.]+ (MB|KB)"))),
             qPrintable(outcome.error));
    // Only the second data row reaches the server, to read the rows it would back up.
    QCOMPARE(sim.loginCount() > logins, serverAsked);
    // No write and no begin may reach the server in either case.
    QCOMPARE(writesIn(sim.statements()), QStringList());
    QCOMPARE(readTables(sim, kTarget), before);
    BackupStore store(dir);
    QVERIFY(store.open());
    // A refused copy records no run in the store.
    QCOMPARE(store.runs().size(), 0);

    // With room the same copy goes through.
    BackupStore::setFreeSpaceProbe(nullptr);
    const CopyOutcome done = CopyEngine(copyRequest(sim, dir, ids)).run().value(0);
    QVERIFY2(done.status == CopyOutcome::Done, qPrintable(done.error));
}

QTEST_GUILESS_MAIN(TestBackupStore)
#include "test_backup_store.moc"
