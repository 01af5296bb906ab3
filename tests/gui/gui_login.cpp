/*
 * Drives the login window of the app through Qt Test against a database simulator. The simulator
 * starts once for the whole run, while init starts a fresh app and cleanup stops it. Tests type a
 * server and password and move the focus to make the window list account sets. They then pick
 * entries in the two combo boxes and press OK or cancel. They check widget state, messages
 * recorded by the fake prompter, statements the simulator logged, the shared Module1 values and
 * the main window a successful accept opens, and they observe program exit as a count of quit
 * requests.
 */
#include "gui_fixture.h"

#include "core/catalogue/account_sets.h"
#include "core/data/data_control.h"
#include "core/data/module1.h"
#include "gui/login/fomkx.h"
#include "gui/main_window/fomjm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace
{
// The account sets the default simulator reports, in the sorted order the source list must show.
// Their positions also drive the exclusion check in the target list, where choosing index 1 leaves
// entries 0, 2 and 3.
const QStringList kAccountSets = {"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026",
                                  "ReportServerTmp"};

QString unusedServer()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1,%1").arg(port);
}
} // namespace

class GuiLogin : public GuiTestBase
{
    Q_OBJECT
  private slots:
    // Each test gets its own app instance, so widget state and chosen entries do not carry over
    // from one test to the next.
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void opensWithServerSelectedAndFocused();
    void controlsAtTheirPlaces();
    void listingFillsSourceWithAccountSetsSorted();
    void listingFailsOncePerRun_data();
    void listingFailsOncePerRun();
    void realMessageBoxDoesNotRestartListing();
    void targetListLeavesOutSourceByPosition();
    void enterChainMovesOnAndConsumesEnter();
    void acceptRefusals_data();
    void acceptRefusals();
    void acceptWithoutTemplatesTableIsSilent();
    void acceptOpensMainWindow();
    void reLoginWritesServerAndPasswordBack();
    void gridShowsChineseNamesWhole_data();
    void gridShowsChineseNamesWhole();
    void exitEndsTheProgram_data();
    void exitEndsTheProgram();
    void closingLoginEndsTheProgram();
};

void GuiLogin::opensWithServerSelectedAndFocused()
{
    FomKX *w = login();
    QCOMPARE(w->windowTitle(), QStringLiteral("登录"));
    QCOMPARE(QApplication::focusWidget(), w->TxtFWQ);
    QCOMPARE(w->TxtFWQ->text(), QStringLiteral("(local)"));
    QCOMPARE(w->TxtFWQ->selectedText(), QStringLiteral("(local)"));
    // The whole default is selected, so typing replaces it instead of appending to it.
    QTest::keyClicks(w->TxtFWQ, "erp-db");
    QCOMPARE(w->TxtFWQ->text(), QStringLiteral("erp-db"));
    QCOMPARE(w->TxtSA->echoMode(), QLineEdit::Password);
    QVERIFY(w->TxtSA->text().isEmpty());
    QCOMPARE(w->CobBZK->count(), 0);
    QCOMPARE(w->CobMBK->count(), 0);
    // Neither button is default or auto-default, so pressing Enter in a box cannot click a button;
    // enterChainMovesOnAndConsumesEnter relies on this.
    QVERIFY(!w->CmdOK->isDefault() && !w->CmdOK->autoDefault());
    QVERIFY(!w->CmdNO->isDefault() && !w->CmdNO->autoDefault());
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->windowIcon().availableSizes().value(0), QSize(32, 32));
}

void GuiLogin::controlsAtTheirPlaces()
{
    FomKX *w = login();
    // Expected positions are in twips, 1440 per logical inch. At 96 dpi s is 96/1440, so the width
    // 6840 becomes 456 pixels and the height 5550 becomes 370.
    const qreal s = w->logicalDpiX() / 1440.0;
    auto px = [s](int t) { return qRound(t * s); };
    QCOMPARE(w->size(), QSize(px(6840), px(5550)));
    QCOMPARE(w->TxtFWQ->geometry(), QRect(px(3755), px(3000), px(2680), px(360)));
    QCOMPARE(w->TxtSA->geometry(), QRect(px(3755), px(3480), px(2680), px(360)));
    QCOMPARE(w->CobBZK->geometry(), QRect(px(3755), px(3990), px(2680), px(300)));
    QCOMPARE(w->CobMBK->geometry(), QRect(px(3743), px(4470), px(2680), px(300)));
    QCOMPARE(w->CmdOK->geometry(), QRect(px(4120), px(4930), px(985), px(375)));
    QCOMPARE(w->CmdNO->geometry(), QRect(px(5440), px(4930), px(985), px(375)));
    // Tab order.
    QWidget *expected[] = {w->TxtSA, w->CobBZK, w->CobMBK, w->CmdOK, w->CmdNO};
    QWidget *at = w->TxtFWQ;
    for (QWidget *next : expected) {
        at = at->nextInFocusChain();
        // Widgets without Tab focus, such as labels, are skipped, so each step lands on the
        // control Tab would reach next.
        while (!(at->focusPolicy() & Qt::TabFocus))
            at = at->nextInFocusChain();
        QCOMPARE(at, next);
    }
}

