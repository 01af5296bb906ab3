/*
 * Drives the template copy window end to end against a simulated SQL server. Each test logs in
 * with a source and a target database, puts template ids in the selection and clicks OK. It then
 * checks the prompts the fake prompter recorded, the statements the simulator logged, and the rows
 * each database holds afterwards. Fault rules, given to the simulator as JSON, delay, fail or lock
 * matching statements so that the cancel, close, error and lock paths are reached; timers started
 * before the click fire while that click is handled and inspect or press the dialogs shown then.
 * The simulator lives for the whole class and only the app restarts per test, so copied rows carry
 * over, which is why several tests first make the target differ.
 */
#include "gui_fixture.h"

#include "store_faults.h"

#include "core/backup/backup_run.h"
#include "core/catalogue/selection_list.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/data/data_control.h"
#include "gui/copy/copy_progress_dialog.h"
#include "gui/main_window/fomjm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace
{
// Source and target database names, given to loginAs and used for direct reads and writes through
// the simulator.
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

// The delayed statement: the first one of template 11, the second of the selection {12, 11}
// (12 is a display template and never touches VoucherItems_Prn).
const QByteArray kSecondTemplateWaits =
    R"([{"match": "^delete from .*VoucherItems_Prn", "action": "delay", "ms": 60000}])";

// Scans the top-level widgets for a visible copy progress dialog and returns nullptr when none is
// shown. The slow-statement test uses this both to attach its paint probe once the dialog appears
// and to check that the dialog is gone after the run.
CopyProgressDialog *progressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<CopyProgressDialog *>(w);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Looks for the simulator log entry that the slow-statement test takes as proof that its cancel
// stopped the delayed statement on the server, rather than the statement running to its end.
bool attentionCutShort(const SimServer &sim)
{
    for (const SimServer::LogEntry &e : sim.log()) {
        if (e.kind == QLatin1String("ATTN") && e.text == QLatin1String("cut short"))
            return true;
    }
    return false;
}

// Database names are compared case-insensitively, so a login logged with other letter case still
// counts; the gate test uses this to prove the target was never connected to.
bool loggedInTo(const SimServer &sim, const QString &database)
{
    for (const SimServer::LogEntry &e : sim.log()) {
        if (e.kind == QLatin1String("LOGIN") &&
            e.database.compare(database, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Statements that change a table (the compare before the confirmation only reads).
QStringList writes(const SimServer &sim)
{
    // Static, so the pattern is built once. The \b keeps longer words that merely start with
    // insert, delete or update from matching, and every select, the compare included, is left out.
    static const QRegularExpression write(QStringLiteral("^\\s*(insert|delete|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sim.statements().filter(write);
}
} // namespace

class GuiCopy : public GuiTestBase
{
    Q_OBJECT
  public:
    GuiCopy() : GuiTestBase({{"--edge-cases", "--text-type", "varchar"}, 0}) {}

  private slots:
    // Started once for the class, so the simulated databases keep their changes from test to test.
    void initTestCase() { startSimulator(); }
    void init()
    {
        startApp();
        // Puts the version back to 852, a value the gate lets through, because
        // gateAndSelectionChecks changes it; an empty string from exec means the statement
        // succeeded.
        QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = 852"), QString());
    }
    void cleanup() { stopApp(); }

    void gateAndSelectionChecks_data();
    void gateAndSelectionChecks();
    void answeringNoWritesNothing();
    void confirmationBoxHasYesAsDefault();
    void copiesTheSelectionAndSaysHowMany();
    void failureIsReportedAndLeavesTemplateAsItWas();
    void longRunShowsProgressAndCanBeCancelled();
    void slowStatementKeepsWindowsAnsweringAndCancelInterruptsIt();
    void closingTheMainWindowDuringARun_data();
    void closingTheMainWindowDuringARun();
    void templateLockedByAnotherUser();
    void historyThatCannotRecordIsReported();

  private:
    using TemplateRows = QMap<QString, QList<QVariantList>>;
    TemplateRows templateRows(const QString &db, int id) const;
    QList<QVariantList> rows(const QString &db, const QString &table, int id) const;
};

// Reads one template's rows of a table in a fixed order, so two databases compare row by row. For
// example, rows(kTarget, "VoucherItems", 11) runs "select * from VoucherItems where VT_ID = 11
// order by CardItemNum" against the target.
QList<QVariantList> GuiCopy::rows(const QString &db, const QString &table, int id) const
{
    const QString key = table == QLatin1String("VoucherFiexdLabel") ? QStringLiteral("X, Y")
                        : table == QLatin1String("VoucherTemplates")
                            ? QStringLiteral("VT_ID")
                            : QStringLiteral("CardItemNum");
    QList<QVariantList> result =
        sim.query(db, QStringLiteral("select * from %1 where VT_ID = %2 order by %3")
                          .arg(table)
                          .arg(id)
                          .arg(key));
    if (table == QLatin1String("VoucherFiexdLabel")) {
        for (QVariantList &row : result)
            row.removeFirst(); // the identity column is numbered by each database itself
    }
    return result;
}

void GuiCopy::gateAndSelectionChecks_data()
{
    QTest::addColumn<QString>("iver");
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<QString>("message");
    // 853 and 85 are refused whatever the selection, and so is a NULL version. 852 and 8520 pass
    // the gate and then stop on the empty selection, so 85, a prefix of 852, is refused while 8520
    // passes.
    QTest::newRow("unsupported, empty selection") << "853" << false << versionRefusedText();
    QTest::newRow("unsupported, with selection") << "85" << true << versionRefusedText();
    QTest::newRow("NULL version") << "NULL" << true << versionRefusedText();
    QTest::newRow("852, empty selection") << "852" << false << emptySelectionText();
    QTest::newRow("8520, empty selection") << "8520" << false << emptySelectionText();
}

void GuiCopy::gateAndSelectionChecks()
{
    QFETCH(QString, iver);
    QFETCH(bool, withSelection);
    QFETCH(QString, message);
    // The value is pasted into the SQL unquoted, so the row "NULL" stores a real NULL.
    QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = " + iver), QString());
    loginAs(kSource, kTarget);
    if (withSelection)
        take({101});
    // Clearing the log after login leaves only what the click does: the gate must read the version
    // once, issue nothing else and never log in to the target.
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(prompts.messages.value(0).title, copyMessageTitle());
    QCOMPARE(sim.statements(), QStringList{"select iver from dbo.UA_Version"});
    QVERIFY(!loggedInTo(sim, kTarget));
}

void GuiCopy::answeringNoWritesNothing()
{
    loginAs(kSource, kTarget);
    take({101, 102});
    // The fake prompter answers No to the yes/no confirmation, which must then be the only
    // message.
    prompts.answerYes = false;
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages.value(0).yesNo);
    QCOMPARE(prompts.messages.value(0).text, copyConfirmationText());
    QCOMPARE(prompts.messages.value(0).text.at(0), QLatin1Char(' '));
    // Only inserts, deletes and updates count, so the reads made before the question is asked do
    // not fail this check.
    QCOMPARE(writes(sim), QStringList());
}

void GuiCopy::confirmationBoxHasYesAsDefault()
{
    loginAs(kSource, kTarget);
    take({101});
    // With no prompter instance the app shows a real QMessageBox, which the timer then finds as
    // the active modal widget. The fake is put back after the click so that the rest of the test
    // and cleanup use it again.
    Prompter::setInstance(nullptr);
    bool seen = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // seen limits the checks to the first box found; a tick with no box, or one after the box
        // was handled, does nothing.
        if (!box || seen)
            return;
        seen = true;
        QCOMPARE(box->windowTitle(), copyMessageTitle());
        QCOMPARE(box->text(), copyConfirmationText());
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        // Clicking No closes the modal box, which lets mouseClick return.
        box->button(QMessageBox::No)->click();
    });
    // Polls every 20 ms while the box's own modal loop runs inside the click.
    closer.start(20);
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    closer.stop();
    Prompter::setInstance(&prompts);
    QVERIFY(seen);
    QCOMPARE(writes(sim), QStringList());
}

void GuiCopy::copiesTheSelectionAndSaysHowMany()
{
    loginAs(kSource, kTarget);
    const QList<int> ids{101, 102, 40000};
    take(ids);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    // Exactly two prompts are expected: the confirmation, then the success message carrying the
    // count 3 for the three ids.
    QCOMPARE(prompts.texts(), QStringList({copyConfirmationText(),
                                           QStringLiteral("恭喜您，3 条单据模版复制成功！")}));
    for (int id : ids) {
        QCOMPARE(rows(kTarget, "VoucherTemplates", id), rows(kSource, "VoucherTemplates", id));
    }
    // The window looks the same after the run.
    QCOMPARE(form()->selection->count(), 3);
    QVERIFY(form()->isVisible());
}

void GuiCopy::failureIsReportedAndLeavesTemplateAsItWas()
{
    loginAs(kSource, kTarget);
    take({101, 102});
    // Both differ in the target, whatever earlier tests copied: both are written.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Width = VT_Width + 1 "
                               "where VT_ID in (101, 102)"),
             QString());
    const QList<QVariantList> before = rows(kTarget, "VoucherTemplates", 102);
    // The first insert into VoucherTemplates succeeds and the second fails with error 547. With
    // the selection 101, 102, the failure lands on 102, the id the report must name.
    sim.setFaults(R"([{"match": "^insert .*VoucherTemplates", "action": "error", "number": 547,
                       "class": 16, "message": "Injected failure.", "after": 1, "times": 1}])");
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.value(1).text;
    QCOMPARE(prompts.messages.value(1).title, copyMessageTitle());
    QVERIFY2(report.contains("102") && report.contains("Injected failure."), qPrintable(report));
    // Checks that the failure report does not contain the wording of the success message.
    QVERIFY(!report.contains(QStringLiteral("恭喜")));
    // 102 keeps the rows it had before the run, so its partial writes were undone, while 101,
    // written before the failure, stays copied.
    QCOMPARE(rows(kTarget, "VoucherTemplates", 102), before);
    QCOMPARE(rows(kTarget, "VoucherTemplates", 101), rows(kSource, "VoucherTemplates", 101));
}

