/*
 * GUI tests of the compare that comes before the copy. Clicking OK compares the selected templates
 * with the target and shows counts and per-template details in a yes/no box, and the Tools menu
 * opens a window that lists the same statuses. Before each test, prepareTarget copies two
 * templates into the target and alters or deletes rows, so the constants below meet their
 * statuses. The simulated server's statement log shows what was sent and written, and rows()
 * compares a table between source and target.
 */
#include "gui_fixture.h"

#include "core/catalogue/selection_list.h"
#include "core/compare/template_compare.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/data/catalogue_model.h"
#include "core/data/data_control.h"
#include "gui/compare/compare_dialog.h"
#include "gui/main_window/fomjm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace
{
const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");

// Templates of the selection, one per status the copy can find.
constexpr int kSame = 30;        // display template, equal in the target
constexpr int kOverwrite = 31;   // print template, one label differs by a trailing blank
constexpr int kNew = 32;         // not in the target
constexpr int kNotCopied = 5003; // mode 2
constexpr int kGone = 36;        // taken, then deleted from the source

// Logged statements that start with insert, delete or update, in any case and after any leading
// whitespace.
QStringList writes(const SimServer &sim)
{
    static const QRegularExpression write(QStringLiteral("^\\s*(insert|delete|update)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return sim.statements().filter(write);
}

// Statements that name the template by its key, alone or in a list of keys.
QStringList statementsFor(const QStringList &statements, int id)
{
    // Matches vt_id = id or id inside a parenthesised in list; \b keeps 30 from matching 300 or
    // 5030.
    return statements.filter(QRegularExpression(
        QStringLiteral("(?i)vt_id\\s*(=\\s*%1\\b|in\\s*\\([^)]*\\b%1\\b)").arg(id)));
}

} // namespace

class GuiCompare : public GuiTestBase
{
    Q_OBJECT
  public:
    GuiCompare() : GuiTestBase({{"--edge-cases", "--text-type", "nvarchar", "--accounts", "2"}, 0})
    {
    }

  private slots:
    void initTestCase() { startSimulator(); }
    // Each test gets a fresh app and a freshly prepared target, so edits one test makes do not
    // reach the next.
    void init()
    {
        startApp();
        prepareTarget();
    }
    void cleanup() { stopApp(); }

    void confirmationShowsCountsAndNoWritesNothing();
    void yesWritesOnlyNewAndOverwritten();
    void compareFailureSaysWhyAndWritesNothing();
    void comparisonWindowFromTheMenu();
    void comparisonWindowTakesTheFilterWhenNothingIsSelected();
    void comparisonWindowSaysWhyWhenTheCompareFails();
    void comparisonWindowStopsACompareUnderWay();
    void templateGoneFromTheSourceStopsTheRunThere();

  private:
    void prepareTarget();
    QList<QVariantList> rows(const QString &db, const QString &table, int id) const;
    CompareDialog *openedDialog();
};

// The target as each test expects it: kSame equal, kOverwrite differing in one label's case,
// kNew missing.
void GuiCompare::prepareTarget()
{
    QTemporaryDir store;
    CopyRequest request;
    request.server = sim.serverName();
    request.password = sim.password();
    request.source = kSource;
    request.targets = {CopyTarget{kTarget, {}}};
    // Copies 30 and 31 into the target; the store directory lives only for this call.
    request.items = {{kSame, {}}, {kOverwrite, {}}};
    request.storeDirectory = store.path();
    QCOMPARE(CopyEngine(request).run().value(0).status, CopyOutcome::Done);
    // In the target, 31's label at X 300 gains a trailing blank and 32's rows are deleted; an
    // empty error text is expected.
    QCOMPARE(sim.exec(kTarget, QStringLiteral("update VoucherFiexdLabel set Text = Text + ' ' "
                                              "where VT_ID = %1 and X = 300;"
                                              "delete from VoucherItems where VT_ID = %2;"
                                              "delete from VoucherTemplates where VT_ID = %2")
                                   .arg(kOverwrite)
                                   .arg(kNew)),
             QString());
    // Cleared so each test sees only its own statements.
    sim.clearLog();
}

QList<QVariantList> GuiCompare::rows(const QString &db, const QString &table, int id) const
{
    QList<QVariantList> result =
        sim.query(db, QStringLiteral("select * from %1 where VT_ID = %2").arg(table).arg(id));
    // The first column, AutoID, is left out of label rows.
    if (table == QLatin1String("VoucherFiexdLabel")) {
        for (QVariantList &row : result)
            row.removeFirst(); // AutoID
    }
    // Rows are ordered by their fields joined as text, so source and target compare equal whatever
    // order the server returns them in.
    std::sort(result.begin(), result.end(), [](const QVariantList &a, const QVariantList &b) {
        return QVariant(a).toStringList().join('|') < QVariant(b).toStringList().join('|');
    });
    return result;
}

CompareDialog *GuiCompare::openedDialog()
{
    CompareDialog *dialog = nullptr;
    // QTRY_VERIFY returns from its enclosing function on failure, so it sits in a lambda; after a
    // timeout the failure is recorded and null comes back.
    [&] { QTRY_VERIFY((dialog = form()->findChild<CompareDialog *>()) != nullptr); }();
    return dialog;
}

void GuiCompare::confirmationShowsCountsAndNoWritesNothing()
{
    loginAs(kSource, kTarget);
    take({kSame, kOverwrite, kNew, kNotCopied});
    const auto before = rows(kTarget, "VoucherFiexdLabel", kOverwrite);
    // The fake prompter answers No.
    prompts.answerYes = false;
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);

    QCOMPARE(prompts.messages.size(), 1);
    const FakePrompter::Message &box = prompts.messages.first();
    QVERIFY(box.yesNo);
    QCOMPARE(box.title, QStringLiteral("提示信息"));
    QCOMPARE(box.text,
             QStringLiteral(" 注意！该操作将会覆盖或新增目标数据中的单据模版，您是否继续？"));
    // 1 new (32), 1 overwritten (31), 1 same (30) and 1 not copied (5003).
    QCOMPARE(box.informative,
             QStringLiteral("新增 1 条，覆盖 1 条，相同 1 条（不再写入），不复制 1 条"));
    const QStringList details = box.details.split('\n');
    QCOMPARE(details.size(), 4);
    QVERIFY2(details.at(0).startsWith("30 ") && details.at(0).endsWith(QStringLiteral("：相同")),
             qPrintable(box.details));
    // 31 differs only in VoucherFiexdLabel, with equal row counts, since the blank changes a value
    // and not the number of rows.
    QVERIFY2(details.at(1).startsWith("31 ") &&
                 details.at(1).endsWith(
                     QStringLiteral("：覆盖，不同：VoucherFiexdLabel（源 %1 行，目标 %1 行）")
                         .arg(before.size())),
             qPrintable(box.details));
    QVERIFY2(details.at(2).endsWith(QStringLiteral("：新增")), qPrintable(box.details));
    QVERIFY2(details.at(3).endsWith(QStringLiteral("：不复制")), qPrintable(box.details));

    // Answering No writes nothing and leaves the target as before.
    QCOMPARE(writes(sim), QStringList());
    QCOMPARE(rows(kTarget, "VoucherFiexdLabel", kOverwrite), before);
    QVERIFY(rows(kTarget, "VoucherTemplates", kNew).isEmpty());
}

void GuiCompare::yesWritesOnlyNewAndOverwritten()
{
    loginAs(kSource, kTarget);
    take({kSame, kOverwrite, kNew, kNotCopied});
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);

    QCOMPARE(prompts.texts(), QStringList({copyConfirmationText(),
                                           QStringLiteral("恭喜您，4 条单据模版复制成功！")}));
    // After the compare's batch, nothing at all is sent for the identical template.
    const QStringList all = sim.statements();
    // The compare ends with its digests, or the VoucherTemplates rows of the templates whose
    // VoucherTemplates row it would overwrite (none here), or, without digests (SQL Server
    // 2000), all rows of all.
    const QList<qint32> ids{kSame, kOverwrite, kNew, kNotCopied};
    // Position in the log of a batch's last statement, or -1 when it was not sent; the later of
    // the two batches marks the compare's end.
    const auto lastOf = [&](const QString &batch) {
        return all.indexOf(batch.split(";\n").last());
    };
    const qsizetype compareEnd = qMax(lastOf(compareDigestBatch(ids, kSource, kTarget)),
                                      lastOf(compareBatch(ids, kSource, kTarget)));
    QVERIFY2(compareEnd >= 0, qPrintable(all.join('\n')));
    // Everything after the compare belongs to the copy.
    const QStringList copy = all.mid(compareEnd + 1);
    QCOMPARE(statementsFor(copy, kSame), QStringList());
    QVERIFY(!statementsFor(copy, kOverwrite).filter(QRegularExpression("^(?i)insert")).isEmpty());
    QVERIFY(!statementsFor(copy, kNew).filter(QRegularExpression("^(?i)insert")).isEmpty());
    QCOMPARE(statementsFor(copy, kNotCopied).filter(QRegularExpression("^(?i)(insert|delete)")),
             QStringList());
    // After the copy, all four tables of 30, 31 and 32 match the source row for row.
    for (const char *table :
         {"VoucherTemplates", "VoucherItems", "VoucherItems_Prn", "VoucherFiexdLabel"}) {
        for (int id : {kSame, kOverwrite, kNew})
            QCOMPARE(rows(kTarget, table, id), rows(kSource, table, id));
    }
}

