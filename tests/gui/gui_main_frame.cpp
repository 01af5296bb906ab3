/*
 * Qt Test cases for the FomJMForm main window, run after a login with a source and a target
 * account set. The simulator starts once, and the application is started and stopped around each
 * case. The cases check where each control sits, scaled by the screen's logical DPI. They also
 * check the texts, colours, fonts and menus present at load, the Tab order, and that labels fit
 * their text. The last case checks that the FomJM object from main() keeps its identity and Num
 * value after re-login destroys and rebuilds the window.
 */
#include "gui_fixture.h"

#include "gui/main_window/fomjm.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

class GuiMainFrame : public GuiTestBase
{
    Q_OBJECT
  private slots:
    // Qt Test calls init before and cleanup after every case, so each case begins with its own
    // application start.
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void controlsAtTheirPlaces();
    void settingsAtLoad();
    void tabOrder();
    void labelsSizeThemselvesToTheirText();
    void objectOutlivesItsWindow();
};

void GuiMainFrame::controlsAtTheirPlaces()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    FomJMForm *f = form();
    // Design coordinates are multiplied by logical DPI over 1440, so they are in 1/1440 inch. At
    // 96 dpi s is 1/15, and rect(5955, 50, 2040, 300) becomes (397, 3, 136, 20).
    const qreal s = f->logicalDpiX() / 1440.0;
    // Left, top, width and height are rounded separately, so a right edge is compared as rounded
    // left plus rounded width, not as a rounded sum.
    auto rect = [s](int l, int t, int w, int h) {
        return QRect(qRound(l * s), qRound(t * s), qRound(w * s), qRound(h * s));
    };
    // At 96 dpi this requires a central widget of 637 × 521 pixels.
    QCOMPARE(f->centralWidget()->size(), QSize(qRound(9555 * s), qRound(7815 * s)));
    const struct {
        QWidget *control;
        QRect expected;
    } places[] = {
        {f->CobMK, rect(5955, 50, 2040, 300)},    {f->CobXD, rect(5955, 525, 2040, 300)},
        {f->TxtJS, rect(5955, 990, 2040, 350)},   {f->DaGMB, rect(0, 240, 4815, 7185)},
        {f->LstYx, rect(5400, 1680, 3975, 5430)}, {f->CmdOK, rect(6240, 7320, 975, 375)},
        {f->CmdNO, rect(7800, 7320, 975, 375)},   {f->Cmd4, rect(4920, 5160, 375, 375)},
        {f->Cmd3, rect(4920, 4360, 375, 375)},    {f->Cmd2, rect(4920, 3560, 375, 375)},
        {f->Cmd1, rect(4920, 2760, 375, 375)},
    };
    // QCOMPARE returns from the test on the first mismatch, so controls after a misplaced one are
    // not checked in that run.
    for (const auto &p : places)
        QCOMPARE(p.control->geometry(), p.expected);
    // Labels start at their places and size themselves to their text.
    QCOMPARE(f->Label1->pos(), rect(5040, 600, 0, 0).topLeft());
    // Only the top-left corner is compared. The zero width and height given to rect are discarded
    // because label sizes depend on their text.
    QCOMPARE(f->Label2->pos(), rect(5040, 120, 0, 0).topLeft());
    QCOMPARE(f->Label3->pos(), rect(360, 7440, 0, 0).topLeft());
    QCOMPARE(f->Label4->pos(), rect(5040, 1080, 0, 0).topLeft());
    QCOMPARE(f->Lab2->pos(), rect(5520, 7200, 0, 0).topLeft());
    QCOMPARE(f->Label5->pos(), rect(5400, 1440, 0, 0).topLeft());
    QCOMPARE(f->Label6->pos(), rect(840, 0, 0, 0).topLeft());
}