void GuiCopy::longRunShowsProgressAndCanBeCancelled()
{
    // More templates than one round trip carries: a cancel takes effect at the end of the
    // batch under way.
    QList<int> ids;
    for (const QVariantList &row :
         sim.query(kSource, "select VT_ID from VoucherTemplates where VT_TemplateMode = 0 or "
                            "VT_TemplateMode = 1 order by VT_ID"))
        ids << row.value(0).toInt();
    // kBatchSize + 6 ids fill one batch and spill into a second, so a cancel during the first
    // batch leaves some templates uncopied.
    ids = ids.mid(0, CopyEngine::kBatchSize + 6);
    QCOMPARE(ids.size(), CopyEngine::kBatchSize + 6);
    QList<int> differing;
    for (int id : ids) {
        if (rows(kTarget, "VoucherTemplates", id) != rows(kSource, "VoucherTemplates", id))
            differing << id;
    }
    // At least three must differ beforehand, so that templates left uncopied can be told apart
    // from copied ones afterwards.
    QVERIFY(differing.size() >= 3);
    loginAs(kSource, kTarget);
    take(ids);
    // Delaying this select by 700 ms keeps the run going long enough for the watcher to find the
    // progress dialog.
    sim.setFaults(R"([{"match": "^select VT_ID, VT_TemplateMode", "action": "delay", "ms": 700}])");
    bool sawProgress = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (dialog && dialog->isVisible() && !sawProgress) {
                sawProgress = true;
                // The label must carry "/N", where N is the number selected, here kBatchSize + 6.
                QVERIFY(dialog->labelText().contains(QStringLiteral("/%1").arg(ids.size())));
                QPushButton *cancel = dialog->findChild<QPushButton *>();
                QVERIFY(cancel && cancel->text() == QStringLiteral("取消"));
                cancel->click();
            }
        }
    });
    watcher.start(20);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    watcher.stop();
    // Faults are cleared before the checks so that rows() reads without the delay.
    sim.setFaults("[]");
    QVERIFY(sawProgress);
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.value(1).text;
    QVERIFY2(!report.contains(QStringLiteral("恭喜")), qPrintable(report));
    // The templates the message counts are copied whole; the others, the one under way at the
    // cancel included, are untouched.
    const QRegularExpressionMatch counted =
        QRegularExpression(QStringLiteral("已复制 (\\d+) 条")).match(report);
    QVERIFY2(counted.hasMatch(), qPrintable(report));
    const int copied = counted.captured(1).toInt();
    QVERIFY2(copied < ids.size(), qPrintable(report));
    // The first copied ids, in selection order, must match the source. A later id that differed
    // beforehand must still differ; ids that were already equal prove nothing and are skipped.
    for (int i = 0; i < ids.size(); ++i) {
        const int id = ids.at(i);
        const bool same =
            rows(kTarget, "VoucherTemplates", id) == rows(kSource, "VoucherTemplates", id);
        if (i < copied)
            QVERIFY2(same, qPrintable(QString("template %1 was not copied").arg(id)));
        else if (differing.contains(id))
            QVERIFY2(!same, qPrintable(QString("template %1 was copied after the cancel").arg(id)));
    }
}

