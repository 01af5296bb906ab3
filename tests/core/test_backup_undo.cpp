#include "core/backup/backup_run.h"
#include "core/backup/backup_statements.h"
#include "core/backup/backup_store.h"
#include "core/backup/batch_runner.h"
#include "core/compare/template_compare.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"
#include "core/undo/undo_run.h"
#include "sim_server.h"
#include "store_faults.h"
#include "template_tables.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace TemplateTables;

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

SimServer::Options fixture(const QString &textType)
{
    return {QStringList{"--edge-cases", "--text-type", textType, "--accounts", "2"}, 0};
}

QList<CopyItem> itemsFor(const QList<qint32> &ids, const Tables &source)
{
    QList<CopyItem> items;
    for (qint32 id : ids) {
        const Rows rows = rowsOf(source, QStringLiteral("VoucherTemplates"), id);
        items << CopyItem{id, rows.isEmpty() ? QString() : rows.first().value(1).toString()};
    }
    return items;
}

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
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set varPrintSetting = replicate(N'打印"
                               "设置x', 12000), VT_Name = NULL, VT_Width = NULL where VT_ID = 11"),
             QString());
    QCOMPARE(sim.exec(kTarget, "update VoucherItems set CardItemName = NULL, DefaultValue = "
                               "N'默认值' where VT_ID = 12"),
             QString());
}

} // namespace

class TestBackupUndo : public QObject
{
    Q_OBJECT
  private slots:
    void copyThenUndoRestoresExactly_data();
    void copyThenUndoRestoresExactly();
    void faultAtEachPositionOfABatch_data();
    void faultAtEachPositionOfABatch();
    void changeAfterTheBackupFailsThatTemplate_data();
    void changeAfterTheBackupFailsThatTemplate();
    void storeThatCannotBeWrittenRefusesTheCopy_data();
    void storeThatCannotBeWrittenRefusesTheCopy();
    void historyThatFailsAfterABatchIsReported();
    void undoAsksBeforeRestoringChangedTemplates();
    void severalTargets();
    void expressionsGoOncePerSession();
    void longValuesSurviveCopyCompareAndUndo_data();
    void longValuesSurviveCopyCompareAndUndo();
    void undoFindsWhatTheTargetHeldAfterTheWrite_data();
    void undoFindsWhatTheTargetHeldAfterTheWrite();

    void cleanupTestCase() { m_shared.clear(); }

  private:
    // One stand-in for all rows of a table-driven test, stopped at the end of the suite.
    SimServer *shared(const QString &name, const SimServer::Options &options);

    QTemporaryDir m_dir;
    QMap<QString, std::shared_ptr<SimServer>> m_shared;
};

SimServer *TestBackupUndo::shared(const QString &name, const SimServer::Options &options)
{
    std::shared_ptr<SimServer> &sim = m_shared[name];
    if (!sim) {
        sim = std::make_shared<SimServer>(options);
        QString error;
        if (!sim->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
    }
    return sim.get();
}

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
        QCOMPARE(e.existedBefore, !rowsOf(before, "VoucherTemplates", e.id).isEmpty());
    }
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
    differ = tablesDiffer(readTables(sim, kTarget), before);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    // The undo is a run of its own: undoing it gives the copy back.
    const CopyOutcome redone = UndoRun(undoRequest(sim, store, undone.runId)).run();
    QVERIFY2(redone.status == CopyOutcome::Done, qPrintable(redone.error));
    differ = tablesDiffer(readTables(sim, kTarget), afterCopy);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    QCOMPARE(readTables(sim, kSource), source);
}

void TestBackupUndo::faultAtEachPositionOfABatch_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("position");
    for (const char *action : {"error", "deadlock", "disconnect"})
        for (int position = 0; position < 4; ++position)
            QTest::addRow("%s at template %d", action, position + 1) << action << position;
}

