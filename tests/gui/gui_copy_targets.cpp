// 工具 → 复制到多个账套: the main window's selection into several account sets.
#include "gui_fixture.h"

#include "core/catalogue/selection_list.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_report.h"
#include "core/data/data_control.h"
#include "gui/copy/copy_targets_dialog.h"
#include "gui/main_window/fomjm.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{
// kSource is the login's source and never appears among the dialog's targets; kTarget is the
// login's target, which the dialog checks from the start.
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
// These are the four tables rowsOf reads for one template. The names are written as the schema
// spells them.
const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                          "VoucherFiexdLabel"};

// Keeps only the statements that begin, after any leading blanks, with delete, insert or update,
// in any case. The tests use it to prove that a path wrote nothing. \b needs a word end, so
// "deleted" or "update_x" do not count as writes.
QStringList writesIn(const QStringList &statements)
{
    // Static, so the pattern is built once and shared by every call.
    static const QRegularExpression write(QStringLiteral("^\\s*(delete|insert|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return statements.filter(write);
}
} // namespace

// Copies the main window's selection into several account sets of the same server, then checks
// prompts, progress labels and rows. The simulator's statement log and its fault rules are the
// only views into the server.
class GuiCopyTargets : public GuiTestBase
{
    Q_OBJECT
  public:
    // The arguments go to GuiTestBase unchanged. threeTargetsTheSecondFailing relies on the list
    // they produce: ACCSET_002_2026 to ACCSET_004_2026 plus ReportServerTmp, in that order.
    GuiCopyTargets() : GuiTestBase({{"--edge-cases", "--accounts", "4"}, 0}) {}

  private slots:
    // The simulator starts once for the whole case, so its data and fault rules carry over from
    // one test function to the next.
    void initTestCase() { startSimulator(); }
    void init()
    {
        startApp();
        // Each test starts at iver 852, the version stopsBeforeWriting treats as accepted; its
        // "unsupported version" row sets 853 instead.
        QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = 852"), QString());
    }
    void cleanup()
    {
        // The simulator outlives each test, so a delay or error rule left by a failing test would
        // otherwise hit the next one.
        sim.setFaults("[]");
        stopApp();
    }

    void threeTargetsTheSecondFailing();
    void slowReadsKeepTheMainWindowPainted_data();
    void slowReadsKeepTheMainWindowPainted();
    void stopsBeforeWriting_data();
    void stopsBeforeWriting();

  private:
    // One template's rows in the four tables (labels without their identity column).
    QStringList rowsOf(const QString &db, int id) const;
    // Triggers the menu entry; `inDialog` runs while the dialog is open.
};

// The rows come back as strings so that whole templates can be compared. Each row is prefixed with
// its table name, NULL is rendered as "<NULL>" so it differs from an empty string, and the list is
// sorted so query order does not matter.
QStringList GuiCopyTargets::rowsOf(const QString &db, int id) const
{
    QStringList rows;
    for (const QString &table : kTables) {
        // The row is taken by value because removeFirst changes it.
        for (QVariantList row : sim.query(
                 db, QStringLiteral("select * from %1 where VT_ID = %2").arg(table).arg(id))) {
            if (table == QLatin1String("VoucherFiexdLabel"))
                row.removeFirst();
            QStringList cells;
            for (const QVariant &v : row)
                cells << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
            // For example, VoucherItems row [12, abc, NULL] becomes "VoucherItems:12|abc|<NULL>".
            // The prefix also lets the regular expression at the check below pick rows by table.
            rows << table + ':' + cells.join('|');
        }
    }
    // Sorting makes two snapshots equal whenever they hold the same rows.
    rows.sort();
    return rows;
}

// Three targets are copied; in the second, the delete of 12's items is slowed and the insert of
// print items fails. The test then checks the confirmation, the report naming the failed target,
// the progress labels and each target's rows for every template.
void GuiCopyTargets::threeTargetsTheSecondFailing()
{
    const QStringList targets{"ACCSET_002_2026", "ACCSET_003_2026", "ACCSET_004_2026"};
    // 12 display, 11 print, 14 after them; the second target refuses 11's print items.
    const QList<int> ids{12, 11, 14};
    // Keys join the database and the id, e.g. "ACCSET_003_2026" + "11" gives "ACCSET_003_202611".
    // Every snapshot is taken before login.
    QMap<QString, QStringList> before;
    for (const QString &db : QStringList{kSource} + targets)
        for (int id : ids)
            before[db + QString::number(id)] = rowsOf(db, id);
    loginAs(kSource, kTarget);
    take(ids);
    const QString injected = QStringLiteral("Injected failure in the second target.");
    // The 700 ms delay holds the second target long enough for the 20 ms watcher to record its
    // "2/3" label. The error rule carries `injected` so the report can be matched against it.
    sim.setFaults(
        QJsonDocument(
            QJsonArray{QJsonObject{{"match", "^delete from ACCSET_003_2026\\.dbo\\.VoucherItems "
                                             "Where VT_ID = 12"},
                                   {"action", "delay"},
                                   {"ms", 700}},
                       QJsonObject{{"match", "^insert ACCSET_003_2026\\.dbo\\.VoucherItems_Prn"},
                                   {"action", "error"},
                                   {"message", injected}}})
            .toJson());
    QStringList progressTexts;
    QTimer watcher;
    // Every 20 ms, the watcher records the label of any visible progress dialog. Labels repeat;
    // the checks only use filter.
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && p->isVisible())
                progressTexts << p->labelText();
    });
    watcher.start(20);
    // The log is cleared before the copy starts.
    sim.clearLog();

    copyToMany([&](CopyTargetsDialog *dialog) {
        // Every account set but the source; the login's target checked.
        QStringList listed;
        for (int row = 0; row < dialog->list->count(); ++row)
            listed << dialog->list->item(row)->text();
        // The source is left out and ReportServerTmp is listed. Row order fixes which rows the
        // loop below checks.
        QCOMPARE(listed, QStringList({"ACCSET_002_2026", "ACCSET_003_2026", "ACCSET_004_2026",
                                      "ReportServerTmp"}));
        QCOMPARE(dialog->checkedTargets(), QStringList{kTarget});
        // Rows 1 and 2 are ACCSET_003_2026 and ACCSET_004_2026; row 0, the login's target, is
        // already checked, so three targets go.
        for (int row : {1, 2})
            dialog->list->item(row)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    watcher.stop();

    // Confirmation with the counts per target, then one report.
    QCOMPARE(prompts.messages.size(), 2);
    const FakePrompter::Message confirm = prompts.messages.at(0);
    QVERIFY(confirm.yesNo);
    QCOMPARE(confirm.text, copyConfirmationText());
    // Each target with what the compare found there; the templates in the details.
    for (const QString &t : targets)
        QVERIFY2(confirm.informative.contains(t + QStringLiteral("：新增 ")),
                 qPrintable(confirm.informative));
    // The details name the last target and template 11.
    QVERIFY2(confirm.details.contains(QStringLiteral("目标账套 ACCSET_004_2026：")) &&
                 confirm.details.contains(QStringLiteral("11 ")),
             qPrintable(confirm.details));
    const QString report = prompts.messages.at(1).text;
    QCOMPARE(prompts.messages.at(1).title, copyMessageTitle());
    // The report opens with the number of failed targets and their names, ahead of the per-target
    // lines.
    QVERIFY2(report.startsWith(QStringLiteral("1 个目标账套没有完成：ACCSET_003_2026")),
             qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("目标账套 ACCSET_002_2026：") + copyCompletedText(3)));
    QVERIFY(report.contains(QStringLiteral("目标账套 ACCSET_004_2026：") + copyCompletedText(3)));
    QVERIFY2(report.contains(QStringLiteral("目标账套 ACCSET_003_2026：单据模版 11")) &&
                 report.contains(injected),
             qPrintable(report));

    // The progress named the target and the template of each.
    QVERIFY2(!progressTexts.filter(QStringLiteral("目标账套 2/3：ACCSET_003_2026")).isEmpty(),
             qPrintable(progressTexts.join(" | ")));
    // This is the per-template progress over the three ids.
    QVERIFY(!progressTexts.filter(QStringLiteral("/3 条单据模版")).isEmpty());

    // One and three hold the source's templates; two got 12 only, 11 and 14 stay as they were.
    for (const QString &db : targets) {
        for (int id : ids) {
            // 12 is first in ids, so it reached ACCSET_003_2026 before 11 failed there; 14 comes
            // after the failure and is expected untouched.
            const bool copied = db != QLatin1String("ACCSET_003_2026") || id == 12;
            QStringList actual = rowsOf(db, id);
            // A copied template starts from the source's rows; any other starts from the target's
            // own snapshot.
            QStringList wanted = before.value((copied ? kSource : db) + QString::number(id));
            if (copied) {
                // A template's mode says which tables it replaces; the others stay the target's.
                const int mode =
                    sim.query(kSource, QStringLiteral("select VT_TemplateMode from "
                                                      "VoucherTemplates where VT_ID = %1")
                                           .arg(id))
                        .value(0)
                        .value(0)
                        .toInt();
                // Mode 0 replaces Templates and Items; any other mode replaces Templates,
                // Items_Prn and FiexdLabel. For example, a mode-1 template keeps the target's
                // VoucherItems rows.
                const QRegularExpression replaced(
                    mode == 0 ? "^Voucher(Templates|Items):"
                              : "^Voucher(Templates|Items_Prn|FiexdLabel):");
                const QStringList kept = before.value(db + QString::number(id));
                // wanted becomes the source's rows of the replaced tables plus the target's
                // earlier rows of the tables left alone.
                wanted = wanted.filter(replaced);
                for (const QString &row : kept)
                    if (!replaced.match(row).hasMatch())
                        wanted << row;
                wanted.sort();
            }
            QVERIFY2(actual == wanted, qPrintable(QString("%1, template %2").arg(db).arg(id)));
        }
    }
}