// Gathers the rows of all four tables for one template, so items and labels are compared along
// with the template row.
GuiCopy::TemplateRows GuiCopy::templateRows(const QString &db, int id) const
{
    TemplateRows all;
    for (const QString &table :
         QStringList{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn", "VoucherFiexdLabel"})
        all.insert(table, rows(db, table, id));
    return all;
}

// The second template's first statement keeps the server busy for a minute. Measured in the
// GUI thread's own event loop while the run goes on: the gap between timer ticks and how long
// the main window and the progress window take to repaint.
void GuiCopy::slowStatementKeepsWindowsAnsweringAndCancelInterruptsIt()
{
    loginAs(kSource, kTarget);
    // 12 runs first and finishes before the delayed delete starts; it is the one template the
    // cancel message counts as copied.
    take({12, 11});
    // Earlier tests may have copied it: the target's template 11 differs from the source's.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Name = 'old 11' where VT_ID = 11"),
             QString());
    const TemplateRows before = templateRows(kTarget, 11);
    QVERIFY(before != templateRows(kSource, 11));
    // Print rows must exist, so that finding them still there after the cancel shows the delete
    // was undone.
    QVERIFY(!before.value("VoucherItems_Prn").isEmpty());
    sim.setFaults(kSecondTemplateWaits);
    sim.clearLog();

    QElapsedTimer clock;
    clock.start();
    PaintProbe mainWindow(form(), clock);
    // Created on the first tick that finds the dialog, since the dialog exists only once the run
    // has started.
    std::unique_ptr<PaintProbe> progress;
    // All times are in ms from clock, and -1 means the event has not happened yet. worstGap is the
    // longest interval between ticks, so a blocked GUI thread shows as a gap far over 20 ms.
    qint64 lastTick = -1, worstGap = 0, waitingSince = -1, cancelledAt = -1, endedAt = -1;
    QString labelWhenCancelled;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            worstGap = qMax(worstGap, now - lastTick);
        lastTick = now;
        mainWindow.tick();
        CopyProgressDialog *dialog = progressWindow();
        if (dialog && !progress)
            progress = std::make_unique<PaintProbe>(dialog, clock);
        if (progress)
            progress->tick();
        // Both templates travel in one batch; the window says when it has waited on the
        // server for two seconds, which is the second template's delayed delete.
        if (dialog && waitingSince < 0 &&
            dialog->labelText().contains(QStringLiteral("正在等待服务器…")))
            waitingSince = now;
        // The cancel comes one second after the waiting label appears. With a 60 s delay, it lands
        // while the delete is still running on the server.
        if (dialog && cancelledAt < 0 && waitingSince >= 0 && now - waitingSince >= 1000) {
            labelWhenCancelled = dialog->labelText();
            cancelledAt = clock.elapsed();
            dialog->findChild<QPushButton *>()->click();
        }
    });
    // Only the final report is not a yes/no question, so endedAt marks when the run's result was
    // shown.
    prompts.onMessage = [&](const FakePrompter::Message &m) {
        if (!m.yesNo)
            endedAt = clock.elapsed();
    };
    ticker.start(20);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    ticker.stop();
    sim.setFaults("[]");

    QVERIFY2(cancelledAt >= 0, "the delayed statement was never under way");
    // Ending less than 2 s after the cancel, with about 59 s of delay still left, shows that the
    // statement was interrupted and not waited out.
    QVERIFY2(endedAt - cancelledAt < 2000, qPrintable(QString::number(endedAt - cancelledAt)));
    // 100 ms allows for a few late 20 ms ticks but not for an event loop blocked by the server.
    QVERIFY2(worstGap < 100, qPrintable(QString::number(worstGap)));
    QVERIFY(mainWindow.paints > 10);
    QVERIFY2(mainWindow.worst < 100, qPrintable(QString::number(mainWindow.worst)));
    QVERIFY(progress && progress->paints > 10);
    QVERIFY2(progress->worst < 100, qPrintable(QString::number(progress->worst)));
    QVERIFY2(labelWhenCancelled.contains(QStringLiteral("正在等待服务器…")),
             qPrintable(labelWhenCancelled));

    QCOMPARE(prompts.texts().last(),
             QStringLiteral("复制已取消：已复制 1 条单据模版，其余 1 条单据模版未复制。"));
    QCOMPARE(templateRows(kTarget, 12), templateRows(kSource, 12));
    QCOMPARE(templateRows(kTarget, 11), before);
    QVERIFY(attentionCutShort(sim));
    // After the run the OK button works again and no progress dialog is left on screen.
    QVERIFY(form()->CmdOK->isEnabled());
    QVERIFY(!progressWindow());
}