// One batch of four templates (both modes, one new to the target); the fault hits the
// header insert of the template at `position`. The ones before it are copied with their
// backups, it and the ones after it are as they were, and undo gives back the state before.
void TestBackupUndo::faultAtEachPositionOfABatch()
{
    QFETCH(QString, action);
    QFETCH(int, position);
    SimServer *sim = shared(QStringLiteral("faults"), fixture(QStringLiteral("varchar")));
    QVERIFY(sim);
    const QString store = m_dir.filePath(QStringLiteral("faults"));
    const Tables source = readTables(*sim, kSource);
    const Tables before = readTables(*sim, kTarget);
    const QList<qint32> ids{12, 11, 13, -3};

    QJsonObject rule{
        {"match", "^insert .*\\.dbo\\.VoucherTemplates\\("}, {"after", position}, {"times", 1}};
    if (action == QLatin1String("disconnect")) {
        rule.insert("action", "disconnect");
    } else {
        rule.insert("action", "error");
        rule.insert("message", "Injected failure.");
        if (action == QLatin1String("deadlock")) {
            rule.insert("number", 1205);
            rule.insert("class", 13);
            rule.insert("abort", "rollback");
        } else {
            rule.insert("abort", "statement");
        }
    }
    sim->setFaults(QJsonDocument(QJsonArray{rule}).toJson());
    const CopyOutcome outcome =
        CopyEngine(request(*sim, store, itemsFor(ids, source))).run().value(0);
    sim->setFaults("[]");

    QCOMPARE(outcome.status, CopyOutcome::Failed);
    QCOMPARE(outcome.failedIndex, position);
    QCOMPARE(outcome.failedItem.id, ids.at(position));
    QCOMPARE(outcome.copied, position);
    const Tables after = readTables(*sim, kTarget);
    const QString differ = tablesDiffer(after, copied(before, source, ids.mid(0, position)));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    BackupStore reader(store);
    QVERIFY(reader.open());
    const QList<EntryRecord> entries = reader.entries(outcome.runId);
    QCOMPARE(reader.run(outcome.runId)->status, QStringLiteral("failed"));
    for (const EntryRecord &e : entries) {
        if (e.position < position) {
            QCOMPARE(e.state, QStringLiteral("written"));
            QVERIFY(e.hasBackup);
        } else {
            QVERIFY2(e.state != QLatin1String("written"), qPrintable(e.state));
        }
    }

    const CopyOutcome undone = UndoRun(undoRequest(*sim, store, outcome.runId)).run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    QVERIFY(undone.leftChanged.isEmpty());
    const QString restored = tablesDiffer(readTables(*sim, kTarget), before);
    QVERIFY2(restored.isEmpty(), qPrintable(restored));
}

void TestBackupUndo::changeAfterTheBackupFailsThatTemplate_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("change");
    // 12: display template with items; 11: print template with labels; 13: not in the target.
    QTest::newRow("nothing changes") << 12 << QString();
    QTest::newRow("a name") << 12
                            << "update VoucherTemplates set VT_Name = N'别人改的' where VT_ID = 12";
    QTest::newRow("a value to NULL")
        << 12 << "update VoucherItems set Width = NULL where VT_ID = 12 and CardItemNum = 1";
    QTest::newRow("trailing blank") << 12
                                    << "update VoucherItems set FieldName = FieldName + ' ' where "
                                       "VT_ID = 12 and CardItemNum = 1";
    QTest::newRow("long text past 8000 bytes")
        << 12
        << "update VoucherTemplates set VT_Memo = replicate('x', 20000) + 'y' where VT_ID = 12";
    QTest::newRow("an item added")
        << 12 << "insert VoucherItems(VT_ID, CardItemNum) values (12, 999)";
    QTest::newRow("an item removed")
        << 12 << "delete from VoucherItems where VT_ID = 12 and CardItemNum = 2";
    QTest::newRow("a label repeated instead of another")
        << 11
        << "update VoucherFiexdLabel set Text = (select max(Text) from VoucherFiexdLabel where "
           "VT_ID = 11) where VT_ID = 11";
    QTest::newRow("the template appears")
        << 13 << "insert VoucherTemplates(VT_ID, VT_Name) values (13, N'别人新建的')";
}