void GuiCompare::compareFailureSaysWhyAndWritesNothing()
{
    loginAs(kSource, kTarget);
    take({kOverwrite, kNew});
    // The select from VoucherItems_Prn fails with a permission error; the fault is cleared right
    // after the click.
    sim.setFaults(R"([{"match": "^select .*VoucherItems_Prn where VT_ID in", "action": "error",
                       "number": 229, "class": 14,
                       "message": "The SELECT permission was denied on the object."}])");
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    sim.setFaults("[]");
    // A single box without Yes/No carries the server's message; nothing is written and 32 stays
    // missing.
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.first().title, QStringLiteral("提示信息"));
    QVERIFY(!prompts.messages.first().yesNo);
    QCOMPARE(prompts.messages.first().text,
             compareFailedText("The SELECT permission was denied on the object."));
    QCOMPARE(writes(sim), QStringList());
    QVERIFY(rows(kTarget, "VoucherTemplates", kNew).isEmpty());
}

void GuiCompare::comparisonWindowFromTheMenu()
{
    loginAs(kSource, kTarget);
    take({kSame, kOverwrite, kNew, kNotCopied});
    sim.clearLog();
    QVERIFY(form()->menuTools->actions().contains(form()->actionCompare));
    QCOMPARE(form()->actionCompare->text(), QStringLiteral("比较所选模版(&C)…"));
    form()->actionCompare->trigger();
    CompareDialog *dialog = openedDialog();
    QVERIFY(dialog);
    // The compare runs after the window opens, so QTRY waits for its four rows.
    QTRY_COMPARE(dialog->proxy->rowCount(), 4);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->summary->text(),
             QStringLiteral("新增 1 条，覆盖 1 条，相同 1 条（不再写入），不复制 1 条"));

    // Sorted by status: the order of what the copy does, coloured per status.
    dialog->templates->sortByColumn(2, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < dialog->proxy->rowCount(); ++r) {
        order << dialog->proxy->index(r, 0).data().toString() + " " +
                     dialog->proxy->index(r, 2).data().toString();
        // Each proxy row is mapped back to its source row to find the result the colour belongs
        // to.
        const QColor colour =
            dialog->proxy->index(r, 1).data(Qt::BackgroundRole).value<QBrush>().color();
        QCOMPARE(colour,
                 CompareDialog::statusColor(
                     dialog->result()
                         .templates.at(dialog->proxy->mapToSource(dialog->proxy->index(r, 0)).row())
                         .status));
    }
    QCOMPARE(order, QStringList({"5003 不复制", "32 新增", "30 相同", "31 覆盖"}));
    // By id, as numbers.
    dialog->templates->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(dialog->proxy->index(0, 0).data().toString(), QStringLiteral("5003"));

    // The overwritten print template: its labels differ, its header does not.
    QCOMPARE(dialog->proxy->index(2, 0).data().toString(), QStringLiteral("31"));
    dialog->templates->setCurrentIndex(dialog->proxy->index(2, 0));
    // No header column differs for 31; of its four tables, VoucherFiexdLabel is the last row and
    // differs.
    QCOMPARE(dialog->columnModel->rowCount(), 0);
    QCOMPARE(dialog->tableModel->rowCount(), 4);
    QCOMPARE(dialog->tableModel->index(3, 0).data().toString(),
             QStringLiteral("VoucherFiexdLabel"));
    QCOMPARE(dialog->tableModel->index(3, 3).data().toString(), QStringLiteral("不同"));
    QCOMPARE(dialog->tableModel->index(1, 3).data().toString(), QStringLiteral("不写入"));

    // A header that differs shows both values side by side.
    QCOMPARE(sim.exec(kTarget, "update VoucherTemplates set VT_Memo = NULL where VT_ID = 30"),
             QString());
    dialog->runCompare();
    QTRY_VERIFY(!dialog->comparing());
    QCOMPARE(dialog->model->index(0, 2).data().toString(), QStringLiteral("覆盖"));
    dialog->templates->setCurrentIndex(dialog->proxy->mapFromSource(dialog->model->index(0, 0)));
    QCOMPARE(dialog->columnModel->rowCount(), 1);
    QCOMPARE(dialog->columnModel->index(0, 0).data().toString(), QStringLiteral("VT_Memo"));
    // The tooltip of column 1 carries the source value, index 13 of the source row; the target
    // shows NULL.
    QCOMPARE(dialog->columnModel->index(0, 1).data(Qt::ToolTipRole).toString(),
             rows(kSource, "VoucherTemplates", 30).first().at(13).toString());
    QCOMPARE(dialog->columnModel->index(0, 2).data().toString(), QStringLiteral("NULL"));

    // The test's own update is the only write allowed.
    QCOMPARE(writes(sim).filter(QRegularExpression("^(?!update VoucherTemplates set VT_Memo)")),
             QStringList());
    dialog->close();
    QTRY_VERIFY(!form()->findChild<CompareDialog *>());
}