void GuiCopy::closingTheMainWindowDuringARun_data()
{
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QByteArray>("faults");
    // Answering Yes to the close question cancels the 60 s delay and closes the window. Answering
    // No lets the run go on, so that row's delay is 1.5 s to keep the test short.
    QTest::newRow("cancel and close") << true << kSecondTemplateWaits;
    QTest::newRow("go on") << false << QByteArray(R"([{"match": "^delete from .*VoucherItems_Prn",
                                               "action": "delay", "ms": 1500}])");
}

void GuiCopy::closingTheMainWindowDuringARun()
{
    QFETCH(bool, answerYes);
    QFETCH(QByteArray, faults);
    loginAs(kSource, kTarget);
    take({12, 11});
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Name = 'old 11' where VT_ID = 11"),
             QString());
    const TemplateRows before = templateRows(kTarget, 11);
    sim.setFaults(faults);
    sim.clearLog();
    // Yes goes to the confirmation; answerYes is swapped in only once the run is under way, for
    // the close question.
    prompts.answerYes = true; // the copy's confirmation
    bool closeAsked = false, stillShownAfterAsking = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        // The copy's first print statement, not the compare's read before the confirmation.
        if (!closeAsked && !sim.statements()
                                .filter(QRegularExpression("^(?i)delete from .*VoucherItems_Prn"))
                                .isEmpty()) {
            closeAsked = true;
            prompts.answerYes = answerYes;
            form()->close();
            // Read straight after close(): the window must stay up while the question is asked
            // during the run.
            stillShownAfterAsking = main().isShown();
        }
    });
    closer.start(100);
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    closer.stop();
    sim.setFaults("[]");
    // Restored so that any later prompt is answered Yes.
    prompts.answerYes = true;

    QVERIFY(closeAsked);
    QVERIFY(stillShownAfterAsking);
    QVERIFY(prompts.texts().contains(copyRunningCloseText()));
    QCOMPARE(templateRows(kTarget, 12), templateRows(kSource, 12));
    if (answerYes) {
        QCOMPARE(prompts.texts().last(),
                 QStringLiteral("复制已取消：已复制 1 条单据模版，其余 1 条单据模版未复制。"));
        QCOMPARE(templateRows(kTarget, 11), before);
        // QTRY_VERIFY waits, because the window closes only after the cancelled run has ended.
        QTRY_VERIFY(!main().isShown());
    } else {
        // Answering No leaves the main window up, and both templates end up copied.
        QCOMPARE(prompts.texts().last(), copyCompletedText(2));
        QCOMPARE(templateRows(kTarget, 11), templateRows(kSource, 11));
        QVERIFY(main().isShown());
    }
}