// Between the unlocked read (whose rows went to the store) and the template's transaction
// someone changes the target: the transaction refuses before deleting anything.
void TestBackupUndo::changeAfterTheBackupFailsThatTemplate()
{
    QFETCH(qint32, id);
    QFETCH(QString, change);
    // One stand-in for the rows: each reads its backup afresh before changing the target.
    const bool fresh = !m_shared.contains(QStringLiteral("changes"));
    SimServer *server = shared(QStringLiteral("changes"), fixture(QStringLiteral("varchar")));
    QVERIFY(server);
    SimServer &sim = *server;
    if (fresh) {
        // Labels that repeat: the check counts rows, not only which rows there are.
        QCOMPARE(sim.exec(kTarget, "insert VoucherFiexdLabel(VT_ID, X, Y, Text) select VT_ID, X, "
                                   "Y, Text from VoucherFiexdLabel where VT_ID = 11"),
                 QString());
        QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Memo = replicate('x', 20000) + "
                                   "'z' where VT_ID = 12"),
                 QString());
    }

    Connection connection;
    QVERIFY(connection.open(LoginTarget{sim.serverName(), sim.password(), kTarget}));
    QVERIFY(connection.execute(BackupRun::sessionSettings(30)).ok());
    const BackupRun::ReadResult read =
        BackupRun::read(connection, kSource, kTarget, {id}, BackupSql::kDefaultChunks);
    QVERIFY2(read.ok, qPrintable(read.error));
    const int mode = templateMode(read.templates.value(id).mode);
    const TemplateImage backup =
        BackupRun::only(read.templates.value(id).target, tablesForMode(mode));
    if (!change.isEmpty())
        QCOMPARE(sim.exec(kTarget, change), QString());
    const Tables changed = readTables(sim, kTarget);

    const BackupRun::WriteResult written = BackupRun::write(
        connection,
        {BackupRun::Transaction{
            0, id,
            BackupSql::templateTransaction(kTarget, id, 0, backup,
                                           BackupSql::copyWrites(id, kSource, kTarget, mode),
                                           connection.version()),
            BackupRun::tablesOf(backup), backup.chunks}},
        nullptr);
    if (change.isEmpty()) {
        QCOMPARE(written.confirmed, QList<int>{0});
        // What the transaction read back is what the target now holds.
        const BackupRun::ReadResult now =
            BackupRun::read(connection, QString(), kTarget, {id}, BackupSql::kDefaultChunks);
        QVERIFY(written.written.contains(0));
        QVERIFY(BackupRun::sameRows(
            written.written.value(0),
            BackupRun::only(now.templates.value(id).target, BackupRun::tablesOf(backup))));
        return;
    }
    QVERIFY(written.written.isEmpty());
    QCOMPARE(written.failedPosition, 0);
    QVERIFY(!written.connectionLost);
    QCOMPARE(written.error, BackupSql::changedText(id));
    QCOMPARE(BackupSql::changedId(written.error), id);
    const QString differ = tablesDiffer(readTables(sim, kTarget), changed);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

void TestBackupUndo::storeThatCannotBeWrittenRefusesTheCopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder is a file") << "file-as-folder";
    QTest::newRow("store is a folder") << "folder-as-store";
    QTest::newRow("store is not a database") << "garbage";
    QTest::newRow("store from a newer version") << "newer";
}

void TestBackupUndo::storeThatCannotBeWrittenRefusesTheCopy()
{
    QFETCH(QString, kind);
    SimServer *server = shared(QStringLiteral("store"), fixture(QStringLiteral("varchar")));
    QVERIFY(server);
    SimServer &sim = *server;
    const QString dir = m_dir.filePath(QStringLiteral("store-") + kind);
    QString store = dir;
    if (kind == QLatin1String("file-as-folder")) {
        QFile file(dir);
        QVERIFY(file.open(QIODevice::WriteOnly));
        store = dir + QStringLiteral("/inner");
    } else if (kind == QLatin1String("folder-as-store")) {
        QVERIFY(QDir().mkpath(dir + QLatin1Char('/') + BackupStore::fileName()));
    } else if (kind == QLatin1String("garbage")) {
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QLatin1Char('/') + BackupStore::fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    } else {
        BackupStore newer(dir);
        QVERIFY(newer.open());
    }
    if (kind == QLatin1String("newer")) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(dir + QLatin1Char('/') + BackupStore::fileName());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 99")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));

    const Tables before = readTables(sim, kTarget);
    sim.clearLog();
    const CopyOutcome outcome =
        CopyEngine(request(sim, store, {CopyItem{12, {}}, CopyItem{11, {}}})).run().value(0);
    QCOMPARE(outcome.status, CopyOutcome::Refused);
    QVERIFY2(
        outcome.error.startsWith(storeUnavailableText(QString()).section(QLatin1Char('\n'), 0, 0)),
        qPrintable(outcome.error));
    QVERIFY2(outcome.error.section(QLatin1Char('\n'), 1).size() > 3, qPrintable(outcome.error));
    QCOMPARE(sim.loginCount(), 0);
    QCOMPARE(sim.statements(), QStringList());
    QCOMPARE(readTables(sim, kTarget), before);
}