void GuiMainFrame::settingsAtLoad()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    FomJMForm *f = form();
    QCOMPARE(f->windowTitle(), QStringLiteral("模板复制"));
    QVERIFY(!(f->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Only the first size the icon reports is checked. value(0) gives an invalid QSize when the
    // icon has none, which fails the comparison.
    QCOMPARE(f->windowIcon().availableSizes().value(0), QSize(16, 16));
    QCOMPARE(itemTexts(f->CobMK), QStringList({"采购模块", "库存模块", "销售模块", "存货模块",
                                               "应收模块", "应付模块", "全部"}));
    QCOMPARE(itemTexts(f->CobXD), QStringList({"显示模版", "打印模版", "全部"}));
    // Both combo boxes hold items yet start with no item chosen.
    QCOMPARE(f->CobMK->currentIndex(), -1);
    QCOMPARE(f->CobXD->currentIndex(), -1);
    QVERIFY(!f->CobMK->isEditable() && !f->CobXD->isEditable());
    QCOMPARE(f->TxtJS->text(), QString());
    QCOMPARE(f->TxtJS->toolTip(), QStringLiteral("输入字符后，请按回车或F2检索"));
    QCOMPARE(f->CmdOK->text(), QStringLiteral("确定"));
    QCOMPARE(f->CmdNO->text(), QStringLiteral("退出"));
    QCOMPARE(f->Cmd1->text(), QStringLiteral(">"));
    QCOMPARE(f->Cmd2->text(), QStringLiteral(">>"));
    QCOMPARE(f->Cmd3->text(), QStringLiteral("<"));
    QCOMPARE(f->Cmd4->text(), QStringLiteral("<<"));
    QCOMPARE(f->Label1->text(), QStringLiteral("模版类型："));
    QCOMPARE(f->Label2->text(), QStringLiteral("模块选择："));
    QCOMPARE(f->Label4->text(), QStringLiteral("模糊查询："));
    // The list's items are drawn with the Text role, while labels use WindowText, hence the two
    // different palette roles.
    QCOMPARE(f->LstYx->palette().color(QPalette::Text), QColor(0, 0, 255));
    for (QLabel *red : {f->Label3, f->Lab2, f->Label5, f->Label6})
        QCOMPARE(red->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    for (QLabel *bold : {f->Label3, f->Lab2}) {
        // pointSizeF is compared exactly. A font sized in pixels reports -1 here and would fail.
        QCOMPARE(bold->font().pointSizeF(), 10.5);
        QVERIFY(bold->font().bold());
        QVERIFY(bold->font().families().contains(QStringLiteral("宋体")));
    }
    QCOMPARE(f->DaGMB->font().pointSizeF(), 9.0);
    QVERIFY(!f->DaGMB->font().bold());
    QVERIFY(f->DaGMB->font().families().contains(QStringLiteral("宋体")));

    const QList<QAction *> top = f->menuBar()->actions();
    // There must be exactly two top-level menus, and the first one's submenu must hold exactly the
    // two entries below.
    QCOMPARE(top.size(), 2);
    QCOMPARE(top.first()->text(), QStringLiteral("系统(&S)"));
    QCOMPARE(top.last()->text(), QStringLiteral("工具(&T)"));
    const QList<QAction *> entries = top.first()->menu()->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.value(0)->text(), QStringLiteral("重注册(&R)"));
    QCOMPARE(entries.value(1)->text(), QStringLiteral("退出(&X)"));
    // The &-letters in the texts are mnemonics, separate from shortcut(), which must stay empty
    // for both entries.
    for (QAction *entry : entries)
        QVERIFY(entry->shortcut().isEmpty());
}

void GuiMainFrame::tabOrder()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    FomJMForm *f = form();
    QCOMPARE(QApplication::focusWidget(), f->CobMK);
    QWidget *expected[] = {f->CobXD, f->TxtJS, f->DaGMB, f->LstYx, f->CmdOK,
                           f->CmdNO, f->Cmd4,  f->Cmd3,  f->Cmd2,  f->Cmd1};
    // Each Tab goes to whichever widget currently has focus, so one wrong hop makes every later
    // comparison fail too. The sequence ends at Cmd1 without wrapping.
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QVERIFY(sim.statements().endsWith("select * FROM VoucherTemplates")); // Tab ran nothing
}

void GuiMainFrame::labelsSizeThemselvesToTheirText()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    FomJMForm *f = form();
    // The text is checked as non-empty first, so an empty label with an empty size hint cannot
    // pass the size comparison.
    for (QLabel *label : {f->Label3, f->Label5, f->Label6}) {
        QVERIFY(!label->text().isEmpty());
        QCOMPARE(label->size(), label->sizeHint());
    }
}

void GuiMainFrame::objectOutlivesItsWindow()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    // The address is kept so the object's identity can be compared after its window is gone.
    FomJM *object = &main();
    object->Num = QStringLiteral("(VT_CardNumber='01')");
    // Re-login destroys the window: form() must then be null, while main() still yields the same
    // object with Num unchanged.
    form()->actionReLogin->trigger();
    QVERIFY(!form());
    QCOMPARE(&main(), object);
    QCOMPARE(object->Num, QStringLiteral("(VT_CardNumber='01')"));
    // A different target (003) must produce a new visible window whose Label5 names that target,
    // while the object and its Num stay the same.
    chooseAndAccept("ACCSET_001_2026", "ACCSET_003_2026");
    QVERIFY(form() && form()->isVisible());
    QCOMPARE(&main(), object);
    QCOMPARE(object->Num, QStringLiteral("(VT_CardNumber='01')"));
    QCOMPARE(form()->Label5->text(), QStringLiteral("目标账套： ACCSET_003_2026"));
}

QTEST_MAIN(GuiMainFrame)
#include "gui_main_frame.moc"
