/*
 * Tests the main window's filter controls, CobMK, CobXD and the search box TxtJS. Each runs a
 * query on the login's source that refills the DaGMB grid and the Label3 count. Some tests pin the
 * exact statements the simulator logs. Others work out the expected template ids from an
 * unfiltered read of VoucherTemplates, through expectedIds, and compare them with the grid.
 * choose, search and type drive the widgets through key events, so focus and activation behave as
 * they do for a user.
 */
#include "gui_fixture.h"
#include "module_cards.h"

#include "core/data/data_control.h"
#include "gui/main_window/fomjm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <algorithm>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_003_2026");
// The card numbers the 应收模块 choice puts into a statement, spelled as the statements show them.
const QString kArClause =
    QStringLiteral("VT_CardNumber='AR_R' OR VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR "
                   "VT_CardNumber='AR04' OR VT_CardNumber='BS01' OR VT_CardNumber='BS02'");
// This is the prefix that statement() builds on.
const QString kSelect = QStringLiteral("select VT_ID,VT_Name FROM VoucherTemplates WHERE ");

// The columns stay QVariant so that NULL can be told apart from an empty text or zero.
struct Template {
    qint64 id = 0;
    QVariant card;
    QVariant mode;
    QVariant name;
};

// SQL Server compares texts without their trailing blanks.
QString rstrip(QString text)
{
    // Only spaces are removed, e.g. "AR03  " becomes "AR03". Leading blanks stay.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Reads every template, unfiltered, as the base for expectedIds.
QList<Template> templatesOf(const SimServer &sim, const QString &database)
{
    QList<Template> all;
    const auto rows = sim.query(
        database, "select VT_ID, VT_CardNumber, VT_TemplateMode, VT_Name from VoucherTemplates");
    for (const QVariantList &row : rows)
        all.append({row.value(0).toLongLong(), row.value(1), row.value(2), row.value(3)});
    return all;
}

// The ids of the templates that a module ("" for none chosen or "全部") and a template type
// (-1 for none chosen or "全部", else the mode) let through.
QList<qint64> expectedIds(const QList<Template> &all, const QString &module, int mode,
                          const std::function<bool(const Template &)> &nameMatches = {})
{
    // When the lookup gives an empty list, no card filter applies below.
    const QStringList cards = moduleCardNumbers().value(module);
    QList<qint64> ids;
    for (const Template &t : all) {
        // A blank or NULL card number is always left out, even with nothing chosen, which is why
        // 全部 shows two fewer rows than the login's grid.
        if (t.card.isNull() || rstrip(t.card.toString()).isEmpty())
            continue;
        // Card numbers are matched case-insensitively after trailing blanks are stripped.
        if (!cards.isEmpty() && !cards.contains(rstrip(t.card.toString()), Qt::CaseInsensitive))
            continue;
        // Whenever a type is chosen, a NULL mode never matches.
        if (mode >= 0 && (t.mode.isNull() || t.mode.toInt() != mode))
            continue;
        if (nameMatches && !nameMatches(t))
            continue;
        ids.append(t.id);
    }
    // Sorted, because the grid's row order is not part of any check.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reads the ids in column 0 and sorts them to match expectedIds.
QList<qint64> gridIds(const QTableView *grid)
{
    QList<qint64> ids;
    const QAbstractItemModel *model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row)
        ids.append(model->index(row, 0).data().toLongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Types a text key by key; characters without a key of their own arrive as text.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        // ASCII goes through keyClick; any other character, e.g. each of 订单, arrives as a text
        // event with Key_unknown.
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// statement("VT_CardNumber<>''", "VT_CardNumber<>''", "VT_Name like '%订单%'") gives kSelect +
// "VT_CardNumber<>'' AND VT_CardNumber<>'' AND VT_Name like '%订单%'".
QString statement(const QString &module, const QString &type, const QString &name)
{
    return kSelect + module + " AND " + type + " AND " + name;
}

} // namespace

class GuiFilter : public GuiTestBase
{
    Q_OBJECT
  private slots:
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void statementsOfAFreshWindow();
    void choicesNarrowTheGrid_data();
    void choicesNarrowTheGrid();
    void everythingLeavesOutEmptyCardNumbers();
    void enterInListsMovesOn_data();
    void enterInListsMovesOn();
    void searchKeysRunTheQuery_data();
    void searchKeysRunTheQuery();
    void moduleSurvivesReLogin();
    void searchPatternCharacters_data();
    void searchPatternCharacters();
    void failedRefreshIsReported_data();
    void failedRefreshIsReported();
    void gridColumnsAndChineseNames();

  private:
    // Chooses an item the way a user does: opens the list with F4, walks to the item with the
    // arrow keys inside the list and presses Enter.
    void choose(QComboBox *list, const QString &item);
    // Types a search text and presses Enter.
    void search(const QString &text);
};

void GuiFilter::choose(QComboBox *list, const QString &item)
{
    // An item that is missing fails the test at once instead of walking the list.
    const int target = list->findText(item);
    QVERIFY2(target >= 0, qPrintable("no item " + item));
    focus(list);
    QTest::keyClick(list, Qt::Key_F4);
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    // At most count + 1 steps, so a list that does not move cannot loop forever; the QCOMPARE
    // after it reports where the walk stopped.
    for (int steps = 0; view->currentIndex().row() != target && steps <= list->count(); ++steps)
        QTest::keyClick(view, view->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(view->currentIndex().row(), target);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(list->currentIndex(), target);
    // The offscreen platform hands the activation back from the closed list late.
    list->window()->activateWindow();
    // Waits until the form is active again before the next key goes to it.
    QVERIFY(QTest::qWaitForWindowActive(list->window()));
}

void GuiFilter::search(const QString &text)
{
    focus(form()->TxtJS);
    // Clearing first keeps earlier text from joining the new search.
    form()->TxtJS->clear();
    type(form()->TxtJS, text);
    QTest::keyClick(form()->TxtJS, Qt::Key_Return);
}

// Pins the exact statements of a fresh window. Each query wraps the stored module clause in one
// more pair of parentheses, from none up to three. The type and search parts replace their own
// slot.
void GuiFilter::statementsOfAFreshWindow()
{
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    sim.clearLog();

    focus(f->TxtJS);
    QTest::keyClick(f->TxtJS, Qt::Key_Return);
    QTest::keyClick(f->TxtJS, Qt::Key_Return);
    choose(f->CobMK, "应收模块");
    choose(f->CobXD, "打印模版");
    focus(f->TxtJS);
    type(f->TxtJS, QStringLiteral("订单"));
    QTest::keyClick(f->TxtJS, Qt::Key_F2);

    const QStringList expected = {
        "select VT_ID,VT_Name FROM VoucherTemplates WHERE VT_CardNumber<>'' AND "
        "VT_CardNumber<>'' AND VT_CardNumber<>''",
        "select VT_ID,VT_Name FROM VoucherTemplates WHERE (VT_CardNumber<>'') AND "
        "VT_CardNumber<>'' AND VT_CardNumber<>''",
        "select VT_ID,VT_Name FROM VoucherTemplates WHERE (VT_CardNumber='AR_R' OR "
        "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
        "VT_CardNumber='BS01' OR VT_CardNumber='BS02') AND VT_CardNumber<>'' AND "
        "VT_CardNumber<>''",
        "select VT_ID,VT_Name FROM VoucherTemplates WHERE ((VT_CardNumber='AR_R' OR "
        "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
        "VT_CardNumber='BS01' OR VT_CardNumber='BS02')) AND VT_TemplateMode=1 AND "
        "VT_CardNumber<>''",
        "select VT_ID,VT_Name FROM VoucherTemplates WHERE (((VT_CardNumber='AR_R' OR "
        "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
        "VT_CardNumber='BS01' OR VT_CardNumber='BS02'))) AND VT_TemplateMode=1 AND "
        "VT_Name like '%订单%'",
    };
    // Comparing the whole log also fails on any extra query.
    QCOMPARE(sim.statements(), expected);
    QVERIFY(prompts.messages.isEmpty());
}

void GuiFilter::choicesNarrowTheGrid_data()
{
    QTest::addColumn<QString>("module");
    // One row per module, plus 全部.
    for (const char *module :
         {"采购模块", "库存模块", "销售模块", "存货模块", "应收模块", "应付模块", "全部"})
        QTest::newRow(module) << QString::fromUtf8(module);
}

void GuiFilter::choicesNarrowTheGrid()
{
    QFETCH(QString, module);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    const QList<Template> all = templatesOf(sim, kSource);
    // 全部 maps to the empty key, meaning no card filter.
    const QString key = module == QLatin1String("全部") ? QString() : module;

    // Checks one gesture: exactly one query, the grid's ids and the count. Then it clears the log
    // for the next one.
    auto check = [&](int mode) {
        const QList<qint64> expected = expectedIds(all, key, mode);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(sim.statements().size(), 1); // one gesture, one query
        QCOMPARE(gridIds(f->DaGMB), expected);
        QCOMPARE(f->Label3->text(), QString::number(expected.size()));
        QVERIFY(prompts.messages.isEmpty());
        sim.clearLog();
    };

    sim.clearLog();
    choose(f->CobMK, module);
    check(-1);
    // A failed QCOMPARE inside the lambda returns only from the lambda, so the test must stop here
    // itself.
    if (QTest::currentTestFailed())
        return;
    // The last choice, 全部, brings the type back to no filter (-1).
    const QList<QPair<QString, int>> types = {{"显示模版", 0}, {"打印模版", 1}, {"全部", -1}};
    for (const auto &[type, mode] : types) {
        choose(f->CobXD, type);
        check(mode);
        if (QTest::currentTestFailed())
            return;
    }
}

void GuiFilter::everythingLeavesOutEmptyCardNumbers()
{
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    const QList<Template> all = templatesOf(sim, kSource);
    // At login the grid shows every template, including 5001 and 5002.
    const QList<qint64> atLogin = gridIds(f->DaGMB);
    QCOMPARE(atLogin.size(), all.size());
    QVERIFY(atLogin.contains(5001) && atLogin.contains(5002)); // '' and NULL card numbers
    QCOMPARE(f->Label3->text(), QString::number(all.size()));

    const QList<qint64> expected = expectedIds(all, {}, -1);
    // Only the two blank card numbers drop out.
    QCOMPARE(expected.size(), all.size() - 2);
    choose(f->CobMK, "全部");
    QCOMPARE(gridIds(f->DaGMB), expected);
    choose(f->CobXD, "全部");
    QCOMPARE(gridIds(f->DaGMB), expected);
    QCOMPARE(f->Label3->text(), QString::number(expected.size()));

    // A search that matches nothing must still set the count to "0".
    search("不存在的模版名称");
    QCOMPARE(f->DaGMB->model()->rowCount(), 0);
    QCOMPARE(f->Label3->text(), QStringLiteral("0"));
    QVERIFY(prompts.messages.isEmpty());
}

void GuiFilter::enterInListsMovesOn_data()
{
    QTest::addColumn<bool>("fromModule");
    QTest::addColumn<bool>("chosenBefore");
    QTest::addColumn<int>("key");
    QTest::newRow("module list, nothing chosen") << true << false << int(Qt::Key_Return);
    QTest::newRow("module list, chosen") << true << true << int(Qt::Key_Return);
    QTest::newRow("module list, keypad Enter") << true << true << int(Qt::Key_Enter);
    QTest::newRow("type list, nothing chosen") << false << false << int(Qt::Key_Return);
    QTest::newRow("type list, chosen") << false << true << int(Qt::Key_Enter);
}

// Enter on a closed list moves focus to the next control. It keeps the choice and runs no query.
void GuiFilter::enterInListsMovesOn()
{
    QFETCH(bool, fromModule);
    QFETCH(bool, chosenBefore);
    QFETCH(int, key);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    QComboBox *list = fromModule ? f->CobMK : f->CobXD;
    // CobMK moves on to CobXD, CobXD to TxtJS.
    QWidget *next = fromModule ? static_cast<QWidget *>(f->CobXD) : f->TxtJS;
    if (chosenBefore)
        choose(list, fromModule ? "存货模块" : "显示模版");
    const int choice = list->currentIndex();
    const QString count = f->Label3->text();
    focus(list);
    sim.clearLog();

    QTest::keyClick(list, Qt::Key(key));
    QTRY_COMPARE(QApplication::focusWidget(), next);
    QTest::qWait(20); // a second Tab, were one sent, would move on further
    QCOMPARE(QApplication::focusWidget(), next);
    QCOMPARE(list->currentIndex(), choice);
    // The key must not run a query.
    QVERIFY(sim.statements().isEmpty());
    QCOMPARE(f->Label3->text(), count);
}

void GuiFilter::searchKeysRunTheQuery_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("runs");
    // Enter, keypad Enter, F2, Shift+F2 and Ctrl+Enter run the search; F3, Tab and Escape do not.
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier) << true;
    QTest::newRow("Shift+F2") << int(Qt::Key_F2) << int(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    QTest::newRow("F3") << int(Qt::Key_F3) << int(Qt::NoModifier) << false;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
}

void GuiFilter::searchKeysRunTheQuery()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, runs);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    const QString count = f->Label3->text();
    focus(f->TxtJS);
    sim.clearLog();

    type(f->TxtJS, QStringLiteral("订单"));
    // Queued work runs here, so a query set off by typing would already be in the log.
    QCoreApplication::processEvents();
    QVERIFY(sim.statements().isEmpty()); // typing alone runs nothing
    QCOMPARE(f->Label3->text(), count);

    QTest::keyClick(f->TxtJS, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
    // With nothing chosen, both the module and type slots hold the card-number test.
    const QString expected =
        statement("VT_CardNumber<>''", "VT_CardNumber<>''", "VT_Name like '%订单%'");
    QCOMPARE(sim.statements(), runs ? QStringList{expected} : QStringList{});
    if (runs) {
        // After the search, focus stays in the search box.
        QCOMPARE(QApplication::focusWidget(), f->TxtJS);
        const QList<qint64> ids =
            expectedIds(templatesOf(sim, kSource), {}, -1, [](const Template &t) {
                return t.name.toString().contains(QStringLiteral("订单"));
            });
        QCOMPARE(gridIds(f->DaGMB), ids);
        QCOMPARE(f->Label3->text(), QString::number(ids.size()));
    } else {
        QCOMPARE(f->Label3->text(), count);
    }
    // The search text is kept either way.
    QCOMPARE(f->TxtJS->text(), QStringLiteral("订单"));
}

// After logging in again into another account set, both lists show no choice. The next type choice
// still applies the 应收模块 clause kept from before, in double parentheses.
void GuiFilter::moduleSurvivesReLogin()
{
    loginAs(kSource, kTarget);
    choose(form()->CobMK, "应收模块");
    form()->actionReLogin->trigger();
    QCoreApplication::processEvents();
    // form() is null from the relogin until chooseAndAccept opens a new window.
    QVERIFY(!form());
    const QString other = QStringLiteral("ACCSET_002_2026");
    // The new login uses ACCSET_002_2026 as source and the same target.
    chooseAndAccept(other, kTarget);
    QVERIFY(form() && form()->isVisible());
    FomJMForm *f = form();
    QCOMPARE(f->CobMK->currentIndex(), -1);
    QCOMPARE(f->CobXD->currentIndex(), -1);
    const QList<Template> all = templatesOf(sim, other);
    QCOMPARE(gridIds(f->DaGMB).size(), all.size());
    sim.clearLog();

    choose(f->CobXD, "打印模版");
    QCOMPARE(sim.statements(), QStringList{statement("((" + kArClause + "))", "VT_TemplateMode=1",
                                                     "VT_CardNumber<>''")});
    const QList<qint64> expected = expectedIds(all, "应收模块", 1);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(gridIds(f->DaGMB), expected);
    QCOMPARE(f->Label3->text(), QString::number(expected.size()));
}

void GuiFilter::searchPatternCharacters_data()
{
    // The search text and a text that every matching name holds (LIKE's view of it).
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("held");
    QTest::newRow("apostrophe") << "'"
                                << "'";
    // "%" and "_" are expected to match every non-NULL name, so held is empty.
    QTest::newRow("percent matches every name") << "%"
                                                << "";
    QTest::newRow("underscore matches every name") << "_"
                                                   << "";
    QTest::newRow("lone bracket") << "["
                                  << "[";
    // "[A]" is expected to match names holding A, in any case.
    QTest::newRow("bracket class") << "[A]"
                                   << "A";
    QTest::newRow("one blank") << " "
                               << " ";
    QTest::newRow("two blanks") << "  "
                                << "  ";
}

void GuiFilter::searchPatternCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, held);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    sim.clearLog();

    search(text);
    QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.texts().join(" | ")));
    QCOMPARE(sim.statements().size(), 1);
    const QList<qint64> expected =
        expectedIds(templatesOf(sim, kSource), {}, -1, [&held](const Template &t) {
            // NULL names never match. A name's trailing blanks are stripped first, so " " needs a
            // blank inside the name.
            return !t.name.isNull() &&
                   rstrip(t.name.toString()).contains(held, Qt::CaseInsensitive);
        });
    // An empty expectation would make the grid check prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(gridIds(f->DaGMB), expected);
    QCOMPARE(f->Label3->text(), QString::number(expected.size()));
}