// The store stops taking "written" after the first batch committed: the copy goes on and
// ends Done (the templates are in the target, their backups kept), and the outcome and its
// message say that the history could not record it, and why.
void TestBackupUndo::historyThatFailsAfterABatchIsReported()
{
    SimServer *server = shared(QStringLiteral("store"), fixture(QStringLiteral("varchar")));
    QVERIFY(server);
    SimServer &sim = *server;
    const QString store = m_dir.filePath(QStringLiteral("history-fails"));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    QList<qint32> ids;
    for (const QVariantList &row : source.value(QStringLiteral("VoucherTemplates")))
        if (ids.size() < CopyEngine::kBatchSize + 5)
            ids << qint32(row.value(0).toLongLong());

    const QString reason = QStringLiteral("disk I/O error");
    bool broken = false;
    QString breakError;
    CopyEngine engine(request(sim, store, itemsFor(ids, source)));
    engine.progress = [&](const CopyProgress &p) {
        if (broken || p.done < CopyEngine::kBatchSize)
            return;
        broken = true;
        // From outside the run: from now on every "written" mark fails.
        breakError = StoreFaults::refuseWrittenMarks(store, reason);
    };
    const CopyOutcome outcome = engine.run().value(0);
    QVERIFY(broken);
    QVERIFY2(breakError.isEmpty(), qPrintable(breakError));

    QVERIFY2(outcome.status == CopyOutcome::Done, qPrintable(outcome.error));
    QCOMPARE(outcome.copied, ids.size());
    const QString differ = tablesDiffer(readTables(sim, kTarget), copied(before, source, ids));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    QVERIFY2(outcome.historyError.contains(reason), qPrintable(outcome.historyError));
    // The reason alone: the store's refusal text ("nothing was copied") would be untrue here.
    QVERIFY2(!outcome.historyError.contains(QStringLiteral("未执行")),
             qPrintable(outcome.historyError));
    const QString message = targetReportText(TargetOutcome{kTarget, outcome});
    QVERIFY2(message.contains(copyCompletedText(int(ids.size()))), qPrintable(message));
    QVERIFY2(message.contains(historyNotRecordedText(outcome.historyError)), qPrintable(message));

    // What the store did take: the first batch written, the rest kept as not written.
    BackupStore reader(store);
    QVERIFY(reader.open());
    const QList<EntryRecord> entries = reader.entries(outcome.runId);
    for (const EntryRecord &e : entries)
        QCOMPARE(e.state, e.position < CopyEngine::kBatchSize ? QStringLiteral("written")
                                                              : QStringLiteral("pending"));
    QCOMPARE(reader.run(outcome.runId)->status, QStringLiteral("done"));
}

void TestBackupUndo::undoAsksBeforeRestoringChangedTemplates()
{
    SimServer sim(fixture(QStringLiteral("nvarchar")));
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString store = m_dir.filePath(QStringLiteral("changed"));
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    const QList<qint32> ids{12, 11, 13};
    const CopyOutcome copy = CopyEngine(request(sim, store, itemsFor(ids, source))).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));

    // 12 edited in the ERP after the copy; 13 copied again by a later run, unchanged content.
    QCOMPARE(
        sim.exec(kTarget, "update VoucherItems set CardItemName = N'会计改过' where VT_ID = 12"),
        QString());
    const Tables edited = readTables(sim, kTarget);

    UndoRun undo(undoRequest(sim, store, copy.runId));
    const UndoCheck check = undo.check();
    QVERIFY2(check.ok, qPrintable(check.error));
    QCOMPARE(check.templates.size(), 3);
    QCOMPARE(check.templates.at(0).item.id, 12);
    QCOMPARE(check.templates.at(0).state, UndoCandidate::Changed);
    QCOMPARE(check.templates.at(1).state, UndoCandidate::Restorable);
    QCOMPARE(check.templates.at(2).state, UndoCandidate::Restorable);
    QVERIFY(undoChangedText({check.templates.at(0).item}).contains(QStringLiteral("12")));

    // Without the second confirmation the changed one stays as the accountant left it.
    const CopyOutcome partial = undo.run();
    QVERIFY2(partial.status == CopyOutcome::Done, qPrintable(partial.error));
    QCOMPARE(partial.leftChanged.size(), 1);
    QCOMPARE(partial.leftChanged.first().id, 12);
    Tables now = readTables(sim, kTarget);
    QVERIFY(sameTemplate(now, edited, 12));
    QVERIFY(sameTemplate(now, before, 11));
    QVERIFY(sameTemplate(now, before, 13));

    // Undone templates are now as before the run: nothing more to restore for them.
    UndoRequest confirmed = undoRequest(sim, store, copy.runId);
    confirmed.confirmedChanged = {12};
    const UndoCheck again = UndoRun(confirmed).check();
    QVERIFY(again.ok);
    QCOMPARE(again.templates.at(1).state, UndoCandidate::NothingToRestore);
    const CopyOutcome full = UndoRun(confirmed).run();
    QVERIFY2(full.status == CopyOutcome::Done, qPrintable(full.error));
    QVERIFY(full.leftChanged.isEmpty());
    const QString differ = tablesDiffer(readTables(sim, kTarget), before);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