void GuiLogin::listingFillsSourceWithAccountSetsSorted()
{
    // The padding spaces around both values must not stop the listing from succeeding.
    typeServerAndPassword(" " + sim.serverName() + " ", " " + sim.password() + " ");
    focus(login()->CobMBK); // leaving the password box lists
    QCOMPARE(itemTexts(login()->CobBZK), kAccountSets);
    // Listing fills the entries but selects none of them.
    QCOMPARE(login()->CobBZK->currentIndex(), -1);
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(sim.statements().contains(kAccountSetListingSql));
}

void GuiLogin::listingFailsOncePerRun_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("wrong password, Tab") << false << false;
    QTest::newRow("wrong password, Enter") << false << true;
    QTest::newRow("unreachable server, Tab") << true << false;
}

void GuiLogin::listingFailsOncePerRun()
{
    QFETCH(bool, unreachable);
    QFETCH(bool, byEnter);
    FomKX *w = login();
    typeServerAndPassword(unreachable ? unusedServer() : sim.serverName(), "wrong");
    if (byEnter)
        QTest::keyClick(w->TxtSA, Qt::Key_Return);
    else
        QTest::keyClick(w->TxtSA, Qt::Key_Tab);
    // Lets queued focus events run before the focus and the prompts are checked.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), w->CobBZK);
    // Once as the password box loses the focus, once as the source list gains it.
    QCOMPARE(prompts.messages.size(), 2);
    for (const FakePrompter::Message &m : std::as_const(prompts.messages)) {
        QCOMPARE(m.title, kListingFailedTitle);
        QCOMPARE(m.text, kListingFailedText);
    }
    // A failed listing leaves the source list empty.
    QCOMPARE(w->CobBZK->count(), 0);
}

void GuiLogin::realMessageBoxDoesNotRestartListing()
{
    // With no prompter instance the real message boxes appear, so the timer below finds each modal
    // box and accepts it.
    Prompter::setInstance(nullptr);
    FomKX *w = login();
    typeServerAndPassword(sim.serverName(), "wrong");
    int boxes = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&boxes] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            ++boxes;
            QCOMPARE(box->text(), kListingFailedText);
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            box->accept();
        }
    });
    // Polls every 50 ms, so both failure boxes must appear and be accepted within the 500 ms wait.
    closer.start(50);
    QTest::keyClick(w->TxtSA, Qt::Key_Tab);
    QTest::qWait(500);
    closer.stop();
    QCOMPARE(boxes, 2);
    // The window getting the focus back from the boxes lists nothing more.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    closer.start(50);
    QTest::qWait(300);
    closer.stop();
    // Restored before the compares, because a failing compare returns early and would skip this
    // line.
    Prompter::setInstance(&prompts);
    QCOMPARE(boxes, 2);
    QCOMPARE(QApplication::focusWidget(), w->CobBZK);
}

void GuiLogin::targetListLeavesOutSourceByPosition()
{
    FomKX *w = login();
    typeServerAndPassword(sim.serverName(), sim.password());
    focus(w->CobMBK);
    QCOMPARE(w->CobMBK->count(), 0); // no source chosen yet
    focus(w->CobBZK);
    // Choosing index 1 makes the target list leave out entry 1 the next time it gains the focus.
    w->CobBZK->setCurrentIndex(1);
    focus(w->CobMBK);
    QCOMPARE(itemTexts(w->CobMBK),
             QStringList({kAccountSets[0], kAccountSets[2], kAccountSets[3]}));
    QCOMPARE(w->CobMBK->currentIndex(), -1);
    w->CobMBK->setCurrentIndex(0);
    // Entering the source list again lists anew and loses the chosen source, while the target
    // list keeps its entries until it gains the focus.
    focus(w->CobBZK);
    QCOMPARE(w->CobBZK->currentIndex(), -1);
    QCOMPARE(w->CobMBK->count(), 3);
}

