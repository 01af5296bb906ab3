// vtcopy-cli chooses templates by module, type and name with the very statement the main
// window sends for the same choices, and so gets the same templates.
#include "gui_fixture.h"

#include "gui/main_window/fomjm.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include <algorithm>

#ifndef VTCOPY_CLI
#error "VTCOPY_CLI must name the vtcopy-cli executable"
#endif

namespace
{

// The account sets the window logs into; kTarget is also the one target of the dry run below.
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

// Reads column 0 of every row of the grid's model as an integer id and sorts the ids, so they
// compare with the tool's list whatever order the grid shows them in.
QList<qint64> gridIds(const QTableView *grid)
{
    QList<qint64> ids;
    const QAbstractItemModel *model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row)
        ids.append(model->index(row, 0).data().toLongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class GuiCliSelection : public GuiTestBase
{
    Q_OBJECT
  private slots:
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void sameStatementAndIdsAsTheWindow_data();
    void sameStatementAndIdsAsTheWindow();

  private:
    // Chooses an item the way a user does: F4, arrow keys, Enter.
    void choose(QComboBox *list, const QString &item);
    QJsonObject cli(const QStringList &args);
};

void GuiCliSelection::choose(QComboBox *list, const QString &item)
{
    // findText gives -1 for an item the list lacks, which stops the test here with the item's
    // name.
    const int target = list->findText(item);
    QVERIFY2(target >= 0, qPrintable("no item " + item));
    focus(list);
    QTest::keyClick(list, Qt::Key_F4);
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    // Steps one row at a time toward the target; the bound of count()+1 presses ends the loop on a
    // popup whose row does not move, and the check after it reports where it stuck.
    for (int steps = 0; view->currentIndex().row() != target && steps <= list->count(); ++steps)
        QTest::keyClick(view, view->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(view->currentIndex().row(), target);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(list->currentIndex(), target);
    // Closing the popup may leave another window active; the form's window is made active again so
    // the next keys and checks reach it.
    list->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list->window()));
}

QJsonObject GuiCliSelection::cli(const QStringList &args)
{
    // Runs the tool as its own process; a time-out after 60 s or a non-zero exit logs stderr and
    // gives an empty object, whose missing arrays make the comparisons below fail.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY and QT_QPA_PLATFORM the tool runs as it would with no desktop to draw on.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("VTCOPY_SA_PASSWORD"), sim.password());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VTCOPY_CLI),
                  args + QStringList{"--server", sim.serverName(), "--json"});
    // No input is sent; closing stdin lets any read from it end at once.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

void GuiCliSelection::sameStatementAndIdsAsTheWindow_data()
{
    // Each module alone with no type or name, then one row that adds a type and one that adds a
    // type and a name.
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    for (const char *module :
         {"采购模块", "库存模块", "销售模块", "存货模块", "应收模块", "应付模块", "全部"})
        QTest::newRow(module) << QString::fromUtf8(module) << QString() << QString();
    QTest::newRow("应付模块, 打印模版") << "应付模块"
                                        << "打印模版" << QString();
    QTest::newRow("销售模块, 显示模版, 订单") << "销售模块"
                                              << "显示模版"
                                              << "订单";
}

void GuiCliSelection::sameStatementAndIdsAsTheWindow()
{
    QFETCH(QString, module);
    QFETCH(QString, type);
    QFETCH(QString, name);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    // The search text and the type are in place before the module choice runs the query.
    f->TxtJS->setText(name);
    if (!type.isEmpty()) {
        f->CobXD->setCurrentIndex(f->CobXD->findText(type));
        QVERIFY(f->CobXD->currentIndex() >= 0);
    }
    // Only what the module choice sends is logged, and it must be exactly one statement, so the
    // tool's statements can be compared with it as text.
    sim.clearLog();
    choose(f->CobMK, module);
    const QStringList window = sim.statements();
    QCOMPARE(window.size(), 1);
    const QList<qint64> ids = gridIds(f->DaGMB);
    // A selection that found nothing would let the id comparisons below pass trivially.
    QVERIFY(!ids.isEmpty());

    QStringList filter{"--module", module};
    if (!type.isEmpty())
        filter << "--type" << type;
    if (!name.isEmpty())
        filter << "--name" << name;

    // The templates command must send that same statement and nothing else, and list exactly the
    // grid's ids.
    sim.clearLog();
    const QJsonObject listed = cli(QStringList{"templates", "--source", kSource} + filter);
    QCOMPARE(sim.statements(), window);
    QList<qint64> listedIds;
    for (const QJsonValue &t : listed.value("templates").toArray())
        listedIds << t["id"].toInteger();
    std::sort(listedIds.begin(), listedIds.end());
    QCOMPARE(listedIds, ids);

    // copy resolves its selection with the same statement: its dry run lists those templates.
    sim.clearLog();
    const QJsonObject planned =
        cli(QStringList{"copy", "--source", kSource, "--target", kTarget, "--dry-run"} + filter);
    // Only membership is checked, so the dry run may send other statements besides the selection.
    QVERIFY(sim.statements().contains(window.first()));
    QList<qint64> plannedIds;
    // runs[0] is the plan for the single target; its templates are the ones the copy would take.
    for (const QJsonValue &t : planned.value("runs")[0]["templates"].toArray())
        plannedIds << t["id"].toInteger();
    std::sort(plannedIds.begin(), plannedIds.end());
    QCOMPARE(plannedIds, ids);
}

QTEST_MAIN(GuiCliSelection)
#include "gui_cli_selection.moc"