// Each target its own run; the same database refused, a failure stops its target only, and
// the templates a compare found identical are counted without being written.
void TestBackupUndo::severalTargets()
{
    SimServer sim({QStringList{"--edge-cases", "--accounts", "3"}, 0});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString third = QStringLiteral("ACCSET_003_2026");
    const QString store = m_dir.filePath(QStringLiteral("targets"));
    const Tables source = readTables(sim, kSource);
    const Tables beforeSecond = readTables(sim, kTarget);
    const Tables beforeThird = readTables(sim, third);
    const QList<qint32> ids{12, 11, -3};

    CopyRequest r = request(sim, store, itemsFor(ids, source), {kTarget, kSource, third});
    r.targets[2].unchangedIds = {11};
    sim.setFaults(QJsonDocument(QJsonArray{QJsonObject{{"match", "^insert .*VoucherItems\\("},
                                                       {"database", kTarget},
                                                       {"action", "error"},
                                                       {"abort", "statement"},
                                                       {"message", "Injected failure."}}})
                      .toJson());
    QList<int> targetsSeen;
    CopyEngine engine(r);
    engine.progress = [&](const CopyProgress &p) {
        QCOMPARE(p.targetCount, 3);
        if (!targetsSeen.contains(p.targetIndex))
            targetsSeen << p.targetIndex;
    };
    sim.clearLog();
    const QList<CopyOutcome> outcomes = engine.run();
    sim.setFaults("[]");
    QCOMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes.at(0).status, CopyOutcome::Failed);
    QCOMPARE(outcomes.at(0).failedItem.id, 12);
    QCOMPARE(outcomes.at(1).status, CopyOutcome::Refused);
    QCOMPARE(outcomes.at(1).error, sameDatabaseText());
    QCOMPARE(outcomes.at(1).runId, 0);
    QCOMPARE(outcomes.at(2).status, CopyOutcome::Done);
    QCOMPARE(outcomes.at(2).copied, 3);
    QVERIFY(outcomes.at(0).runId > 0 && outcomes.at(2).runId > outcomes.at(0).runId);
    QCOMPARE(targetsSeen, (QList<int>{0, 2}));
    QCOMPARE(runStatusName(outcomes.at(0).status), QStringLiteral("failed"));

    QCOMPARE(readTables(sim, kTarget), beforeSecond);
    const QString differ =
        tablesDiffer(readTables(sim, third), copied(beforeThird, source, {12, -3}));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
    const QString delete11 = BuildCopyStatements(11, kSource, third).DeleteTemplates;
    for (const QString &statement : sim.statements())
        QVERIFY2(!statement.contains(delete11), qPrintable(statement));

    BackupStore reader(store);
    QVERIFY(reader.open());
    const QList<RunRecord> runs = reader.runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).target, third); // newest first
    QCOMPARE(runs.at(0).origin, kOriginGui);
    QCOMPARE(reader.entries(runs.at(0).id).at(1).state, QStringLiteral("unchanged"));
}

void TestBackupUndo::undoFindsWhatTheTargetHeldAfterTheWrite_data()
{
    using Retype = SimServer::Options::Retype;
    QTest::addColumn<QString>("textType");
    QTest::addColumn<QList<Retype>>("retyped");
    QTest::addColumn<QString>("sourceChange"); // run between the copy's read and its write
    QTest::addColumn<bool>("lost");            // the connection drops after the last commit
    QTest::addColumn<int>("stateOf12");        // undo's check of template 12

    const QString rename =
        QStringLiteral("update VoucherTemplates set VT_Name = N'读后改的名称' where VT_ID = 12");
    const auto nameAs = [](const char *type) {
        return QList<Retype>{Retype{kTarget, "VoucherTemplates", "VT_Name",
                                    QStringLiteral("%1 COLLATE Chinese_PRC_CI_AS").arg(type)}};
    };
    QTest::newRow("source changed between the read and the write")
        << "varchar" << QList<Retype>{} << rename << false << int(UndoCandidate::Restorable);
    QTest::newRow("varchar target column, nvarchar source")
        << "nvarchar" << nameAs("varchar(60)") << QString() << false
        << int(UndoCandidate::Restorable);
    QTest::newRow("nvarchar target column, varchar source")
        << "varchar" << nameAs("nvarchar(60)") << QString() << false
        << int(UndoCandidate::Restorable);
    QTest::newRow("char target column, padded")
        << "varchar"
        << QList<Retype>{Retype{kTarget, "VoucherItems", "FieldName",
                                "char(60) COLLATE Chinese_PRC_CI_AS"}}
        << QString() << false << int(UndoCandidate::Restorable);
    QTest::newRow("connection lost after the commit")
        << "varchar" << QList<Retype>{} << QString() << true << int(UndoCandidate::Restorable);
    // The commit is found by the target no longer holding the backup; what it wrote was not
    // read back, so undo cannot tell the source's later change from another user's and asks.
    QTest::newRow("source changed, connection lost after the commit")
        << "varchar" << QList<Retype>{} << rename << true << int(UndoCandidate::Changed);
}

