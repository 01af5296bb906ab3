// The comparison window's 版式 view, driven through the real event loop from the main window.
#include "gui_fixture.h"

#include "core/catalogue/selection_list.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_types.h"
#include "core/data/catalogue_model.h"
#include "core/data/data_control.h"
#include "gui/app/prompter.h"
#include "gui/compare/compare_dialog.h"
#include "gui/history/history_dialog.h"
#include "gui/main_window/fomjm.h"
#include "gui/sketch/sketch_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
constexpr int kChanged = 10; // display template: item 2 moved in the target, item 3 gone
constexpr int kPrint = 19;   // print template, the same on both sides
constexpr int kNew = 24;     // only in the source (removed from the target below)

QStringList writes(const SimServer &sim)
{
    // Keeps logged statements that start with insert, delete or update in any case after optional
    // spaces. \b stops e.g. "updates" from matching.
    static const QRegularExpression write(QStringLiteral("^\\s*(insert|delete|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sim.statements().filter(write);
}

// Colours of the image within a small distance of a colour.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts when the summed RGB difference is below 30; e.g. (250, 10, 10)
            // against (255, 0, 0) differs by 25 and counts.
            n += qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
                     qAbs(c.blue() - colour.blue()) <
                 30;
        }
    return n;
}

} // namespace

class GuiSketch : public GuiTestBase
{
    Q_OBJECT
  public:
    GuiSketch() : GuiTestBase({{"--edge-cases", "--accounts", "2", "--items", "12"}, 0}) {}

  private slots:
    void initTestCase();
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void layoutTabDrawsTheChosenTemplate();
    void closingWhileReadingWaitsForTheRead();
    void confirmationOffersTheLayouts();
    void messageBoxStaysUpAfterItsActionButton();
    // Last: it copies into the target.
    void historyShowsTheTemplateBeforeTheCopy();

  private:
    CompareDialog *openComparison(const QList<int> &ids);
    void chooseTemplate(CompareDialog *dialog, int id);
};

void GuiSketch::initTestCase()
{
    startSimulator();
    // Runs once for all cases. It makes the target differ from the source: item 2 of kChanged is
    // shifted by 500, item 3 is removed, and kNew is deleted entirely. Comparing with an empty
    // string requires exec to report nothing.
    QCOMPARE(sim.exec(kTarget, QStringLiteral("update VoucherItems set COX = COX - 500 "
                                              "where VT_ID = %1 and CardItemNum = 2;"
                                              "delete from VoucherItems where VT_ID = %1 and "
                                              "CardItemNum = 3;"
                                              "delete from VoucherItems where VT_ID = %2;"
                                              "delete from VoucherTemplates where VT_ID = %2")
                                   .arg(kChanged)
                                   .arg(kNew)),
             QString());
}

CompareDialog *GuiSketch::openComparison(const QList<int> &ids)
{
    loginAs(kSource, kTarget);
    CatalogueModel *catalogue = form()->Adodc1->recordset();
    // For each id, scans the catalogue, makes the matching row current in DaGMB and presses >. An
    // id with no row is skipped, and the count check then returns null.
    for (int id : ids) {
        for (int r = 0; r < catalogue->rowCount(); ++r) {
            if (catalogue->data(catalogue->index(r, 0)).toInt() == id) {
                form()->DaGMB->setCurrentIndex(catalogue->index(r, 0));
                QTest::mouseClick(form()->Cmd1, Qt::LeftButton);
            }
        }
    }
    if (form()->selection->count() != ids.size())
        return nullptr;
    form()->actionCompare->trigger();
    CompareDialog *dialog = nullptr;
    // QTRY macros return from the enclosing function on failure, so they are wrapped in void
    // lambdas; openComparison can then still return a pointer, null if the dialog never appeared.
    [&] { QTRY_VERIFY((dialog = form()->findChild<CompareDialog *>()) != nullptr); }();
    if (dialog)
        [&] { QTRY_COMPARE(dialog->proxy->rowCount(), ids.size()); }();
    return dialog;
}