void GuiCompare::comparisonWindowTakesTheFilterWhenNothingIsSelected()
{
    loginAs(kSource, kTarget);
    const int module = form()->CobMK->findText(QStringLiteral("应收模块"));
    form()->CobMK->setCurrentIndex(module);
    // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so it is
    // emitted here.
    emit form()->CobMK->activated(module);
    const RecordSet &grid = form()->Adodc1->recordset()->recordSet();
    QVERIFY(grid.recordCount() > 0);
    QStringList expected;
    for (int r = 0; r < grid.recordCount(); ++r)
        expected << grid.value(r, 0).toString();

    form()->actionCompare->trigger();
    CompareDialog *dialog = openedDialog();
    QVERIFY(dialog);
    QTRY_COMPARE(dialog->model->rowCount(), int(expected.size()));
    QStringList shown;
    for (int r = 0; r < dialog->model->rowCount(); ++r)
        shown << dialog->model->index(r, 0).data().toString();
    QCOMPARE(shown, expected);
}

void GuiCompare::comparisonWindowSaysWhyWhenTheCompareFails()
{
    loginAs(kSource, kTarget);
    take({kOverwrite});
    // Any statement with a list of keys drops the connection.
    sim.setFaults(R"([{"match": "VT_ID in", "action": "disconnect"}])");
    form()->actionCompare->trigger();
    CompareDialog *dialog = openedDialog();
    QVERIFY(dialog);
    QTRY_COMPARE(prompts.messages.size(), 1);
    sim.setFaults("[]");
    QCOMPARE(prompts.messages.first().title, QStringLiteral("提示信息"));
    // Only the first line of the failure text is fixed; the summary repeats the whole message, and
    // no rows are listed.
    QVERIFY2(
        prompts.messages.first().text.startsWith(compareFailedText(QString()).section('\n', 0, 0)),
        qPrintable(prompts.messages.first().text));
    QCOMPARE(dialog->summary->text(), prompts.messages.first().text);
    QCOMPARE(dialog->model->rowCount(), 0);
}