// What undo looks for is what the target held when the write's transaction ended, not the
// source's rows: a source that changed after the read, or target columns of another type,
// raise no false alarm, and a commit whose answer was lost counts as written.
void TestBackupUndo::undoFindsWhatTheTargetHeldAfterTheWrite()
{
    QFETCH(QString, textType);
    QFETCH(QList<SimServer::Options::Retype>, retyped);
    QFETCH(QString, sourceChange);
    QFETCH(bool, lost);
    QFETCH(int, stateOf12);
    SimServer::Options options = fixture(textType);
    options.retyped = retyped;
    SimServer sim(options);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Values as the retyped columns hold them (char pads), through the server's own rules.
    for (const SimServer::Options::Retype &r : retyped)
        QCOMPARE(
            sim.exec(r.database, QStringLiteral("update %1 set %2 = %2").arg(r.table, r.column)),
            QString());
    const QString store = m_dir.filePath(QStringLiteral("held-") + QTest::currentDataTag());
    // Both modes and a template new to the target; 12 last, so that a lost answer is its.
    const QList<qint32> ids{11, 13, -3, 12};
    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);

    QJsonArray faults;
    if (!sourceChange.isEmpty())
        faults << QJsonObject{
            {"match", "^BEGIN TRANSACTION$"}, {"action", "delay"}, {"ms", 2000}, {"times", 1}};
    if (lost)
        faults << QJsonObject{
            {"match", QStringLiteral("^SELECT %1, @@TRANCOUNT$").arg(ids.size() - 1)},
            {"action", "disconnect"},
            {"times", 1}};
    sim.setFaults(QJsonDocument(faults).toJson());
    sim.clearLog();
    CopyEngine engine(request(sim, store, itemsFor(ids, source)));
    CopyOutcome copy;
    std::unique_ptr<QThread> thread(QThread::create([&] { copy = engine.run().value(0); }));
    thread->start();
    if (!sourceChange.isEmpty()) {
        // The write's batch has arrived and waits: the source changes before it runs.
        QTRY_VERIFY_WITH_TIMEOUT(sim.statements().contains("BEGIN TRANSACTION"), 20000);
        QCOMPARE(sim.exec(kSource, sourceChange), QString());
    }
    QVERIFY(thread->wait(60000));
    sim.setFaults("[]");
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    const Tables afterCopy = readTables(sim, kTarget);
    if (!sourceChange.isEmpty()) // the write took the source as it was after the read
        QCOMPARE(rowsOf(afterCopy, "VoucherTemplates", 12).value(0).value(1),
                 QVariant(QStringLiteral("读后改的名称")));
    else if (retyped.isEmpty())
        QCOMPARE(tablesDiffer(afterCopy, copied(before, source, ids)), QString());

    const QStringList statements = sim.statements();

    BackupStore reader(store);
    QVERIFY(reader.open());
    for (const EntryRecord &e : reader.entries(copy.runId))
        QCOMPARE(e.state, QStringLiteral("written"));

    UndoRun undo(undoRequest(sim, store, copy.runId));
    const UndoCheck check = undo.check();
    QVERIFY2(check.ok, qPrintable(check.error));
    QCOMPARE(check.templates.size(), ids.size());
    for (const UndoCandidate &c : check.templates)
        QCOMPARE(int(c.state), c.item.id == 12 ? stateOf12 : int(UndoCandidate::Restorable));
    UndoRequest confirmed = undoRequest(sim, store, copy.runId);
    confirmed.confirmedChanged = {12};
    const CopyOutcome undone = UndoRun(confirmed).run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    QVERIFY(undone.leftChanged.isEmpty());
    QCOMPARE(tablesDiffer(readTables(sim, kTarget), before), QString());

    // Each template's transaction reads the target's rows back after its writes, before its
    // commit (test_copy_engine counts the round trips).
    int commits = 0;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        if (statements.at(i) != QLatin1String("COMMIT TRANSACTION"))
            continue;
        ++commits;
        // A read-back: a call of the session's fingerprint procedure for the one template.
        static const QRegularExpression readBack(QStringLiteral("^EXEC #vtcopy_\\w+ -?\\d+$"));
        qsizetype reads = 0;
        while (readBack.match(statements.value(i - 1 - reads)).hasMatch())
            ++reads;
        QVERIFY2(reads >= 2 && reads <= 3, qPrintable(statements.value(i - 1)));
        QVERIFY2(statements.value(i - 1 - reads).startsWith("IF @@ERROR"),
                 qPrintable(statements.value(i - 1 - reads)));
    }
    QCOMPARE(commits, ids.size());
}