void GuiFilter::failedRefreshIsReported_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<QString>("serverMessage");
    // Each rule fires once: a server error 1205 with its text, or a dropped connection with no
    // message to match.
    QTest::newRow("server error")
        << QByteArray(R"([{"match": "^select VT_ID,VT_Name", "action": "error", "number": 1205,
                          "class": 13, "message": "Transaction was deadlocked on lock resources",
                          "times": 1}])")
        << "Transaction was deadlocked on lock resources";
    QTest::newRow("lost connection")
        << QByteArray(R"([{"match": "^select VT_ID,VT_Name", "action": "disconnect", "times": 1}])")
        << QString();
}

// A failed refresh shows one 提示信息 message and leaves the grid and the count as they were. The next
// choice queries again using the module from the failed choice, 应付模块.
void GuiFilter::failedRefreshIsReported()
{
    QFETCH(QByteArray, faults);
    QFETCH(QString, serverMessage);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    const QList<Template> all = templatesOf(sim, kSource);
    choose(f->CobMK, "存货模块");
    const QList<qint64> before = gridIds(f->DaGMB);
    const QString count = f->Label3->text();
    QCOMPARE(count, QString::number(before.size()));

    sim.setFaults(faults);
    choose(f->CobMK, "应付模块");
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.value(0).title, QStringLiteral("提示信息"));
    QVERIFY(!prompts.messages.value(0).text.isEmpty());
    if (!serverMessage.isEmpty())
        QVERIFY2(prompts.messages.value(0).text.contains(serverMessage),
                 qPrintable(prompts.messages.value(0).text));
    QCOMPARE(f->Label3->text(), count);
    QCOMPARE(gridIds(f->DaGMB), before);
    QVERIFY(f->isVisible());

    // The next filter action works again, with the clause the failed choice stored.
    prompts.messages.clear();
    choose(f->CobXD, "显示模版");
    QVERIFY(prompts.messages.isEmpty());
    // This combines the failed choice's module with the new type, mode 0.
    const QList<qint64> expected = expectedIds(all, "应付模块", 0);
    QCOMPARE(gridIds(f->DaGMB), expected);
    QCOMPARE(f->Label3->text(), QString::number(expected.size()));
}