void GuiCopy::templateLockedByAnotherUser()
{
    loginAs(kSource, kTarget);
    take({12, 11});
    // Earlier tests may have copied it: the target's template 11 differs from the source's.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Name = 'old 11' where VT_ID = 11"),
             QString());
    const TemplateRows before = templateRows(kTarget, 11);
    QVERIFY(before != templateRows(kSource, 11));
    QVERIFY(!before.value("VoucherItems_Prn").isEmpty());
    // The lock rule holds the print delete for up to a minute, far longer than the one-second lock
    // timeout set below.
    sim.setFaults(R"([{"match": "^delete from .*VoucherItems_Prn", "action": "lock",
                       "ms": 60000}])");
    // The run sends this as SET LOCK_TIMEOUT 1000, checked at the end, so the field is counted in
    // seconds.
    main().lockTimeout = 1;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    const qint64 took = clock.elapsed();
    sim.setFaults("[]");

    // At least the 1 s timeout and far below the 60 s hold, so the run gave up on the lock rather
    // than outlasting it.
    QVERIFY2(took >= 1000 && took < 15000, qPrintable(QString::number(took)));
    QCOMPARE(prompts.messages.size(), 2);
    const QString report = prompts.messages.value(1).text;
    QVERIFY2(report.contains(lockedByOthersText()) &&
                 report.contains(QStringLiteral("未作任何改动")),
             qPrintable(report));
    // 12 was copied before 11 met the lock, and the report counts it.
    QVERIFY(report.contains(QStringLiteral("在此之前已复制 1 条")));
    QCOMPARE(templateRows(kTarget, 12), templateRows(kSource, 12));
    QCOMPARE(templateRows(kTarget, 11), before);
    QVERIFY(sim.statements().contains(QStringLiteral("SET LOCK_TIMEOUT 1000")));
}

