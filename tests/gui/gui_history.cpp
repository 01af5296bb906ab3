#include "gui_fixture.h"

#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/undo/undo_run.h"
#include "gui/history/history_dialog.h"
#include "gui/main_window/fomjm.h"
#include "template_tables.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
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

  private:
    // Runs `step` on the history window once it is up, then closes it.
    void withHistoryWindow(const std::function<void(HistoryDialog *)> &step);
};

void GuiHistory::withHistoryWindow(const std::function<void(HistoryDialog *)> &step)
{
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        HistoryDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<HistoryDialog *>(QApplication::activeModalWidget())));
        seen = true;
        step(dialog);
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
    const CopyOutcome copy = CopyEngine(request).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));
    QCOMPARE(
        sim.exec(kTarget, "update VoucherTemplates set VT_Name = N'会计改过' where VT_ID = 12"),
        QString());
    const Tables edited = readTables(sim, kTarget);

    prompts.onMessage = [this](const FakePrompter::Message &m) {
        // Yes to the undo, No to restoring the template changed since.
        prompts.answerYes = !m.text.contains(QStringLiteral("又被改动过"));
    };
    withHistoryWindow([&](HistoryDialog *dialog) {
        QTreeWidget *runs = dialog->runList();
        QCOMPARE(runs->topLevelItemCount(), 1);
        QCOMPARE(runs->topLevelItem(0)->text(2), kSource + QStringLiteral(" → ") + kTarget);
        QCOMPARE(runs->topLevelItem(0)->text(3), QStringLiteral("2"));
        QCOMPARE(runs->topLevelItem(0)->text(4), QStringLiteral("完成"));
        QTreeWidget *templates = dialog->templateList();
        QCOMPARE(templates->topLevelItemCount(), 2);
        QCOMPARE(templates->topLevelItem(0)->text(0), QStringLiteral("12"));
        QVERIFY(templates->topLevelItem(0)->text(2).contains(QStringLiteral("VoucherItems")));
        QCOMPARE(templates->topLevelItem(1)->text(2), QStringLiteral("原先没有"));

        QTest::mouseClick(dialog->undoButton(), Qt::LeftButton);
        QCOMPARE(runs->topLevelItemCount(), 2); // the undo is a run of its own, listed first
        QVERIFY(runs->topLevelItem(0)->text(1).contains(QString::number(copy.runId)));
    });

    const QStringList texts = prompts.texts();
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

QTEST_MAIN(GuiHistory)
#include "gui_history.moc"