void GuiLogin::enterChainMovesOnAndConsumesEnter()
{
    FomKX *w = login();
    w->TxtFWQ->setText(sim.serverName());
    QTest::keyClick(w->TxtFWQ, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->TxtSA);
    QTest::keyClicks(w->TxtSA, sim.password());
    QTest::keyClick(w->TxtSA, Qt::Key_Enter);
    QCOMPARE(QApplication::focusWidget(), w->CobBZK);
    QCOMPARE(w->CobBZK->count(), kAccountSets.size());
    w->CobBZK->setCurrentIndex(0);
    QTest::keyClick(w->CobBZK, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->CobMBK);
    QCOMPARE(w->CobBZK->currentIndex(), 0);
    QCOMPARE(w->CobMBK->count(), kAccountSets.size() - 1);
    QTest::keyClick(w->CobMBK, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->CmdOK);
    QCOMPARE(w->TxtFWQ->text(), sim.serverName());
    QCOMPARE(w->TxtSA->text(), sim.password());
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(w->isVisible()); // Enter pressed nothing
}

void GuiLogin::acceptRefusals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing chosen") << ""
                                    << "" << kEmptyChoiceText;
    QTest::newRow("no target") << "ACCSET_001_2026"
                               << "" << kEmptyChoiceText;
    QTest::newRow("source equals target") << "ACCSET_002_2026"
                                          << "ACCSET_002_2026" << kSameDatabaseText;
}

void GuiLogin::acceptRefusals()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, message);
    FomKX *w = login();
    typeServerAndPassword(sim.serverName(), sim.password());
    focus(w->CobBZK);
    // Rows with an empty target skip this step, so only the source choice below applies.
    if (!target.isEmpty()) {
        // Choose the target first, then make the source the same name.
        w->CobBZK->setCurrentIndex(w->CobBZK->findText(target) == 0 ? 1 : 0);
        focus(w->CobMBK);
        w->CobMBK->setCurrentIndex(w->CobMBK->findText(target));
        focus(w->CobBZK);
    }
    w->CobBZK->setCurrentIndex(w->CobBZK->findText(source));
    // Clears the statement log so the final check sees only what OK ran.
    sim.clearLog();
    QTest::mouseClick(w->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(prompts.messages.value(0).title, kLoginTitle);
    QVERIFY(w->isVisible());
    QVERIFY(!form());
    // The chosen names are stored in Module1 even when OK is refused.
    QCOMPARE(Module1::StrBZK, source);
    QCOMPARE(Module1::StrMBK, target);
    QVERIFY(!sim.statements().contains(kLoginCatalogueSql));
}

void GuiLogin::acceptWithoutTemplatesTableIsSilent()
{
    typeServerAndPassword(sim.serverName(), sim.password());
    // Accepting with this source is expected to show no message and to keep the login window
    // visible.
    chooseAndAccept("ReportServerTmp", "ACCSET_001_2026");
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(login() && login()->isVisible());
    QVERIFY(!form() || !form()->isVisible());
    QCOMPARE(login()->CobBZK->currentText(), QStringLiteral("ReportServerTmp"));
    // A second OK runs the whole accept again, and closing the login window ends the program.
    QTest::mouseClick(login()->CmdOK, Qt::LeftButton);
    QVERIFY(login()->isVisible());
    QTest::mouseClick(login()->CmdNO, Qt::LeftButton);
    QTRY_COMPARE(quitRequests, 1);
}

void GuiLogin::acceptOpensMainWindow()
{
    loginAs("ACCSET_001_2026", "ACCSET_003_2026");
    QVERIFY(!login());
    // The count comes straight from the simulator, so the recordset, the count label and the grid
    // are checked against the database rather than a fixed number.
    const int templates = sim.query("ACCSET_001_2026", "select count(*) from VoucherTemplates")
                              .value(0)
                              .value(0)
                              .toInt();
    QVERIFY(templates > 0);
    QCOMPARE(form()->Adodc1->recordset()->rowCount(), templates);
    QCOMPARE(form()->Label3->text(), QString::number(templates));
    QCOMPARE(form()->Label6->text(), QStringLiteral("标准账套： ACCSET_001_2026"));
    QCOMPARE(form()->Label5->text(), QStringLiteral("目标账套： ACCSET_003_2026"));
    QCOMPARE(form()->Lab2->text(), QString());
    QCOMPARE(Module1::StrFWQ, sim.serverName());
    QCOMPARE(Module1::StrSA, sim.password());
    QVERIFY(sim.statements().contains(kLoginCatalogueSql));
    QCOMPARE(quitRequests, 0);
}