// The version read keeps the server busy for three seconds, one target's compare read for
// ten. The reads before the confirmation run off the windows' thread, for 确定 and for
// 复制到多个账套 alike: the main window repaints meanwhile, its controls wait, and the copy
// then goes on into every target.
void GuiCopyTargets::slowReadsKeepTheMainWindowPainted_data()
{
    QTest::addColumn<QStringList>("targets"); // empty: 确定, into the login's target
    QTest::addColumn<QString>("delayed");
    QTest::addColumn<QString>("report");
    // For 确定, the slow compare read is the login's target and the report counts two templates. For
    // the dialog, it is ACCSET_003_2026, and all three targets must finish.
    QTest::newRow("确定") << QStringList{} << kTarget << copyCompletedText(2);
    QTest::newRow("复制到多个账套")
        << QStringList{"ACCSET_002_2026", "ACCSET_003_2026", "ACCSET_004_2026"} << "ACCSET_003_2026"
        << QStringLiteral("3 个目标账套全部复制完成。");
}

void GuiCopyTargets::slowReadsKeepTheMainWindowPainted()
{
    QFETCH(QStringList, targets);
    QFETCH(QString, delayed);
    QFETCH(QString, report);
    loginAs(kSource, kTarget);
    take({12, 11});
    // Each rule fires once: 3000 ms on the version read plus 10000 ms on one compare read, which
    // is where the 13000 ms check comes from.
    sim.setFaults(
        QJsonDocument(QJsonArray{QJsonObject{{"match", "^select iver from"},
                                             {"database", "DUZADaro"},
                                             {"action", "delay"},
                                             {"ms", 3000},
                                             {"times", 1}},
                                 QJsonObject{{"match", QStringLiteral("^select .* from %1\\."
                                                                      "dbo\\.VoucherTemplates ")
                                                           .arg(delayed)},
                                             {"database", delayed},
                                             {"action", "delay"},
                                             {"ms", 10000},
                                             {"times", 1}}})
            .toJson());
    QElapsedTimer clock;
    clock.start();
    // The probe's paints and worst are read when the confirmation appears.
    PaintProbe mainWindow(form(), clock);
    // -1 means the confirmation has not appeared yet. Once it has, the ticker stops measuring.
    int paintsBeforeConfirmation = -1;
    qint64 worstBeforeConfirmation = -1, lastTick = -1, worstGap = 0;
    bool controlsWaited = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        // The main window can be gone during the run; the ticker skips those ticks.
        if (paintsBeforeConfirmation >= 0 || !form())
            return;
        // The windows' thread answers its timer all along.
        const qint64 now = clock.elapsed();
        // worstGap is the longest time between two 20 ms ticks. A thread blocked on the server
        // would show a gap of seconds.
        if (lastTick >= 0)
            worstGap = qMax(worstGap, now - lastTick);
        lastTick = now;
        mainWindow.tick();
        // A disabled 确定 with no modal window open means the controls were held while the reads ran
        // in the background.
        if (!QApplication::activeModalWidget() && !form()->CmdOK->isEnabled())
            controlsWaited = true;
    });
    // Only the first yes/no message, the confirmation, fixes the counts taken before it.
    prompts.onMessage = [&](const FakePrompter::Message &m) {
        if (m.yesNo && paintsBeforeConfirmation < 0) {
            paintsBeforeConfirmation = mainWindow.paints;
            worstBeforeConfirmation = mainWindow.worst;
        }
    };
    ticker.start(20);
    // The ticks are under way before the user starts the copy.
    QTest::qWait(200);
    if (targets.isEmpty()) {
        QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    } else {
        copyToMany([&](CopyTargetsDialog *dialog) {
            // Rows 1 and 2 plus the pre-checked row 0 make three targets.
            for (int row : {1, 2})
                dialog->list->item(row)->setCheckState(Qt::Checked);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
    }
    ticker.stop();
    // This clears any rule that never fired.
    sim.setFaults("[]");

    QVERIFY2(clock.elapsed() >= 13000, "the reads were not delayed");
    // A window that waits on the server itself paints nothing for thirteen seconds.
    QVERIFY2(paintsBeforeConfirmation > 50, qPrintable(QString::number(paintsBeforeConfirmation)));
    // Both limits are 1000 ms, far under the 3000 and 10000 ms delays.
    QVERIFY2(worstBeforeConfirmation < 1000, qPrintable(QString::number(worstBeforeConfirmation)));
    QVERIFY2(worstGap < 1000, qPrintable(QString::number(worstGap)));
    QVERIFY(controlsWaited);
    // 确定 must be enabled again after the copy.
    QVERIFY(form()->CmdOK->isEnabled());
    QCOMPARE(prompts.messages.size(), 2);
    // For 确定, targets is empty, so the informative text goes unchecked.
    for (const QString &t : targets)
        QVERIFY2(prompts.messages.at(0).informative.contains(t + QStringLiteral("：")),
                 qPrintable(prompts.messages.at(0).informative));
    QVERIFY2(prompts.messages.at(1).text.startsWith(report),
             qPrintable(prompts.messages.at(1).text));
}

void GuiCopyTargets::stopsBeforeWriting_data()
{
    QTest::addColumn<QString>("iver");
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QStringList>("messages");
    // Each row stops at a different point: the dialog closed, the version refused, nothing
    // selected, or No to the confirmation. None of them may write.
    QTest::newRow("dialog cancelled") << "852" << true << false << true << QStringList{};
    QTest::newRow("unsupported version")
        << "853" << true << true << true << QStringList{versionRefusedText()};
    QTest::newRow("empty selection")
        << "852" << false << true << true << QStringList{emptySelectionText()};
    QTest::newRow("answered No") << "852" << true << true << false
                                 << QStringList{copyConfirmationText()};
}

void GuiCopyTargets::stopsBeforeWriting()
{
    QFETCH(QString, iver);
    QFETCH(bool, withSelection);
    QFETCH(bool, accept);
    QFETCH(bool, answerYes);
    QFETCH(QStringList, messages);
    // This overrides init's 852 with the row's version.
    QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = " + iver), QString());
    loginAs(kSource, kTarget);
    if (withSelection)
        take({12, 11});
    // This decides what the fake prompter answers to the confirmation.
    prompts.answerYes = answerYes;
    sim.clearLog();
    copyToMany([&](CopyTargetsDialog *dialog) {
        // A target is checked in every row. When accept is false, the callback returns without
        // pressing 确定, and no message may follow.
        dialog->list->item(1)->setCheckState(Qt::Checked);
        if (accept)
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(prompts.texts(), messages);
    // No write may reach the server on any of these paths.
    QCOMPARE(writesIn(sim.statements()), QStringList());
    // The main window's selection is left as it was.
    QCOMPARE(form()->selection->count(), withSelection ? 2 : 0);
}

QTEST_MAIN(GuiCopyTargets)
#include "gui_copy_targets.moc"
