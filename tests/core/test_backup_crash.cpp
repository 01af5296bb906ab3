/*
 * Checks that a copy killed at any instant leaves every template either untouched or fully copied,
 * with a backup for each copied one. A simulated server holds 230 templates, and a child process
 * runs the first 200 of them through a copy into one store folder that every round shares. Round 0
 * runs to the end to measure how long a full run takes. Each later round kills the child at a
 * random instant within that time, checks the target tables and the store's newest run, and then
 * undoes that run. Because every round ends with an undo, the next round starts from the state
 * before.
 */
#include "core/backup/backup_store.h"
#include "core/undo/undo_run.h"
#include "sim_server.h"
#include "template_tables.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace TemplateTables;

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
constexpr int kTemplates = 200;
constexpr int kKills = 30;

} // namespace

// The copy killed (SIGKILL) at random instants of a 200-template run: every template is as
// it was or fully copied, each fully copied one has its backup, and undo gives back the
// state before the run.
class TestBackupCrash : public QObject
{
    Q_OBJECT
  private slots:
    void killedAtRandomInstants();
};

void TestBackupCrash::killedAtRandomInstants()
{
    // Account sets overlap but differ: the source gets a few more than the copy takes.
    SimServer sim({QStringList{"--accounts", "2", "--templates", QString::number(kTemplates + 30),
                               "--items", "2"},
                   0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("store"));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    QList<qint32> ids;
    QStringList idTexts;
    for (const QVariantList &row : source.value("VoucherTemplates")) {
        if (ids.size() == kTemplates)
            break;
        ids << row.value(0).toInt();
        idTexts << row.value(0).toString();
    }
    QCOMPARE(ids.size(), kTemplates);
    const Tables after = copied(before, source, ids);
    QList<qint32> differing;
    for (qint32 id : ids)
        if (!sameTemplate(before, after, id))
            differing << id;
    // Unless more than half of the copied templates differ from the target, a half-written
    // template could look the same as one that was untouched or fully copied, and the checks below
    // would prove little.
    QVERIFY(differing.size() > kTemplates / 2);

    // The seed is logged so that the kill instants behind a failing run can be traced.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    qint64 fullRunMs = 0;
    int killedMidway = 0;
    for (int round = 0; round <= kKills; ++round) {
        QProcess child;
        child.setProgram(QStringLiteral(BACKUP_CRASH_CHILD));
        child.setArguments({sim.serverName(), sim.password(), kSource, kTarget, store,
                            idTexts.join(QLatin1Char(','))});
        QElapsedTimer timer;
        timer.start();
        child.start();
        QVERIFY(child.waitForStarted());
        // Round 0 runs to the end and measures the run; the others are killed within it.
        if (round == 0) {
            QVERIFY(child.waitForFinished(300000));
            fullRunMs = timer.elapsed();
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
        } else {
            // A kill time is drawn from 0 up to, but not including, the measured full run, so with
            // fullRunMs = 8000 the kill comes 0–7999 ms after start; qMax keeps the bound at least
            // 1 when the run took 0 ms.
            const int at = int(random.bounded(qMax<qint64>(fullRunMs, 1)));
            // A false return from waitForFinished means the wait timed out; the state check leaves
            // out a child that ended just as the wait ran out, which is counted like one that
            // finished on its own.
            if (!child.waitForFinished(at) && child.state() != QProcess::NotRunning) {
                child.kill();
                ++killedMidway;
                // The killed child is waited for, so it is gone before the server and the store
                // are read.
                QVERIFY(child.waitForFinished(30000));
            } else {
                // Runs go faster than the first one did: aim the next kills within them.
                fullRunMs = qMin(fullRunMs, timer.elapsed());
            }
        }
        // The stand-in rolls back what the dropped connection left open.
        QTRY_COMPARE_WITH_TIMEOUT(sim.stats().value("connections_open").toInt(), 0, 10000);

        const Tables now = readTables(sim, kTarget);
        // The store is opened fresh each round, so it is read as the next child or the undo will
        // find it.
        BackupStore reader(store);
        QVERIFY(reader.open());
        const QList<RunRecord> runs = reader.runs();
        // The newest run comes first. It counts as this round's run only if it is a copy and
        // either stands alone or follows the undo that ended an earlier round. A child killed
        // before its run was recorded leaves an undo on top, so no entries are taken and every
        // template must still be as before.
        const bool recorded = !runs.isEmpty() && runs.first().kind == QLatin1String("copy") &&
                              (runs.size() == 1 || runs.at(1).kind == QLatin1String("undo"));
        QHash<qint32, EntryRecord> entries;
        if (recorded)
            for (const EntryRecord &e : reader.entries(runs.first().id))
                entries.insert(e.id, e);
        for (qint32 id : ids) {
            const bool asBefore = sameTemplate(now, before, id);
            QVERIFY2(
                asBefore || sameTemplate(now, after, id),
                qPrintable(
                    QStringLiteral("round %1: template %2 is half written").arg(round).arg(id)));
            if (!asBefore)
                QVERIFY2(entries.value(id).hasBackup,
                         qPrintable(QStringLiteral("round %1: template %2 copied without backup")
                                        .arg(round)
                                        .arg(id)));
        }
        if (!recorded)
            continue;
        UndoRequest undo;
        undo.server = sim.serverName();
        undo.password = sim.password();
        undo.runId = runs.first().id;
        undo.storeDirectory = store;
        // The check must find no template changed since the run, or the undo would overwrite
        // something it did not back up.
        const UndoCheck check = UndoRun(undo).check();
        QVERIFY2(check.ok, qPrintable(check.error));
        for (const UndoCandidate &c : check.templates)
            QVERIFY2(c.state != UndoCandidate::Changed, qPrintable(QString::number(c.item.id)));
        QElapsedTimer undoTimer;
        undoTimer.start();
        const CopyOutcome undone = UndoRun(undo).run();
        if (round == 0)
            qInfo("full run %lld ms, its undo %lld ms", fullRunMs, undoTimer.elapsed());
        QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
        const QString differ = tablesDiffer(readTables(sim, kTarget), before);
        QVERIFY2(differ.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(differ)));
    }
    qInfo("full run %lld ms; %d of %d kills hit a running copy", fullRunMs, killedMidway, kKills);
    // At least half of the kills must land while a copy is running; otherwise most rounds would
    // only have tested finished copies.
    QVERIFY(killedMidway >= kKills / 2);
}

QTEST_GUILESS_MAIN(TestBackupCrash)
#include "test_backup_crash.moc"