// A compare held up on a slow link: 停止比较 interrupts the read under way (an attention to
// the server), the window says so without a box to click away and lists nothing.
void GuiCompare::comparisonWindowStopsACompareUnderWay()
{
    loginAs(kSource, kTarget);
    take({kSame, kOverwrite, kNew});
    // Every statement with a list of keys is held for 20 s.
    sim.setFaults(R"([{"match": "VT_ID in", "action": "delay", "ms": 20000}])");
    sim.clearLog();
    form()->actionCompare->trigger();
    CompareDialog *dialog = openedDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->comparing());
    QVERIFY(dialog->stopButton->isEnabled());
    // Waits until a statement naming 30 is logged, so the stop lands during the held read.
    QTRY_VERIFY(!statementsFor(sim.statements(), kSame).isEmpty());
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(dialog->stopButton, Qt::LeftButton);
    // Up to 10 s, half of what the held read alone would take.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->comparing(), 10000);
    sim.setFaults("[]");
    QVERIFY2(stopping.elapsed() < 10000, "the stop waited for the held read");
    QCOMPARE(dialog->summary->text(), compareCancelledText());
    QVERIFY(!dialog->stopButton->isEnabled());
    QCOMPARE(prompts.messages.size(), 0);
    QCOMPARE(dialog->model->rowCount(), 0);
    bool cutShort = false;
    // The server must log an attention marked cut short.
    for (const SimServer::LogEntry &e : sim.log())
        cutShort =
            cutShort || (e.kind == QLatin1String("ATTN") && e.text == QLatin1String("cut short"));
    QVERIFY(cutShort);

    // It runs again when asked, to the end.
    dialog->runCompare();
    QTRY_VERIFY(!dialog->comparing());
    QCOMPARE(dialog->model->rowCount(), 3);
}