namespace
{

// The names of the procedures created in these statements, in order.
QStringList createdProcedures(const QStringList &statements)
{
    static const QRegularExpression create(QStringLiteral("^CREATE PROCEDURE (#\\w+)"));
    QStringList names;
    for (const QString &s : statements) {
        const QRegularExpressionMatch m = create.match(s);
        if (m.hasMatch())
            names << m.captured(1);
    }
    return names;
}

} // namespace

// The fingerprint expressions and the copy statements go to the server once per session, as
// its temporary procedures: a copy of more templates than a batch holds creates each once and
// then only calls them; a new session (as after a reconnect) creates them again.
void TestBackupUndo::expressionsGoOncePerSession()
{
    SimServer *server = shared(QStringLiteral("session"), fixture(QStringLiteral("varchar")));
    QVERIFY(server);
    SimServer &sim = *server;
    const Tables source = readTables(sim, kSource);
    QList<qint32> ids;
    for (const QVariantList &row : source.value(QStringLiteral("VoucherTemplates")))
        ids << row.value(0).toInt();
    QVERIFY(ids.size() > 2 * BatchRunner::kBatchSize);

    sim.clearLog();
    const CopyOutcome copy =
        CopyEngine(request(sim, m_dir.filePath(QStringLiteral("session")), itemsFor(ids, source)))
            .run()
            .value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    const QStringList statements = sim.statements();
    const QStringList created = createdProcedures(statements);
    QVERIFY(!created.isEmpty());
    QCOMPARE(QSet<QString>(created.cbegin(), created.cend()).size(), created.size());
    for (const QString &s : statements) {
        // The reads call the procedure; the expressions travel only in the creations.
        QVERIFY2(!s.startsWith(QStringLiteral("select p.VT_ID")), qPrintable(s.left(200)));
        if (!s.startsWith(QStringLiteral("CREATE PROCEDURE")) &&
            !s.startsWith(QStringLiteral("IF OBJECT_ID(")))
            QVERIFY2(!s.contains(QStringLiteral("HASHBYTES")), qPrintable(s.left(200)));
    }

    Connection connection;
    const LoginTarget login{sim.serverName(), sim.password(), kTarget};
    QVERIFY(connection.open(login));
    sim.clearLog();
    QVERIFY(BackupRun::read(connection, kSource, kTarget, {12}, BackupSql::kDefaultChunks).ok);
    const QStringList first = createdProcedures(sim.statements());
    QVERIFY(!first.isEmpty());
    QVERIFY(BackupRun::read(connection, kSource, kTarget, {11}, BackupSql::kDefaultChunks).ok);
    QCOMPARE(createdProcedures(sim.statements()), first);
    QVERIFY(connection.open(login));
    QVERIFY(BackupRun::read(connection, kSource, kTarget, {12}, BackupSql::kDefaultChunks).ok);
    QCOMPARE(createdProcedures(sim.statements()), first + first);
}

void TestBackupUndo::longValuesSurviveCopyCompareAndUndo_data()
{
    QTest::addColumn<QString>("textType");
    QTest::addColumn<bool>("fiveMegabytes");
    QTest::newRow("text") << QStringLiteral("varchar") << false;
    QTest::newRow("ntext") << QStringLiteral("nvarchar") << false;
    QTest::newRow("ntext, 5 MB in one template") << QStringLiteral("nvarchar") << true;
}

