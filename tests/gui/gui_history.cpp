/*
 * Tests the history window as the user opens it from the main window's action, against the
 * simulated server, with copy runs made directly through CopyEngine beforehand. withHistoryWindow
 * queues its check on a zero-delay timer before triggering the action, so the check runs inside
 * the modal dialog's own event loop and then rejects the dialog. The fixture's prompter answers
 * every message box and records it, and each test inspects that record after the window closes.
 * The second test edits the backup store's SQLite file directly: first it ages a run, then it
 * overwrites the file with bytes that are not a database.
 */
#include "gui_fixture.h"

#include "core/backup/backup_store.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/undo/undo_run.h"
#include "gui/history/history_dialog.h"
#include "gui/main_window/fomjm.h"
#include "template_tables.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace TemplateTables;

namespace
{
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
} // namespace

// The history window as the user reaches it: 工具 → 复制记录, the runs, a run's templates,
// 撤销 with its confirmations.
class GuiHistory : public GuiTestBase
{
    Q_OBJECT
  public:
    GuiHistory() : GuiTestBase({QStringList{"--edge-cases", "--accounts", "2"}, 0}) {}

  private slots:
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }
    void undoFromTheMenuAsksAgainForChangedTemplates();
    void storeInSightPrunedCheckedAndRecovered();

  private:
    // Runs `step` on the history window once it is up, then closes it.
    void withHistoryWindow(const std::function<void(HistoryDialog *)> &step);
};

void GuiHistory::withHistoryWindow(const std::function<void(HistoryDialog *)> &step)
{
    bool seen = false;
    // The timer fires only once events are processed again, which happens inside the dialog's
    // modal loop started by trigger(). A direct call would run before the dialog exists.
    QTimer::singleShot(0, this, [&] {
        HistoryDialog *dialog = nullptr;
        // A failed QTRY_VERIFY returns from this lambda before seen is set, so the check after
        // trigger() also fails.
        QTRY_VERIFY((dialog = qobject_cast<HistoryDialog *>(QApplication::activeModalWidget())));
        seen = true;
        step(dialog);
        // Closing the dialog ends its modal loop; without this, trigger() would never return.
        dialog->reject();
    });
    form()->actionHistory->trigger();
    QVERIFY(seen);
}

void GuiHistory::undoFromTheMenuAsksAgainForChangedTemplates()
{
    loginAs(kSource, kTarget);
    const Tables before = readTables(sim, kTarget);
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    request.items = {CopyItem{12, QStringLiteral("十二")}, CopyItem{13, QStringLiteral("十三")}};
    // run() yields one outcome per target, and value(0) takes the outcome for the single target.
    const CopyOutcome copy = CopyEngine(request).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    // The edit makes template 12 differ from what the copy wrote, so the undo must ask before
    // restoring it. Template 13 stays as copied. An empty string means the statement succeeded.
    QCOMPARE(
        sim.exec(kTarget, "update VoucherTemplates set VT_Name = N'会计改过' where VT_ID = 12"),
        QString());
    const Tables edited = readTables(sim, kTarget);

    // The callback answers Yes to every box except the one about a template changed since, so the
    // undo goes ahead but template 12 keeps the edit.
    prompts.onMessage = [this](const FakePrompter::Message &m) {
        // Yes to the undo, No to restoring the template changed since.
        prompts.answerYes = !m.text.contains(QStringLiteral("又被改动过"));
    };
    withHistoryWindow([&](HistoryDialog *dialog) {
        QTreeWidget *runs = dialog->runList();
        QCOMPARE(runs->topLevelItemCount(), 1);
        QCOMPARE(runs->topLevelItem(0)->text(2), kSource + QStringLiteral(" → ") + kTarget);
        // Column 3 counts the run's templates, here 12 and 13.
        QCOMPARE(runs->topLevelItem(0)->text(3), QStringLiteral("2"));
        QCOMPARE(runs->topLevelItem(0)->text(4), QStringLiteral("完成"));
        QTreeWidget *templates = dialog->templateList();
        QCOMPARE(templates->topLevelItemCount(), 2);
        QCOMPARE(templates->topLevelItem(0)->text(0), QStringLiteral("12"));
        QVERIFY(templates->topLevelItem(0)->text(2).contains(QStringLiteral("VoucherItems")));
        // Template 13 did not exist in the target before the copy, so undoing it means deleting
        // it.
        QCOMPARE(templates->topLevelItem(1)->text(2), QStringLiteral("原先没有"));

        QTest::mouseClick(dialog->undoButton(), Qt::LeftButton);
        QCOMPARE(runs->topLevelItemCount(), 2); // the undo is a run of its own, listed first
        QVERIFY(runs->topLevelItem(0)->text(1).contains(QString::number(copy.runId)));
    });

    const QStringList texts = prompts.texts();
    // There are three boxes: the undo confirmation for 2 templates, the question about 12 alone,
    // and a closing report that something was kept as it is.
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(0), undoConfirmationText(2));
    QVERIFY2(texts.at(1).contains(QStringLiteral("12")) &&
                 !texts.at(1).contains(QStringLiteral("十三")),
             qPrintable(texts.at(1)));
    QVERIFY2(texts.at(2).contains(QStringLiteral("保持原样")), qPrintable(texts.at(2)));
    for (const FakePrompter::Message &m : prompts.messages)
        QCOMPARE(m.title, QStringLiteral("提示信息"));
    const Tables now = readTables(sim, kTarget);
    QVERIFY(sameTemplate(now, edited, 12)); // left as the accountant changed it
    QVERIFY(sameTemplate(now, before, 13)); // absent before: deleted again
}