void GuiCompare::templateGoneFromTheSourceStopsTheRunThere()
{
    loginAs(kSource, kTarget);
    take({kOverwrite, kGone, kNew});
    // 36 is deleted from the source after it was taken.
    QCOMPARE(sim.exec(kSource,
                      QStringLiteral("delete from VoucherTemplates where VT_ID = %1").arg(kGone)),
             QString());
    sim.clearLog();
    QTest::mouseClick(form()->CmdOK, Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 2);
    // 36 is counted as missing from the source, not as new or the same.
    QCOMPARE(prompts.messages.first().informative,
             QStringLiteral("新增 1 条，覆盖 1 条，相同 0 条（不再写入），源账套中没有 1 条"));
    QVERIFY(prompts.messages.first().details.contains(QStringLiteral("36 ")));
    const QString report = prompts.messages.at(1).text;
    // The second box is the report: it names 36 and carries no success message.
    QVERIFY2(report.contains("36") && !report.contains(QStringLiteral("恭喜")), qPrintable(report));
    // 31, taken before 36, was copied; 32, taken after it, was not.
    QCOMPARE(rows(kTarget, "VoucherFiexdLabel", kOverwrite),
             rows(kSource, "VoucherFiexdLabel", kOverwrite));
    QVERIFY(rows(kTarget, "VoucherTemplates", kNew).isEmpty());
}

QTEST_MAIN(GuiCompare)
#include "gui_compare.moc"