void GuiLogin::reLoginWritesServerAndPasswordBack()
{
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    form()->actionReLogin->trigger();
    // Lets pending events run before the test checks that the form is gone.
    QCoreApplication::processEvents();
    QVERIFY(!form());
    QVERIFY(login() && login()->isVisible());
    QCOMPARE(login()->TxtFWQ->text(), sim.serverName());
    QCOMPARE(login()->TxtSA->text(), sim.password());
    QCOMPARE(login()->CobBZK->count(), 0);
    QCOMPARE(login()->CobMBK->count(), 0);
    // A short wait gives any queued quit request time to arrive before checking that none was
    // made.
    QTest::qWait(20);
    QCOMPARE(quitRequests, 0);

    // The next login brings the main window back with the new choice and an empty selection.
    chooseAndAccept("ACCSET_002_2026", "ACCSET_003_2026");
    QVERIFY(form() && form()->isVisible());
    QCOMPARE(form()->Label6->text(), QStringLiteral("标准账套： ACCSET_002_2026"));
    QCOMPARE(form()->Label5->text(), QStringLiteral("目标账套： ACCSET_003_2026"));
    const int templates = sim.query("ACCSET_002_2026", "select count(*) from VoucherTemplates")
                              .value(0)
                              .value(0)
                              .toInt();
    QCOMPARE(form()->Label3->text(), QString::number(templates));
    QCOMPARE(form()->Lab2->text(), QString());
    QCOMPARE(form()->CobMK->currentIndex(), -1);
}

void GuiLogin::gridShowsChineseNamesWhole_data()
{
    QTest::addColumn<QString>("textType");
    QTest::newRow("varchar") << "varchar";
    QTest::newRow("nvarchar") << "nvarchar";
}

void GuiLogin::gridShowsChineseNamesWhole()
{
    QFETCH(QString, textType);
    // A second simulator started with edge-case data and the given text column type. The grid must
    // show its names uncut under both types.
    SimServer other({{"--edge-cases", "--text-type", textType}, 0});
    QString error;
    QVERIFY2(other.start(&error), qPrintable(error));
    typeServerAndPassword(other.serverName(), other.password());
    chooseAndAccept("ACCSET_001_2026", "ACCSET_002_2026");
    QVERIFY(form() && form()->isVisible());
    const QAbstractItemModel *grid = form()->DaGMB->model();
    QCOMPARE(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
    QCOMPARE(grid->headerData(1, Qt::Horizontal).toString(), QStringLiteral("模板名称"));
    QHash<int, QString> shown;
    for (int r = 0; r < grid->rowCount(); ++r)
        shown.insert(grid->index(r, 0).data().toInt(), grid->index(r, 1).data().toString());
    QCOMPARE(shown.value(5012),
             QStringLiteral("销售订单显示模版含税价格与折扣明细及备注栏目适用于全部门店。"));
    const QList<QVariantList> expected =
        other.query("ACCSET_001_2026", "select VT_ID, VT_Name from VoucherTemplates");
    // Equal sizes plus a per-ID match for each database row means the grid holds exactly the
    // table's rows.
    QCOMPARE(shown.size(), expected.size());
    for (const QVariantList &row : expected)
        QCOMPARE(shown.value(row.value(0).toInt()), row.value(1).toString());
}

void GuiLogin::exitEndsTheProgram_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("button") << 0;
    QTest::newRow("menu") << 1;
    QTest::newRow("frame") << 2;
}

void GuiLogin::exitEndsTheProgram()
{
    QFETCH(int, how);
    loginAs("ACCSET_001_2026", "ACCSET_002_2026");
    // how 0 clicks the cancel button, 1 triggers the exit action and 2 closes the window itself.
    if (how == 0)
        QTest::mouseClick(form()->CmdNO, Qt::LeftButton);
    else if (how == 1)
        form()->actionExit->trigger();
    else
        form()->close();
    QVERIFY(!form());
    QVERIFY(prompts.messages.isEmpty());
    // QTRY waits because the quit request may arrive only after the event loop runs.
    QTRY_COMPARE(quitRequests, 1);
}

void GuiLogin::closingLoginEndsTheProgram()
{
    QTest::mouseClick(login()->CmdNO, Qt::LeftButton);
    QTRY_COMPARE(quitRequests, 1);
}

// Creates the application object the widgets need and runs each slot in turn. The moc include is
// required because this source file declares the Q_OBJECT test class.
QTEST_MAIN(GuiLogin)
#include "gui_login.moc"