void GuiSketch::chooseTemplate(CompareDialog *dialog, int id)
{
    // Clicks column 1 of the matching row; an id with no row clicks nothing.
    for (int r = 0; r < dialog->proxy->rowCount(); ++r)
        if (dialog->proxy->index(r, 0).data().toInt() == id)
            QTest::mouseClick(dialog->templates->viewport(), Qt::LeftButton, {},
                              dialog->templates->visualRect(dialog->proxy->index(r, 1)).center());
}

void GuiSketch::layoutTabDrawsTheChosenTemplate()
{
    CompareDialog *dialog = openComparison({kChanged, kPrint, kNew});
    QVERIFY(dialog);
    SketchView *view = dialog->sketch;
    // Clears the log so the statement counts at the end see only this case's reads.
    sim.clearLog();
    chooseTemplate(dialog, kChanged);
    // Nothing is read for a tab out of sight.
    QVERIFY(!view->reading());
    QCOMPARE(view->shownId(), 0);

    QTabBar *tabs = dialog->detailTabs->tabBar();
    QCOMPARE(dialog->detailTabs->tabText(1), QStringLiteral("版式(&L)"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    // Showing tab 1 starts the read; the wait ends once reading stops and kChanged is displayed.
    QTRY_VERIFY(!view->reading() && view->shownId() == kChanged);
    QVERIFY(view->canvas->isVisible());
    QCOMPARE(view->arrangement->currentText(), QStringLiteral("叠加"));
    QCOMPARE(view->status->text(), QStringLiteral("复制将改变 2 处。"));
    const QStringList changes = view->canvas->sketch().changes();
    QVERIFY2(changes.contains(QStringLiteral(
                 "移动：项目 2「日期」(2100, 600, 2200 × 300) → (2600, 600, 2200 × 300)")),
             qPrintable(changes.join('\n')));
    QVERIFY(changes.contains(QStringLiteral("新增：项目 3「客户」")));
    // On the screen: the moved one in its colour, the added one in its own.
    QImage shot = view->canvas->grab().toImage();
    // More than 50 pixels of each mark colour must appear, so a few stray matching pixels cannot
    // pass.
    QVERIFY(pixelsNear(shot, Sketch::markColor(ChangeMoved)) > 50);
    QVERIFY(pixelsNear(shot, Sketch::markColor(ChangeAdded)) > 50);

    // Side by side is wider; twice the zoom, twice the size.
    const QSize overlay = view->canvas->size();
    view->arrangement->setCurrentIndex(view->arrangement->findData(SketchView::SideBySide));
    // Must exceed 1.5 times the overlay width; e.g. an overlay 400 wide requires more than 600.
    QVERIFY(view->canvas->width() > overlay.width() * 3 / 2);
    const QSize sides = view->canvas->size();
    view->zoom->setCurrentIndex(view->zoom->findData(200));
    // A 200% zoom must double the width to within two pixels, which allows for rounding.
    QVERIFY(qAbs(view->canvas->width() - 2 * sides.width()) <= 2);

    // Exported as the user sees it.
    QTemporaryDir dir;
    QString error;
    QVERIFY2(view->exportTo(dir.filePath("sides.svg"), &error), qPrintable(error));
    QFile svg(dir.filePath("sides.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    // Item 2's text is drawn once per side, so the SVG holds it exactly twice.
    QCOMPARE(QString::fromUtf8(svg.readAll()).count(QStringLiteral(">日期</text>")), 2);
    // A .bmp name is refused, and error lists the accepted formats.
    QVERIFY(!view->exportTo(dir.filePath("sides.bmp"), &error));
    QVERIFY(error.contains(QStringLiteral(".png、.svg 或 .pdf")));

    // A template the target lacks: all added; the target alone has nothing to draw.
    chooseTemplate(dialog, kNew);
    QTRY_VERIFY(!view->reading() && view->shownId() == kNew);
    QCOMPARE(view->canvas->sketch().changes().value(0),
             QStringLiteral("目标账套中没有此单据模版：复制将整个新增。"));
    view->arrangement->setCurrentIndex(view->arrangement->findData(SketchView::TargetOnly));
    // With only the target shown, kNew has nothing to draw, so export is disabled.
    QVERIFY(view->canvas->sketch().isEmpty());
    QVERIFY(!view->exportButton->isEnabled());
    QCOMPARE(view->status->text(), QStringLiteral("目标账套中没有单据模版 24：复制将整个新增。"));

    // The print template, the same on both sides: its labels drawn, nothing marked.
    view->arrangement->setCurrentIndex(view->arrangement->findData(SketchView::Overlay));
    chooseTemplate(dialog, kPrint);
    QTRY_VERIFY(!view->reading() && view->shownId() == kPrint);
    QCOMPARE(view->status->text(), QStringLiteral("版式相同：复制不改变所画的任何地方。"));

    // It read each template once (four tables in two account sets), naming it by number,
    // and wrote nothing.
    const QStringList logged = sim.statements();
    // The \b keeps id 10 from also counting statements for 100 or 101. A second read of an id
    // would push its count above 8.
    for (int id : {kChanged, kNew, kPrint})
        QCOMPARE(logged.filter(QRegularExpression(QStringLiteral("VT_ID = %1\\b").arg(id))).size(),
                 8);
    QCOMPARE(writes(sim), QStringList());
    QVERIFY(prompts.messages.isEmpty());
}

void GuiSketch::closingWhileReadingWaitsForTheRead()
{
    CompareDialog *dialog = openComparison({kChanged, kPrint});
    QVERIFY(dialog);
    // Delays every statement mentioning VoucherFiexdLabel by 1.5 s, so the read is still running
    // when the dialog is closed.
    sim.setFaults(R"([{"match": "VoucherFiexdLabel", "action": "delay", "ms": 1500}])");
    dialog->detailTabs->setCurrentWidget(dialog->sketch);
    QTRY_VERIFY(dialog->sketch->reading());
    dialog->close();
    QTRY_VERIFY(!form()->findChild<CompareDialog *>());
    // Faults are reset so the later cases run without delays.
    sim.setFaults("[]");
}

void GuiSketch::confirmationOffersTheLayouts()
{
    // kPrint made identical in the target: the copy leaves it alone.
    CopyRun same(sim.serverName(), sim.password(), kSource, kTarget, {{kPrint, {}}});
    QCOMPARE(same.run().status, CopyOutcome::Done);
    CompareDialog *comparison = openComparison({kChanged, kPrint, kNew});
    QVERIFY(comparison);
    comparison->close();
    QTRY_VERIFY(!form()->findChild<CompareDialog *>());
    sim.clearLog();
    // Answering no cancels the copy, so writes() must find nothing after OK.
    prompts.answerYes = false;
    bool looked = false;
    // Called for the confirmation. Invoking its action must open the comparison on the sketch tab,
    // listing only the two templates the copy would write.
    prompts.onMessage = [&](const FakePrompter::Message &m) {
        QCOMPARE(m.actionText, QStringLiteral("查看版式(&L)…"));
        QVERIFY(m.action);
        // While the box waits: the layouts of what the copy writes, on the 版式 tab.
        m.action(form());
        CompareDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = form()->findChild<CompareDialog *>()) != nullptr);
        QCOMPARE(dialog->detailTabs->currentWidget(), static_cast<QWidget *>(dialog->sketch));
        QTRY_COMPARE(dialog->proxy->rowCount(), 2); // not kPrint: it is not written
        QTRY_VERIFY(!dialog->sketch->reading() && dialog->sketch->shownId() == kChanged);
        QVERIFY(dialog->sketch->canvas->sketch().changes().contains(
            QStringLiteral("新增：项目 3「客户」")));
        dialog->close();
        looked = true;
    };
    // OK must lead to exactly one message, the confirmation, and because it was answered no, to no
    // writes.
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QVERIFY(looked);
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(writes(sim), QStringList());
}

void GuiSketch::messageBoxStaysUpAfterItsActionButton()
{
    // Real QMessageBox instances are used; the scope guard restores the fake even if a check
    // returns early.
    Prompter::setInstance(nullptr); // the real boxes
    const auto restore = qScopeGuard([this] { Prompter::setInstance(&prompts); });
    int actions = 0;
    bool stayedUp = false;
    // A zero-delay timer fires once the modal box's event loop is running, letting the lambda find
    // the box and press its buttons.
    QTimer::singleShot(0, this, [&] {
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        // Pressing No on leaving, even after a failed check, ends the modal loop so
        // askYesNoWithAction returns false.
        const auto no = qScopeGuard([box] { box->button(QMessageBox::No)->click(); });
        QAbstractButton *extra = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QStringLiteral("查看版式(&L)…"))
                extra = b;
        QVERIFY(extra);
        extra->click();
        QCoreApplication::processEvents();
        // The box must still be visible after its extra button, and the action must have run once
        // with the box passed as over.
        stayedUp = box->isVisible();
    });
    const bool yes = prompter().askYesNoWithAction(
        nullptr, QStringLiteral("提示信息"), QStringLiteral("继续？"), QString(), QString(),
        QStringLiteral("查看版式(&L)…"), [&](QWidget *over) {
            QVERIFY(qobject_cast<QMessageBox *>(over));
            ++actions;
        });
    QCOMPARE(actions, 1);
    QVERIFY(stayedUp);
    QVERIFY(!yes);
}

void GuiSketch::historyShowsTheTemplateBeforeTheCopy()
{
    loginAs(kSource, kTarget);
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    request.items = {CopyItem{kChanged, QStringLiteral("十")},
                     CopyItem{kNew, QStringLiteral("新")}};
    // The copy runs without the window, so only the history dialog is driven through the GUI.
    const CopyOutcome copy = CopyEngine(request).run().value(0);
    QVERIFY2(copy.status == CopyOutcome::Done, qPrintable(copy.error));

    bool seen = false;
    QTemporaryDir dir;
    // The same zero-delay timer reaches the modal history dialog while exec blocks in trigger.
    QTimer::singleShot(0, this, [&] {
        HistoryDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<HistoryDialog *>(QApplication::activeModalWidget())));
        seen = true;
        // A failed check returns early: the window closes all the same.
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        QTreeWidget *templates = dialog->templateList();
        SketchView *view = dialog->sketchView();
        // Item 0 must be kChanged and item 1 kNew.
        QTRY_COMPARE(templates->topLevelItemCount(), 2);
        // The changed one as it was: item 2 still 500 twips left, item 3 not there.
        templates->setCurrentItem(templates->topLevelItem(0));
        QCOMPARE(view->shownId(), kChanged);
        QString error;
        QVERIFY2(view->exportTo(dir.filePath("before.svg"), &error), qPrintable(error));
        QFile svg(dir.filePath("before.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(svg.readAll());
        QVERIFY(text.contains(QStringLiteral(">日期</text>")));
        QVERIFY(!text.contains(QStringLiteral(">客户</text>")));
        // The exported SVG must carry the before-copy caption.
        QVERIFY(text.contains(QStringLiteral("复制之前")));
        // The one the copy added had no layout before.
        templates->setCurrentItem(templates->topLevelItem(1));
        QVERIFY(view->canvas->sketch().isEmpty());
        QCOMPARE(view->status->text(),
                 QStringLiteral("复制之前目标账套中没有单据模版 24：复制新增了它。"));
    });
    form()->actionHistory->trigger();
    // seen confirms that the modal dialog appeared and that the timer's checks ran before trigger
    // returned.
    QVERIFY(seen);
}

QTEST_MAIN(GuiSketch)
#include "gui_sketch.moc"