// Long values past the 4096 bytes a session starts with, Chinese and ASCII, NULL and empty,
// on both sides: the copy, the compare and the undo keep every byte. One template holds
// 5 MB of text in all.
void TestBackupUndo::longValuesSurviveCopyCompareAndUndo()
{
    QFETCH(QString, textType);
    QFETCH(bool, fiveMegabytes);
    const bool unicode = textType == QLatin1String("nvarchar");
    SimServer::Options options = fixture(textType);
    options.serverArgs = {QStringLiteral("--textsize"), QStringLiteral("4096")};
    SimServer sim(options);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    struct Value {
        const char *name;
        qint64 bytes; // -1: NULL
        bool chinese;
    };
    const QList<Value> values{{"5000 ASCII", 5000, false},
                              {"5000 Chinese", 5000, true},
                              {"20000 ASCII", 20000, false},
                              {"20000 Chinese", 20000, true},
                              {"3000000 ASCII", 3000000, false},
                              {"3000000 Chinese", 3000000, true},
                              {"NULL", -1, false},
                              {"empty", 0, false}};
    // Stored bytes: a Chinese character takes two in text (GBK) and ntext, ASCII one in text.
    auto literalOf = [unicode](const Value &v, int salt) {
        if (v.bytes < 0)
            return QStringLiteral("NULL");
        const int width = v.chinese || unicode ? 2 : 1;
        const QString unit = v.chinese ? QStringLiteral("长备注文本甲乙丙丁戊")
                                       : QStringLiteral("long memo text, line %1; ").arg(salt % 10);
        QString text;
        const qsizetype chars = v.bytes / width;
        text.reserve(chars);
        while (text.size() < chars)
            text += unit;
        text.truncate(chars - 1);
        // The last character tells the two sides apart.
        text += v.chinese ? QStringLiteral("一二三四").at(salt % 4) : QChar(u'0' + salt % 10);
        if (chars == 0)
            text.clear();
        return QStringLiteral("N'") + text + QLatin1Char('\'');
    };

    const Tables source0 = readTables(sim, kSource);
    const Tables target0 = readTables(sim, kTarget);
    QList<qint32> ids; // templates in both account sets
    for (const QVariantList &row : source0.value("VoucherTemplates"))
        if (ids.size() < values.size() &&
            !rowsOf(target0, "VoucherTemplates", row.value(0).toLongLong()).isEmpty())
            ids << row.value(0).toInt();
    QCOMPARE(ids.size(), values.size());
    for (int i = 0; i < ids.size(); ++i) {
        // The target holds another case, so the backup keeps long values too.
        const Value &mine = values.at(i), &theirs = values.at((i + 3) % values.size());
        QCOMPARE(sim.exec(kSource, QStringLiteral("update VoucherTemplates set VT_Memo = %1 "
                                                  "where VT_ID = %2")
                                       .arg(literalOf(mine, 1), QString::number(ids.at(i)))),
                 QString());
        QCOMPARE(sim.exec(kTarget, QStringLiteral("update VoucherTemplates set VT_Memo = %1, "
                                                  "varPrintSetting = %1 where VT_ID = %2")
                                       .arg(literalOf(theirs, 2), QString::number(ids.at(i)))),
                 QString());
    }
    // 3,000,000 + 2,000,000 bytes of text in one template.
    if (fiveMegabytes)
        QCOMPARE(sim.exec(kSource,
                          QStringLiteral("update VoucherTemplates set varPrintSetting = %1 "
                                         "where VT_ID = %2")
                              .arg(literalOf({"", 2000000, true}, 3), QString::number(ids.at(4)))),
                 QString());

    const Tables source = readTables(sim, kSource);
    const Tables before = readTables(sim, kTarget);
    // The values are as long as said (the stand-in's DATALENGTH counts ntext in GBK bytes).
    for (int i = 0; i < ids.size() && !unicode; ++i) {
        const QVariantList row = rowsOf(source, "VoucherTemplates", ids.at(i)).value(0);
        const QVariant length = row.value(row.size() - 2); // datalength(VT_Memo)
        QCOMPARE(length.isNull() ? -1 : length.toLongLong(), values.at(i).bytes);
    }
    const QString store = m_dir.filePath(QStringLiteral("long-") + textType);
    const CopyOutcome copy = CopyEngine(request(sim, store, itemsFor(ids, source))).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    QString differ = tablesDiffer(readTables(sim, kTarget), copied(before, source, ids));
    QVERIFY2(differ.isEmpty(), qPrintable(differ));

    const CompareResult compared =
        TemplateCompare(sim.serverName(), sim.password(), kSource, kTarget, itemsFor(ids, source))
            .run();
    QVERIFY2(compared.ok, qPrintable(compared.error));
    QCOMPARE(compared.count(CompareStatus::Same), ids.size());

    UndoRun undo(undoRequest(sim, store, copy.runId));
    const UndoCheck check = undo.check();
    QVERIFY2(check.ok, qPrintable(check.error));
    for (const UndoCandidate &c : check.templates)
        QCOMPARE(c.state, UndoCandidate::Restorable);
    const CopyOutcome undone = undo.run();
    QVERIFY2(undone.status == CopyOutcome::Done, qPrintable(undone.error));
    differ = tablesDiffer(readTables(sim, kTarget), before);
    QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

QTEST_GUILESS_MAIN(TestBackupUndo)
#include "test_backup_undo.moc"
