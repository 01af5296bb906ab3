/*
 * Drives the selection between the catalogue grid DaGMB and the list LstYx with real mouse and key
 * events. After each gesture it checks the list's entries, the count label Lab2, any refusal
 * message, the record set's current row, the list's selection and the grid's highlight.
 * Data-driven scripts of Step values are replayed by gestures(), which compares the state each act
 * leaves against the step. Other cases cover keys that must not take a row, numeric comparison of
 * identifiers, filters that keep the list, and focus entering the grid past the last row. Most
 * cases first narrow the catalogue to four rows through the search box.
 */
#include "gui_fixture.h"

#include "core/catalogue/selection_list.h"
#include "core/data/data_control.h"
#include "gui/main_window/fomjm.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace
{

const QString kSource = QStringLiteral("ACCSET_001_2026");
const QString kTarget = QStringLiteral("ACCSET_002_2026");
const QString kTitle = QStringLiteral("信息提示");
const QString kAlreadyListed = QStringLiteral("该模版已选入，请选择其他单据模版！");
const QString kRepeated = QStringLiteral("模版重复选入，请选择其他单据模版！");
// Stands for the record set being past its last row; gestures turns it into recordCount, so with
// four rows it means row 4.
constexpr int kEof = -1;

// One user gesture and the state it leaves.
struct Step {
    // writesCount treats every act except ClickRow and SelectEntry as one after which Lab2 must
    // show the entry count.
    enum Act {
        ClickRow,    // click a grid row
        TakeButton,  // ">"
        EnterInGrid, // Enter in the grid
        KeypadEnter, // Enter of the keypad in the grid
        DoubleClickRow,
        TakeRestButton, // ">>"
        SelectEntry,    // click an entry of the list
        RemoveButton,   // "<"
        DoubleClickEntry,
        ClearButton, // "<<"
    };
    Act act;
    int arg;           // grid row or list entry, -1 for none
    QList<int> listed; // the list afterwards, as catalogue rows
    int current;       // the catalogue's row afterwards, kEof past the last
    int selected;      // the list's selected entry afterwards, -1 for none
    QString message;   // the refusal shown by this step

    // selected and message default to none, so most script entries give only four values.
    Step(Act act, int arg, QList<int> listed, int current, int selected = -1, QString message = {})
        : act(act), arg(arg), listed(std::move(listed)), current(current), selected(selected),
          message(std::move(message))
    {
    }
};
using Script = QList<Step>;

// A click, or a double-click as the platform delivers it: press, release, double-click, release.
void click(QWidget *widget, QPoint at, bool twice)
{
    // For a double-click, the single click lands first, so the widget sees its effects (current
    // row, selection) before the double-click event.
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    if (twice) {
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    }
}

// Once any such act has run in a script, Lab2 must show the count; before that it must stay blank,
// even though clicks have moved the current row.
bool writesCount(Step::Act act)
{
    return act != Step::ClickRow && act != Step::SelectEntry;
}

} // namespace

// Registers Script so it can be a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Script)

class GuiSelection : public GuiTestBase
{
    Q_OBJECT
  private slots:
    void initTestCase() { startSimulator(); }
    void init() { startApp(); }
    void cleanup() { stopApp(); }

    void gestures_data();
    void gestures();
    void otherKeysInTheGridTakeNothing_data();
    void otherKeysInTheGridTakeNothing();
    void identifiersCompareAsNumbers_data();
    void identifiersCompareAsNumbers();
    void filteringKeepsTheList();
    void enteringTheGridPastTheLastRowMovesNothing_data();
    void enteringTheGridPastTheLastRowMovesNothing();

  private:
    // This is the record set behind Adodc1; the current row and EOF are read from it, not from the
    // grid.
    CatalogueModel *catalogue() const { return form()->Adodc1->recordset(); }
    // Narrows the catalogue through the search box.
    void narrow(const QString &text);
    void clickRow(int row, bool twice = false);
    void clickEntry(int entry, bool twice = false);
    QString entryTextOfRow(int row) const;
    int rowOfId(qint64 id) const;
    QStringList entries() const;
    // The grid marks the record set's current row, and nothing past the last one.
    void checkGridFollowsCatalogue();
};

void GuiSelection::narrow(const QString &text)
{
    // The text is set directly and Return starts the search; the check fails if the search raised
    // any prompt.
    focus(form()->TxtJS);
    form()->TxtJS->setText(text);
    QTest::keyClick(form()->TxtJS, Qt::Key_Return);
    QVERIFY(prompts.messages.isEmpty());
}