// The store takes the run but not its "written" marks: the report says the templates are
// copied, and that the history could not record it, and why.
void GuiCopy::historyThatCannotRecordIsReported()
{
    // The data directory comes from the environment. Opening a BackupStore there first makes sure
    // the store exists before the fault is put on it.
    const QString store = QString::fromUtf8(qgetenv("VTCOPY_DATA_DIR"));
    const QString reason = QStringLiteral("disk I/O error");
    {
        BackupStore opened(store);
        QVERIFY2(opened.open(), qPrintable(opened.errorString()));
    }
    QCOMPARE(StoreFaults::refuseWrittenMarks(store, reason), QString());
    // Mend's destructor lets the written marks through again however the test ends, even when a
    // failed check returns early, so later tests get a working store.
    const struct Mend {
        QString directory;
        ~Mend() { StoreFaults::acceptWrittenMarks(directory); }
    } mend{store};
    loginAs(kSource, kTarget);
    take({101, 102});
    // Both differ in the target, whatever earlier tests copied: both are written.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Width = VT_Width + 1 "
                               "where VT_ID in (101, 102)"),
             QString());
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.texts().size(), 2);
    const QString report = prompts.texts().last();
    // The report starts with the usual completion text, followed on a new line by the history
    // message, and somewhere contains the reason given to refuseWrittenMarks.
    QVERIFY2(report.startsWith(copyCompletedText(2) + QLatin1Char('\n') +
                               historyNotRecordedText(QString())) &&
                 report.contains(reason),
             qPrintable(report));
    // The copy itself still happened, even though the history could not record it.
    QCOMPARE(rows(kTarget, "VoucherTemplates", 102), rows(kSource, "VoucherTemplates", 102));
}

// QTEST_MAIN builds the QApplication the widget tests need and runs each private slot. The moc
// include is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(GuiCopy)
#include "gui_copy.moc"