void GuiFilter::gridColumnsAndChineseNames()
{
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    const QString longName =
        QStringLiteral("销售订单显示模版含税价格与折扣明细及备注栏目适用于全部门店。");
    // The length guards the literal, so a changed or cut name cannot pass by accident.
    QCOMPARE(longName.size(), 30);

    // The login's "select *" and the filter's two columns show the same two columns.
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 checks the login's grid; pass 1 checks the grid after a search.
        if (pass == 1)
            search("销售订单显示");
        const QAbstractItemModel *model = f->DaGMB->model();
        QCOMPARE(model->columnCount(), 2);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ID"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("模板名称"));
        QVERIFY(!f->DaGMB->isColumnHidden(0) && !f->DaGMB->isColumnHidden(1));
        QHash<qint64, QString> names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.insert(model->index(row, 0).data().toLongLong(),
                         model->index(row, 1).data().toString());
        QCOMPARE(names.value(5012), longName);
        // Only pass 0 holds these rows, since the search keeps only names containing 销售订单显示.
        if (pass == 0) {
            QCOMPARE(names.value(-32768), QStringLiteral("最小短整数模版"));
            QCOMPARE(names.value(100000), QStringLiteral("十万号模版"));
            // Leading and trailing blanks stay visible in the grid.
            QCOMPARE(names.value(5009), QStringLiteral("  前后空格模版  "));
        }
    }
}

QTEST_MAIN(GuiFilter)
#include "gui_filter.moc"