void GuiSelection::clickRow(int row, bool twice)
{
    QTableView *grid = form()->DaGMB;
    // Column 1 is clicked, while column 0 holds the identifier that rowOfId reads. scrollTo brings
    // the row on screen so its visualRect lies inside the viewport.
    const QModelIndex index = grid->model()->index(row, 1);
    grid->scrollTo(index);
    const QPoint at = grid->visualRect(index).center();
    click(grid->viewport(), at, twice);
}

void GuiSelection::clickEntry(int entry, bool twice)
{
    QListView *list = form()->LstYx;
    const QPoint at = list->visualRect(list->model()->index(entry, 0)).center();
    click(list->viewport(), at, twice);
}

QString GuiSelection::entryTextOfRow(int row) const
{
    const QAbstractItemModel *model = form()->DaGMB->model();
    // Identifier and name are joined by five spaces, the form the list entries are compared in;
    // e.g. id 40000 with name N gives "40000     N".
    return model->index(row, 0).data().toString() + QStringLiteral("     ") +
           model->index(row, 1).data().toString();
}

int GuiSelection::rowOfId(qint64 id) const
{
    const QAbstractItemModel *model = form()->DaGMB->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Compares as 64-bit integers, so ids like -32768 or 100000 are found exactly. It returns
        // -1 when the id is absent, which callers check.
        if (model->index(row, 0).data().toLongLong() == id)
            return row;
    }
    return -1;
}