// The store below the lists: where it is and what it takes; 清理 by the policy set beside it,
// with what goes said first; on a damaged store the window says so (not the copy's words),
// 检查 says what is wrong and 恢复备份库 gets going again.
void GuiHistory::storeInSightPrunedCheckedAndRecovered()
{
    loginAs(kSource, kTarget);
    // Removing the store and its WAL and SHM companions starts from an empty store. The two runs
    // below are then the only ones, and the first gets the id that the UPDATE and the prune text
    // refer to.
    const QString file = BackupStore().path();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    for (qint32 id : {11, 12}) {
        request.items = {CopyItem{id, QString()}};
        const CopyOutcome copy = CopyEngine(request).run().value(0);
        QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    }
    {
        // A named connection keeps the default one untouched. removeDatabase comes only after the
        // block, once db is destroyed, because Qt will not remove a connection still held.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("age"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        // Back-dating run 1 by 200 days puts it past the 90-day default.
        QVERIFY(QSqlQuery(db).exec(
            QStringLiteral("UPDATE runs SET started = '%1' WHERE id = 1")
                .arg(QDateTime::currentDateTimeUtc().addDays(-200).toString(Qt::ISODateWithMs))));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("age"));

    withHistoryWindow([&](HistoryDialog *dialog) {
        QVERIFY2(dialog->storeLabel()->text().startsWith(QStringLiteral("备份库：") + file),
                 qPrintable(dialog->storeLabel()->text()));
        QCOMPARE(dialog->keepDaysBox()->value(), 90);
        QCOMPARE(dialog->keepRunsBox()->value(), 50);
        QVERIFY(!dialog->recoverButton()->isEnabled());
        QCOMPARE(dialog->runList()->topLevelItemCount(), 2);
        // With only 1 run kept, just the newest survives, so the prune names run 1.
        dialog->keepRunsBox()->setValue(1);
        QTest::mouseClick(dialog->pruneButton(), Qt::LeftButton);
        QCOMPARE(dialog->runList()->topLevelItemCount(), 1);
    });
    QStringList texts = prompts.texts();
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts.at(0).contains(QStringLiteral("清理将删除 1 次记录（第 1 次")),
             qPrintable(texts.at(0)));
    QVERIFY2(texts.at(1).contains(QStringLiteral("已删除 1 次记录")) &&
                 texts.at(1).contains(QStringLiteral("释放了")),
             qPrintable(texts.at(1)));

    // Damaged: not a database any more.
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The rewritten file does not begin with SQLite's header, so opening the store fails.
    damaged.write(QByteArray("损坏").repeated(3000));
    damaged.close();
    // Stale journal files are removed so SQLite cannot pair them with the overwritten file.
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
    // Clearing the record means texts() holds only the boxes from the second window.
    prompts.messages.clear();
    withHistoryWindow([&](HistoryDialog *dialog) {
        const QString hint = dialog->hintLabel()->text();
        QVERIFY2(hint.contains(QStringLiteral("无法读取本机的备份记录")) &&
                     hint.contains(QStringLiteral("恢复备份库")) &&
                     !hint.contains(QStringLiteral("本次复制未执行")),
                 qPrintable(hint));
        QCOMPARE(dialog->runList()->topLevelItemCount(), 0);
        QVERIFY(!dialog->undoButton()->isEnabled());
        QVERIFY(!dialog->pruneButton()->isEnabled());
        QVERIFY(dialog->recoverButton()->isEnabled());
        // 检查 reports the damage (box 0). 恢复备份库 asks for confirmation (box 1) and then says where
        // the damaged file went (box 2).
        QTest::mouseClick(dialog->checkButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->recoverButton(), Qt::LeftButton);
        QVERIFY(!dialog->recoverButton()->isEnabled());
        QVERIFY(dialog->pruneButton()->isEnabled());
        // The recovered store is new and empty, so there are no runs, and pruning is available
        // again.
        QCOMPARE(dialog->runList()->topLevelItemCount(), 0);
    });
    texts = prompts.texts();
    QCOMPARE(texts.size(), 3);
    QVERIFY2(texts.at(0).contains(QStringLiteral("已损坏")), qPrintable(texts.at(0)));
    QCOMPARE(texts.at(1), recoverConfirmationText(file));
    QVERIFY2(texts.at(2).contains(QStringLiteral("损坏的备份文件已移到")), qPrintable(texts.at(2)));
    for (const QString &t : texts)
        QVERIFY2(!t.contains(QStringLiteral("本次复制未执行")), qPrintable(t));
    // The new store passes BackupStore's own check outside the window too.
    QVERIFY(BackupStore::check().ok());
}

// The moc include is needed because GuiHistory is a Q_OBJECT declared in this .cpp.
QTEST_MAIN(GuiHistory)
#include "gui_history.moc"
