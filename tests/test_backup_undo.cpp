/*
 * Checks that copying voucher templates from one account set to another and then undoing the copy
 * restores the target exactly, once with varchar and once with nvarchar text columns. Each data
 * row starts a fresh server and plants long texts and NULLs. It then runs CopyEngine and compares
 * the target with the expected result from copied(). Next it inspects the run and its entries in
 * the backup store, runs UndoRun's check and then the undo itself, and finally undoes the undo to
 * get the copy back. The tables are read with readTables, so text columns are compared by their
 * stored lengths as well as their values.
 */
#include "copy/copy_engine.h"
#include "copy/copy_statements.h"
#include "data/connection.h"
#include "history/backup_statements.h"
#include "history/backup_store.h"
#include "history/undo_run.h"
#include "sim_server.h"
#include "template_tables.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace TemplateTables;

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

// Setting fixtureArgs replaces the default list, so --edge-cases is given again here. The second
// member is latencyMs.
SimServer::Options fixture(const QString &textType)
{
    return {QStringList{"--edge-cases", "--text-type", textType, "--accounts", "2"}, 0};
}

// The item name is the second column of the template's source row. An id with no source row gets
// an empty name.
QList<CopyItem> itemsFor(const QList<qint32> &ids, const Tables &source)
{
    QList<CopyItem> items;
    for (qint32 id : ids) {
        const Rows rows = rowsOf(source, QStringLiteral("VoucherTemplates"), id);
        items << CopyItem{id, rows.isEmpty() ? QString() : rows.first().value(1).toString()};
    }
    return items;
}

// Adds one CopyTarget per name with an empty second member. The default is the single target
// kTarget.
CopyRequest request(const SimServer &sim, const QString &storeDir, const QList<CopyItem> &items,
                    const QStringList &targets = {kTarget})
{
    CopyRequest r;
    r.server = sim.serverName();
    r.password = sim.password();
    r.source = kSource;
    for (const QString &t : targets)
        r.targets << CopyTarget{t, {}};
    r.items = items;
    r.storeDirectory = storeDir;
    return r;
}

UndoRequest undoRequest(const SimServer &sim, const QString &storeDir, qint64 runId,
                        const QList<qint32> &ids = {})
{
    UndoRequest r;
    r.server = sim.serverName();
    r.password = sim.password();
    r.runId = runId;
    r.ids = ids;
    r.storeDirectory = storeDir;
    return r;
}

// Target templates of both modes that exist or not, with NULLs, long text and Chinese text.
// 12, -3: display templates in both account sets; 11: print template in both; 13: print
// template only in the source; 5005, 5012, 40000: only in the source.
const QList<qint32> kIds{12, 11, 13, -3, 5005, 5012, 40000};

void prepareEdgeValues(const SimServer &sim)
{
    // Longer than the pieces a fingerprint covers at first, on both sides; NULLs in the target.
    QCOMPARE(sim.exec(kSource, "update VoucherTemplates set VT_Memo = replicate(N'长备注文本', "
                               "9000) where VT_ID = 12"),
             QString());
    // Each exec returns an empty string on success, so the comparison prints any server error as
    // the failure text.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set varPrintSetting = replicate(N'打印"
                               "设置x', 12000), VT_Name = NULL, VT_Width = NULL where VT_ID = 11"),
             QString());
    QCOMPARE(sim.exec(kTarget, "update VoucherItems set CardItemName = NULL, DefaultValue = "
                               "N'默认值' where VT_ID = 12"),
             QString());
}

} // namespace

// m_dir is shared by both data rows, and each row keeps its store in its own subfolder,
// exact-<textType>.
class TestBackupUndo : public QObject
{
    Q_OBJECT
  private slots:
    void copyThenUndoRestoresExactly_data();
    void copyThenUndoRestoresExactly();

  private:
    QTemporaryDir m_dir;
};

void TestBackupUndo::copyThenUndoRestoresExactly_data()
{
    QTest::addColumn<QString>("textType");
    QTest::newRow("varchar") << QStringLiteral("varchar");
    QTest::newRow("nvarchar") << QStringLiteral("nvarchar");
}

void TestBackupUndo::copyThenUndoRestoresExactly()
{
    QFETCH(QString, textType);
    SimServer sim(fixture(textType));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    prepareEdgeValues(sim);
    const QString store = m_dir.filePath(QStringLiteral("exact-") + textType);

    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    // Template 13 is missing from the target and template 11 is present, so the run both inserts
    // new templates and replaces existing ones.
    QVERIFY(rowsOf(before, "VoucherTemplates", 13).isEmpty());
    QVERIFY(!rowsOf(before, "VoucherTemplates", 11).isEmpty());

    CopyEngine engine(request(sim, store, itemsFor(kIds, source)));
    const QList<CopyOutcome> outcomes = engine.run();
    QCOMPARE(outcomes.size(), 1);
    const CopyOutcome copy = outcomes.first();
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    QCOMPARE(copy.copied, kIds.size());
    QVERIFY(copy.runId > 0);
    const Tables afterCopy = readTables(sim, kTarget);
    // The expected target is worked out from before and source alone, with no use of the engine's
    // code.
    QString differ = tablesDiffer(afterCopy, copied(before, source, kIds));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    // The store: the run, each template written with what the target held before.
    BackupStore reader(store);
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    const QList<RunRecord> runs = reader.runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().status, QStringLiteral("done"));
    QCOMPARE(runs.first().target, kTarget);
    QCOMPARE(runs.first().writtenCount, kIds.size());
    const QList<EntryRecord> entries = reader.entries(copy.runId);
    QCOMPARE(entries.size(), kIds.size());
    for (const EntryRecord &e : entries) {
        QCOMPARE(e.state, QStringLiteral("written"));
        QVERIFY(e.hasBackup);
        // existedBefore must agree with the target read before the copy, whichever way it went for
        // each id.
        QCOMPARE(e.existedBefore, !rowsOf(before, "VoucherTemplates", e.id).isEmpty());
    }
    // Assumes the entries are listed in kIds order, where index 1 is template 11, a print template
    // in the target. Its recorded VoucherItems_Prn count must equal the number of rows the target
    // held for it.
    QCOMPARE(entries.at(1).rowsBefore.value("VoucherItems_Prn"),
             int(rowsOf(before, "VoucherItems_Prn", 11).size()));

    // Undo, checked first: every template still holds what the run wrote.
    UndoRun undo(undoRequest(sim, store, copy.runId));
    const UndoCheck check = undo.check();
    QVERIFY2(check.ok, qPrintable(check.error));
    QCOMPARE(check.templates.size(), kIds.size());
    for (const UndoCandidate &c : check.templates)
        QCOMPARE(c.state, UndoCandidate::Restorable);
    const CopyOutcome undone = undo.run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    // After the undo the whole target, all four tables included, must equal the state read before
    // the copy.
    differ = tablesDiffer(readTables(sim, kTarget), before);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    // The undo is a run of its own: undoing it gives the copy back.
    const CopyOutcome redone = UndoRun(undoRequest(sim, store, undone.runId)).run();
    QVERIFY2(redone.status == CopyOutcome::Done, qPrintable(redone.error));
    differ = tablesDiffer(readTables(sim, kTarget), afterCopy);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    // Neither the copy nor either undo may change the source. The comparison is exact equality of
    // every row read.
    QCOMPARE(readTables(sim, kSource), source);
}

QTEST_GUILESS_MAIN(TestBackupUndo)
#include "test_backup_undo.moc"