QStringList GuiSelection::entries() const
{
    QStringList texts;
    const QAbstractItemModel *model = form()->LstYx->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

void GuiSelection::checkGridFollowsCatalogue()
{
    QTableView *grid = form()->DaGMB;
    const QItemSelectionModel *selection = grid->selectionModel();
    // At EOF the grid must show neither a current index nor a selection. Otherwise exactly one row
    // is both current and selected: the record set's current one.
    if (catalogue()->isEof()) {
        QVERIFY2(!grid->currentIndex().isValid(),
                 qPrintable(QString::number(grid->currentIndex().row())));
        QVERIFY(!selection->hasSelection());
        return;
    }
    const int row = catalogue()->currentRow();
    QCOMPARE(grid->currentIndex().row(), row);
    QCOMPARE(selection->selectedRows().size(), 1);
    QCOMPARE(selection->selectedRows().value(0).row(), row);
}

void GuiSelection::gestures_data()
{
    QTest::addColumn<Script>("script");
    using S = Step;
    // Trace: click row 1, take it (list [1], current 2); click row 3, take it (list [1,3], past
    // the end); take again does nothing; click row 1 and take it is refused, leaving current at 1.
    auto take = [](S::Act how) {
        return Script{
            {S::ClickRow, 1, {}, 1},     {how, -1, {1}, 2},
            {S::ClickRow, 3, {1}, 3},    {how, -1, {1, 3}, kEof},
            {how, -1, {1, 3}, kEof}, // past the last row: nothing, not even a message
            {S::ClickRow, 1, {1, 3}, 1}, {how, -1, {1, 3}, 1, -1, kAlreadyListed},
        };
    };
    QTest::newRow("> button") << take(S::TakeButton);
    QTest::newRow("Enter in the grid") << take(S::EnterInGrid);
    QTest::newRow("keypad Enter in the grid") << take(S::KeypadEnter);
    // A double-click both makes the row current and takes it, so no separate ClickRow step
    // precedes it.
    QTest::newRow("double-click in the grid") << Script{
        {S::DoubleClickRow, 1, {1}, 2},
        {S::DoubleClickRow, 3, {1, 3}, kEof},
        {S::DoubleClickRow, 1, {1, 3}, 1, -1, kAlreadyListed},
    };
    // From row 0, >> takes all four rows and leaves current at 0. A second >> meets the listed row
    // 0 at once and stops with kRepeated.
    QTest::newRow(">> from the first row") << Script{
        {S::TakeRestButton, -1, {0, 1, 2, 3}, 0},
        {S::TakeRestButton, -1, {0, 1, 2, 3}, 0, -1, kRepeated},
    };
    // From row 2 it takes rows 2 and 3, then current wraps to row 0.
    QTest::newRow(">> from a middle row") << Script{
        {S::ClickRow, 2, {}, 2},
        {S::TakeRestButton, -1, {2, 3}, 0},
    };
    // With row 2 already listed, >> from row 0 takes rows 0 and 1, then stops on row 2 with
    // kRepeated and leaves current there.
    QTest::newRow(">> stops on a listed row") << Script{
        {S::ClickRow, 2, {}, 2},
        {S::TakeButton, -1, {2}, 3},
        {S::ClickRow, 0, {2}, 0},
        {S::TakeRestButton, -1, {2, 0, 1}, 2, -1, kRepeated},
    };
    // At EOF, >> moves current back to row 0 but the list keeps only row 3.
    QTest::newRow(">> past the last row goes back to the first") << Script{
        {S::ClickRow, 3, {}, 3},
        {S::TakeButton, -1, {3}, kEof},
        {S::TakeRestButton, -1, {3}, 0},
    };
    // Each < removes the selected entry and sets current to row 0. The script expects entry 2 and
    // then entry 1 to be selected afterwards.
    QTest::newRow("< button") << Script{
        {S::TakeRestButton, -1, {0, 1, 2, 3}, 0}, {S::SelectEntry, 1, {0, 1, 2, 3}, 0, 1},
        {S::ClickRow, 2, {0, 1, 2, 3}, 2, 1},     {S::RemoveButton, -1, {0, 2, 3}, 0, 2},
        {S::RemoveButton, -1, {0, 2}, 0, 1},
    };
    QTest::newRow("double-click in the list") << Script{
        {S::TakeRestButton, -1, {0, 1, 2, 3}, 0},
        {S::ClickRow, 2, {0, 1, 2, 3}, 2},
        {S::DoubleClickEntry, 1, {0, 2, 3}, 0, 2},
        {S::DoubleClickEntry, 0, {2, 3}, 0, 1},
    };
    // With no entry selected, < removes nothing but still moves current from row 1 back to row 0.
    QTest::newRow("< with nothing selected") << Script{
        {S::TakeButton, -1, {0}, 1},
        {S::RemoveButton, -1, {0}, 0},
    };
    // At EOF, < without a selection leaves current past the end. With entry 0 selected, it empties
    // the list and clears the selection while current stays past the end.
    QTest::newRow("< past the last row stays there") << Script{
        {S::ClickRow, 3, {}, 3},
        {S::TakeButton, -1, {3}, kEof},
        {S::RemoveButton, -1, {3}, kEof},
        {S::SelectEntry, 0, {3}, kEof, 0},
        {S::RemoveButton, -1, {}, kEof, -1},
    };
    // << empties the list and resets current to 0, so the following > takes row 0 and moves on to
    // row 1.
    QTest::newRow("<< then >") << Script{
        {S::ClickRow, 1, {}, 1},
        {S::TakeRestButton, -1, {1, 2, 3}, 0},
        {S::SelectEntry, 2, {1, 2, 3}, 0, 2},
        {S::ClickRow, 2, {1, 2, 3}, 2, 2},
        {S::ClearButton, -1, {}, 0},
        {S::TakeButton, -1, {0}, 1},
    };
}

void GuiSelection::gestures()
{
    QFETCH(Script, script);
    loginAs(kSource, kTarget);
    // The four templates of the stock-ledger documents.
    narrow(QStringLiteral("存货"));
    FomJMForm *f = form();
    QCOMPARE(catalogue()->recordCount(), 4);
    QCOMPARE(f->Lab2->text(), QString());
    checkGridFollowsCatalogue();

    bool countShown = false;
    for (int i = 0; i < script.size(); ++i) {
        const Step &step = script.at(i);
        const QByteArray where = "step " + QByteArray::number(i);
        // Messages are cleared per step so the checks below see only this step's prompts.
        prompts.messages.clear();
        switch (step.act) {
        case Step::ClickRow:
            clickRow(step.arg);
            break;
        case Step::TakeButton:
            QTest::mouseClick(f->Cmd1, Qt::LeftButton);
            break;
        case Step::EnterInGrid:
        case Step::KeypadEnter:
            // Keys are sent to DaGMB directly, so the grid must already hold focus from an earlier
            // click. A script that starts with Enter fails here.
            QVERIFY2(f->DaGMB->hasFocus(), where.constData());
            if (step.act == Step::EnterInGrid)
                QTest::keyClick(f->DaGMB, Qt::Key_Return);
            else
                QTest::keyClick(f->DaGMB, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Step::DoubleClickRow:
            clickRow(step.arg, true);
            break;
        case Step::TakeRestButton:
            QTest::mouseClick(f->Cmd2, Qt::LeftButton);
            break;
        case Step::SelectEntry:
            clickEntry(step.arg);
            break;
        case Step::RemoveButton:
            QTest::mouseClick(f->Cmd3, Qt::LeftButton);
            break;
        case Step::DoubleClickEntry:
            clickEntry(step.arg, true);
            break;
        case Step::ClearButton:
            QTest::mouseClick(f->Cmd4, Qt::LeftButton);
            break;
        }
        // Lets events queued by the gesture run before the state is read.
        QCoreApplication::processEvents();
        countShown = countShown || writesCount(step.act);

        QStringList expected;
        // Expected entries are built from the grid's present rows, so the script's row numbers
        // refer to the narrowed four-row catalogue.
        for (int row : step.listed)
            expected << entryTextOfRow(row);
        QVERIFY2(entries() == expected,
                 qPrintable(where + ": " + entries().join(" | ") + " <> " + expected.join(" | ")));
        QCOMPARE(f->Lab2->text(), countShown ? QString::number(expected.size()) : QString());
        if (step.message.isEmpty()) {
            QVERIFY2(prompts.messages.isEmpty(), qPrintable(where + prompts.texts().join(" | ")));
        } else {
            QCOMPARE(prompts.texts(), QStringList{step.message});
            QCOMPARE(prompts.messages.value(0).title, kTitle);
        }
        // kEof is mapped to recordCount, the index one past the last row.
        const int current = step.current == kEof ? catalogue()->recordCount() : step.current;
        QVERIFY2(catalogue()->currentRow() == current,
                 qPrintable(where + ": row " + QByteArray::number(catalogue()->currentRow())));
        const QModelIndexList selected = f->LstYx->selectionModel()->selectedRows();
        QVERIFY2(selected.size() == (step.selected >= 0 ? 1 : 0), where.constData());
        if (step.selected >= 0)
            QVERIFY2(selected.value(0).row() == step.selected, where.constData());
        checkGridFollowsCatalogue();
        // A failed check inside checkGridFollowsCatalogue only returns from that helper, so the
        // failure flag is tested here to stop at the failing step and report it.
        if (QTest::currentTestFailed()) {
            qWarning("at %s", where.constData());
            return;
        }
    }
}

void GuiSelection::otherKeysInTheGridTakeNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // With row 1 current, Down moves to 2, Up to 0 and Ctrl+End to the last row 3; the other keys
    // leave row 1.
    QTest::addColumn<int>("rowAfter"); // keys that move the grid move the record set
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 1;
    QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier) << 1;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << 1;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 1;
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << 2;
    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << 0;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << 3;
}

void GuiSelection::otherKeysInTheGridTakeNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, rowAfter);
    loginAs(kSource, kTarget);
    narrow(QStringLiteral("存货"));
    FomJMForm *f = form();
    clickRow(1);
    QVERIFY(f->DaGMB->hasFocus());
    // The int columns are cast back to Qt's key and modifier types.
    QTest::keyClick(f->DaGMB, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
    QVERIFY(entries().isEmpty());
    QCOMPARE(f->Lab2->text(), QString());
    QVERIFY(prompts.messages.isEmpty());
    QCOMPARE(catalogue()->currentRow(), rowAfter);
    checkGridFollowsCatalogue();
    // ">" takes the row the key moved to.
    QTest::mouseClick(f->Cmd1, Qt::LeftButton);
    QCOMPARE(entries(), QStringList{entryTextOfRow(rowAfter)});
}

void GuiSelection::identifiersCompareAsNumbers_data()
{
    // Identifiers taken one after another by ">" on their rows, and which takes are refused.
    QTest::addColumn<QList<qint64>>("ids");
    // refused[i] tells whether the i-th take must be refused; the two lists are read at the same
    // index.
    QTest::addColumn<QList<bool>>("refused");
    // Ids beyond 16 bits are accepted once each, and only their exact repeats are refused.
    QTest::newRow("above 16 bits")
        << QList<qint64>{40000, 100000, 40000, 100000} << QList<bool>{false, false, true, true};
    // 10, 100, 100000, 11 and 110 share leading characters, yet each is accepted; only the exact
    // repeats 10 and 100 are refused, so a prefix or text match would fail this row.
    QTest::newRow("shared leading digits")
        << QList<qint64>{10, 100, 100000, 11, 110, 10, 100}
        << QList<bool>{false, false, false, false, false, true, true};
    // Both ends of the signed 16-bit range, plus a negative id between them.
    QTest::newRow("16-bit limits") << QList<qint64>{-32768, -3, 32767, -32768, 32767}
                                   << QList<bool>{false, false, false, true, true};
}

void GuiSelection::identifiersCompareAsNumbers()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(QList<bool>, refused);
    loginAs(kSource, kTarget); // the whole catalogue
    FomJMForm *f = form();
    QStringList expected;
    for (int i = 0; i < ids.size(); ++i) {
        // Finds the row by identifier in the unfiltered catalogue; a missing id fails and prints
        // the id.
        const int row = rowOfId(ids[i]);
        QVERIFY2(row >= 0, qPrintable(QString::number(ids[i])));
        prompts.messages.clear();
        clickRow(row);
        QCOMPARE(catalogue()->currentRow(), row);
        QTest::mouseClick(f->Cmd1, Qt::LeftButton);
        if (refused[i]) {
            QCOMPARE(prompts.texts(), QStringList{kAlreadyListed});
            // A refused take leaves current on the same row instead of advancing it.
            QCOMPARE(catalogue()->currentRow(), row);
        } else {
            QVERIFY(prompts.messages.isEmpty());
            expected << QString::number(ids[i]) + QStringLiteral("     ") +
                            f->DaGMB->model()->index(row, 1).data().toString();
        }
        QCOMPARE(entries(), expected);
        QCOMPARE(f->Lab2->text(), QString::number(expected.size()));
        checkGridFollowsCatalogue();
    }
}

void GuiSelection::filteringKeepsTheList()
{
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    narrow(QStringLiteral("存货"));
    clickRow(2);
    // From row 2 of four, >> takes rows 2 and 3, hence two entries.
    QTest::mouseClick(f->Cmd2, Qt::LeftButton);
    const QStringList taken = entries();
    QCOMPARE(taken.size(), 2);

    // A second filter replaces the grid's rows but keeps the list and the count, and current
    // returns to row 0.
    narrow(QStringLiteral("应收"));
    QVERIFY(catalogue()->recordCount() > 0);
    QCOMPARE(entries(), taken);
    QCOMPARE(f->Lab2->text(), QStringLiteral("2"));
    QCOMPARE(catalogue()->currentRow(), 0);
    checkGridFollowsCatalogue();
    QTest::mouseClick(f->Cmd1, Qt::LeftButton);
    QCOMPARE(entries(), taken + QStringList{entryTextOfRow(0)});

    // A filter that finds nothing leaves an empty grid; ">" does nothing, ">>" and "<<" keep
    // the list and the program going.
    narrow(QStringLiteral("不存在的模版名称"));
    QCOMPARE(catalogue()->recordCount(), 0);
    checkGridFollowsCatalogue();
    // On an empty grid, >, >> and < leave the three entries and raise no message. << then clears
    // them, and Lab2 shows 0 rather than blank because a count was already shown.
    for (QPushButton *b : {f->Cmd1, f->Cmd2, f->Cmd3})
        QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(entries().size(), 3);
    QCOMPARE(f->Lab2->text(), QStringLiteral("3"));
    QTest::mouseClick(f->Cmd4, Qt::LeftButton);
    QVERIFY(entries().isEmpty());
    QCOMPARE(f->Lab2->text(), QStringLiteral("0"));
    QVERIFY(prompts.messages.isEmpty());
    checkGridFollowsCatalogue();
}

void GuiSelection::enteringTheGridPastTheLastRowMovesNothing_data()
{
    // Each focus reason must leave the record set at EOF when the grid gains focus.
    QTest::addColumn<int>("reason");
    QTest::newRow("Tab") << int(Qt::TabFocusReason);
    QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason);
    QTest::newRow("window activation") << int(Qt::ActiveWindowFocusReason);
}

void GuiSelection::enteringTheGridPastTheLastRowMovesNothing()
{
    QFETCH(int, reason);
    loginAs(kSource, kTarget);
    FomJMForm *f = form();
    narrow(QStringLiteral("存货"));
    clickRow(3);
    // Taking row 3, the last of four, moves the record set past the end.
    QTest::mouseClick(f->Cmd1, Qt::LeftButton);
    QVERIFY(catalogue()->isEof());
    // Focus is moved away first so the next focus() call really enters the grid with the given
    // reason.
    focus(f->Cmd1);

    focus(f->DaGMB, Qt::FocusReason(reason));
    QVERIFY(f->DaGMB->hasFocus());
    QVERIFY(catalogue()->isEof());
    checkGridFollowsCatalogue();
    // So Enter there takes nothing, as ">" would.
    QTest::keyClick(f->DaGMB, Qt::Key_Return);
    // Enter at EOF adds nothing, so the list still holds only row 3's entry.
    QCOMPARE(entries(), QStringList{entryTextOfRow(3)});
    QCOMPARE(f->Lab2->text(), QStringLiteral("1"));
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(catalogue()->isEof());
    checkGridFollowsCatalogue();
}

QTEST_MAIN(GuiSelection)
#include "gui_selection.moc"
