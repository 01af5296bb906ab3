/*
 * Tests SelectionList, a list model of chosen templates filled from a CatalogueModel's current
 * row. takeCurrent adds the row under the cursor, takeRest adds from the cursor down, and removeAt
 * and clear take entries out; each of them may move the catalogue's current row. Each entry holds
 * an id and a text made of the id, five blanks and the name, built by SelectionEntry.
 * actionScripts drives these calls from small scripts over fixture catalogues, checks the entries,
 * the model's roles, the catalogue row and the currentRowChanged signal, and runs
 * QAbstractItemModelTester on the list. identifiersRoundTrip checks that ids beyond 16 bits are
 * kept whole, and refusalMessages checks the refusal texts.
 */
#include "core/catalogue/selection_list.h"
#include "core/data/catalogue_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using Outcome = SelectionList::Outcome;
using Ids = QList<qint64>;

namespace
{

// The five spaces placed between the id and the name in each entry's text.
const QString kBlanks = QStringLiteral("     ");

// Catalogues the scripts run against, by name. Rows are {VT_ID, VT_Name}.
RecordSet fixture(const QString &name)
{
    RecordSet set;
    set.fieldNames = {QStringLiteral("VT_ID"), QStringLiteral("VT_Name")};
    if (name == QLatin1String("basic")) {
        // 12 and 120 share their leading digits; 40000 and 100000 do not fit 16 bits.
        set.rows = {{7, QStringLiteral("销售订单")},
                    {12, QStringLiteral("发货单")},
                    {120, QStringLiteral("采购入库单")},
                    {40000, QStringLiteral("大号模版")},
                    {qlonglong(100000), QStringLiteral("超大号模版")}};
    } else if (name == QLatin1String("nullId")) {
        // The middle row's id is a NULL int, so that row has no identifier to take.
        set.rows = {{1, QStringLiteral("甲")},
                    {QVariant(QMetaType::fromType<int>()), QStringLiteral("乙")},
                    {3, QStringLiteral("丙")}};
    } else if (name == QLatin1String("repeated")) {
        // Id 3 appears twice, so takeRest meets a row it has just taken.
        set.rows = {{3, QStringLiteral("甲")},
                    {4, QStringLiteral("乙")},
                    {3, QStringLiteral("甲")},
                    {5, QStringLiteral("丙")}};
    } else if (name == QLatin1String("nullName")) {
        // One name is a NULL typed as QString and the other a null QString; both give an empty
        // toString.
        set.rows = {{5, QVariant(QMetaType::fromType<QString>())}, {6, QString()}};
    }
    return set;
}

int rowOfId(const CatalogueModel &catalogue, qint64 id)
{
    const RecordSet &set = catalogue.recordSet();
    // Matches column 0 by toLongLong, so an int 12 and a qlonglong 100000 compare alike; returns
    // -1 when no row holds the id.
    for (int row = 0; row < set.recordCount(); ++row) {
        if (set.value(row, 0).toLongLong() == id)
            return row;
    }
    return -1;
}

} // namespace

class TestSelectionList : public QObject
{
    Q_OBJECT
  private slots:
    void entryText_data();
    void entryText();
    void actionScripts_data();
    void actionScripts();
    void identifiersRoundTrip_data();
    void identifiersRoundTrip();
    void refusalMessages();
};

void TestSelectionList::entryText_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("7") << qint64(7) << QVariant(QStringLiteral("N")) << QStringLiteral("7     N");
    // The minus sign stays in the text.
    QTest::newRow("-32768") << qint64(-32768) << QVariant(QStringLiteral("负"))
                            << QStringLiteral("-32768     负");
    QTest::newRow("40000") << qint64(40000) << QVariant(QStringLiteral("大"))
                           << QStringLiteral("40000     大");
    QTest::newRow("100000") << qint64(100000) << QVariant(QStringLiteral("超大"))
                            << QStringLiteral("100000     超大");
    QTest::newRow("0") << qint64(0) << QVariant(QStringLiteral("零")) << QStringLiteral("0     零");
    // An invalid QVariant and a typed NULL both give the id and the blanks, with nothing after
    // them.
    QTest::newRow("invalid name") << qint64(5) << QVariant() << QStringLiteral("5     ");
    QTest::newRow("typed NULL name")
        << qint64(5) << QVariant(QMetaType::fromType<QString>()) << QStringLiteral("5     ");
    // The name is not trimmed: its leading blank makes six spaces in a row.
    QTest::newRow("name keeps its blanks")
        << qint64(9) << QVariant(QStringLiteral(" 发货 ")) << QStringLiteral("9      发货 ");
}

void TestSelectionList::entryText()
{
    QFETCH(qint64, id);
    QFETCH(QVariant, name);
    QFETCH(QString, text);

    // textFor and make must agree, and make must keep whether the name was NULL.
    QCOMPARE(SelectionEntry::textFor(id, name), text);
    const SelectionEntry entry = SelectionEntry::make(id, name);
    QCOMPARE(entry.id, id);
    QCOMPARE(entry.text, text);
    QCOMPARE(entry.name.isNull(), name.isNull());
}

// Each script lists entries first (by taking their rows), puts the catalogue on a start row
// and runs its actions: ">", ">>", "<<", and "<N" to remove the selected row N (-1: none).
// The outcome or returned selection is that of the last action.
void TestSelectionList::actionScripts_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<Ids>("listed");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<Ids>("expectedIds");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<bool>("expectMoved");
    QTest::addColumn<Outcome>("expectedOutcome");
    // The index removeAt returns for selection, -1 for none.
    QTest::addColumn<int>("expectedSelected");

    const int eof = 5;                // the basic catalogue's row count
    const auto none = Outcome::Added; // not checked for "<" and "<<"

    // ">"
    QTest::newRow("> takes the row and moves on") << "basic" << Ids{} << 1 << QStringList{">"}
                                                  << Ids{12} << 2 << true << Outcome::Added << -1;
    // Row 4 is the last: the first ">" takes 100000 and moves to EOF, row 5; the second finds
    // nothing and reports AtEof.
    QTest::newRow("> on the last row, then again")
        << "basic" << Ids{} << 4 << QStringList{">", ">"} << Ids{100000} << eof << true
        << Outcome::AtEof << -1;
    QTest::newRow("> at EOF does nothing") << "basic" << Ids{100000} << eof << QStringList{">"}
                                           << Ids{100000} << eof << false << Outcome::AtEof << -1;
    // Row 1's 12 is already listed, so nothing is added and the cursor stays put, with no signal.
    QTest::newRow("> on a listed row") << "basic" << Ids{7, 12} << 1 << QStringList{">"}
                                       << Ids{7, 12} << 1 << false << Outcome::AlreadyListed << -1;
    // 12 and 120 share their leading digits; only whole ids count, so neither blocks the other.
    QTest::newRow("> 120 with 12 listed") << "basic" << Ids{12} << 2 << QStringList{">"}
                                          << Ids{12, 120} << 3 << true << Outcome::Added << -1;
    QTest::newRow("> 12 with 120 listed") << "basic" << Ids{120} << 1 << QStringList{">"}
                                          << Ids{120, 12} << 2 << true << Outcome::Added << -1;
    QTest::newRow("> on 100000 already listed")
        << "basic" << Ids{100000} << 4 << QStringList{">"} << Ids{100000} << 4 << false
        << Outcome::AlreadyListed << -1;

    // ">>"
    QTest::newRow(">> from the first row into an empty list")
        << "basic" << Ids{} << 0 << QStringList{">>"} << Ids{7, 12, 120, 40000, 100000} << 0 << true
        << Outcome::Added << -1;
    QTest::newRow(">> from the middle leaves the rows above")
        << "basic" << Ids{} << 3 << QStringList{">>"} << Ids{40000, 100000} << 0 << true
        << Outcome::Added << -1;
    // The duplicate on the first row adds nothing and leaves the cursor where it was.
    QTest::newRow(">> whose first row is listed")
        << "basic" << Ids{12} << 1 << QStringList{">>"} << Ids{12} << 1 << false
        << Outcome::DuplicateStopped << -1;
    // 7 and 12 are added, then row 2's 120 is already listed, so the cursor stops on row 2 instead
    // of returning to row 0.
    QTest::newRow(">> meets a listed row after others")
        << "basic" << Ids{120} << 0 << QStringList{">>"} << Ids{120, 7, 12} << 2 << true
        << Outcome::DuplicateStopped << -1;
    // 100000 is on the last row, so stopping there leaves the cursor on row 4.
    QTest::newRow(">> meets a listed 100000")
        << "basic" << Ids{100000} << 0 << QStringList{">>"} << Ids{100000, 7, 12, 120, 40000} << 4
        << true << Outcome::DuplicateStopped << -1;
    // 3 and 4 are taken, then row 2's second 3 stops the pass.
    QTest::newRow(">> meets a row it took itself")
        << "repeated" << Ids{} << 0 << QStringList{">>"} << Ids{3, 4} << 2 << true
        << Outcome::DuplicateStopped << -1;
    // Nothing is taken at EOF, yet the cursor still goes back to row 0 and the outcome is Added.
    QTest::newRow(">> at EOF only returns to the first row")
        << "basic" << Ids{7} << eof << QStringList{">>"} << Ids{7} << 0 << true << Outcome::Added
        << -1;
    // The second pass starts on row 0, whose 7 is now listed.
    QTest::newRow(">> twice: the second stops on the first row")
        << "basic" << Ids{} << 0 << QStringList{">>", ">>"} << Ids{7, 12, 120, 40000, 100000} << 0
        << true << Outcome::DuplicateStopped << -1;

    // "<"
    QTest::newRow("< with nothing selected") << "basic" << Ids{7, 12} << 3 << QStringList{"<-1"}
                                             << Ids{7, 12} << 0 << true << none << -1;
    QTest::newRow("< with nothing selected at EOF")
        << "basic" << Ids{7, 12} << eof << QStringList{"<-1"} << Ids{7, 12} << eof << false << none
        << -1;
    // Index 2 lies past a two-entry list: nothing is removed and the cursor goes back to row 0.
    QTest::newRow("< with a row past the end selected")
        << "basic" << Ids{7, 12} << 2 << QStringList{"<2"} << Ids{7, 12} << 0 << true << none << -1;
    QTest::newRow("< on the only entry")
        << "basic" << Ids{12} << 2 << QStringList{"<0"} << Ids{} << 0 << true << none << -1;
    // Removing index 1 of three leaves two, and removeAt returns 1, now the last entry; the cursor
    // is already on row 0, so no signal.
    QTest::newRow("< on a middle entry selects the last")
        << "basic" << Ids{7, 12, 120} << 0 << QStringList{"<1"} << Ids{7, 120} << 0 << false << none
        << 1;
    // At EOF the entry is removed and the cursor stays at EOF; index 0 is returned for selection.
    QTest::newRow("< at EOF removes and stays at EOF")
        << "basic" << Ids{7, 12} << eof << QStringList{"<0"} << Ids{12} << eof << false << none
        << 0;
    QTest::newRow("< on an empty list")
        << "basic" << Ids{} << 2 << QStringList{"<0"} << Ids{} << 0 << true << none << -1;
    // Removing 7 sends the cursor to row 0, where ">" takes 7 again, now after 12, and moves on to
    // row 1.
    QTest::newRow("a removed template can be taken again")
        << "basic" << Ids{7, 12} << 1 << QStringList{"<0", ">"} << Ids{12, 7} << 1 << true
        << Outcome::Added << -1;

    // "<<"
    QTest::newRow("<< then >") << "basic" << Ids{7, 12, 120} << 3 << QStringList{"<<", ">"}
                               << Ids{7} << 1 << true << Outcome::Added << -1;
    QTest::newRow("<< at EOF") << "basic" << Ids{7} << eof << QStringList{"<<"} << Ids{} << 0
                               << true << none << -1;
    QTest::newRow("<< then >> takes everything again")
        << "basic" << Ids{40000, 7} << 2 << QStringList{"<<", ">>"}
        << Ids{7, 12, 120, 40000, 100000} << 0 << true << Outcome::Added << -1;

    // An empty catalogue: nothing moves and nothing is added.
    QTest::newRow("empty catalogue >")
        << "empty" << Ids{} << 0 << QStringList{">"} << Ids{} << 0 << false << Outcome::AtEof << -1;
    QTest::newRow("empty catalogue >>") << "empty" << Ids{} << 0 << QStringList{">>"} << Ids{} << 0
                                        << false << Outcome::Added << -1;
    QTest::newRow("empty catalogue <<")
        << "empty" << Ids{} << 0 << QStringList{"<<"} << Ids{} << 0 << false << none << -1;
    QTest::newRow("empty catalogue <")
        << "empty" << Ids{} << 0 << QStringList{"<-1"} << Ids{} << 0 << false << none << -1;

    // NULL names add nothing to the text; a row without an identifier is not taken.
    QTest::newRow("NULL and empty names") << "nullName" << Ids{} << 0 << QStringList{">>"}
                                          << Ids{5, 6} << 0 << true << Outcome::Added << -1;
    // 1 is added, then row 1 has no identifier, so the pass stops there with NoIdentifier.
    QTest::newRow(">> stops on a row without an identifier")
        << "nullId" << Ids{} << 0 << QStringList{">>"} << Ids{1} << 1 << true
        << Outcome::NoIdentifier << -1;
    QTest::newRow("> on a row without an identifier")
        << "nullId" << Ids{} << 1 << QStringList{">"} << Ids{} << 1 << false
        << Outcome::NoIdentifier << -1;
}

void TestSelectionList::actionScripts()
{
    QFETCH(QString, catalogue);
    QFETCH(Ids, listed);
    QFETCH(int, startRow);
    QFETCH(QStringList, script);
    QFETCH(Ids, expectedIds);
    QFETCH(int, expectedRow);
    QFETCH(bool, expectMoved);
    QFETCH(Outcome, expectedOutcome);
    QFETCH(int, expectedSelected);

    CatalogueModel model;
    model.setRecordSet(fixture(catalogue));
    SelectionList list;
    // Any inconsistency in the list's model signals during the actions fails the test.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Setup takes each listed id from its own row, before the spy exists, so these moves are not
    // counted.
    for (qint64 id : listed) {
        model.setCurrentRow(rowOfId(model, id));
        QCOMPARE(list.takeCurrent(&model), Outcome::Added);
    }
    model.setCurrentRow(startRow);
    // Checks that the start row was accepted as given, including row 5 (EOF) on the basic
    // catalogue.
    QCOMPARE(model.currentRow(), startRow);

    QSignalSpy moved(&model, &CatalogueModel::currentRowChanged);
    // These defaults stay as they are for actions that return nothing.
    Outcome outcome = Outcome::Added;
    int selected = -1;
    QString last;
    for (const QString &action : script) {
        last = action;
        if (action == QLatin1String(">")) {
            outcome = list.takeCurrent(&model);
        } else if (action == QLatin1String(">>")) {
            outcome = list.takeRest(&model);
        } else if (action == QLatin1String("<<")) {
            list.clear(&model);
        } else {
            QVERIFY(action.startsWith(QLatin1Char('<')));
            // After "<" comes the index, -1 for none.
            selected = list.removeAt(action.mid(1).toInt(), &model);
        }
    }

    // Only the last action's result is checked: its outcome after ">" or ">>", the returned index
    // after "<N", and nothing after "<<".
    if (last.startsWith(QLatin1Char('>')))
        QCOMPARE(outcome, expectedOutcome);
    else if (last != QLatin1String("<<"))
        QCOMPARE(selected, expectedSelected);

    Ids ids;
    for (const SelectionEntry &entry : list.entries())
        ids << entry.id;
    QCOMPARE(ids, expectedIds);
    QCOMPARE(list.count(), int(expectedIds.size()));
    QCOMPARE(list.rowCount(), list.count());
    // Each entry's expected text is rebuilt from the catalogue row of its id, so it follows the
    // name as the model holds it.
    for (int i = 0; i < list.count(); ++i) {
        const qint64 id = expectedIds.at(i);
        const QVariant name = model.recordSet().value(rowOfId(model, id), 1);
        const QString text = QString::number(id) + kBlanks + name.toString();
        QCOMPARE(list.idAt(i), id);
        QCOMPARE(list.textAt(i), text);
        QCOMPARE(list.entries().at(i).text, text);
        // Compared as strings, so a NULL name counts as an empty one.
        QCOMPARE(list.entries().at(i).name, name.toString());
        const QModelIndex index = list.index(i);
        QCOMPARE(index.data(Qt::DisplayRole).toString(), text);
        QCOMPARE(index.data(SelectionList::IdRole).toLongLong(), id);
    }

    QCOMPARE(model.currentRow(), expectedRow);
    // isEof must agree with the row: any row at or past the record count is EOF.
    QCOMPARE(model.isEof(), expectedRow >= model.recordCount());
    // expectMoved says whether currentRowChanged fired at all; when it did, its last argument must
    // be the final row.
    QCOMPARE(!moved.isEmpty(), expectMoved);
    if (expectMoved)
        QCOMPARE(moved.last().at(0).toInt(), expectedRow);
}

void TestSelectionList::identifiersRoundTrip_data()
{
    QTest::addColumn<QVariant>("vtId");

    QTest::newRow("-32768 int") << QVariant(-32768);
    QTest::newRow("32767 int") << QVariant(32767);
    QTest::newRow("40000 int") << QVariant(40000);
    QTest::newRow("100000 int") << QVariant(100000);
    QTest::newRow("100000 qlonglong") << QVariant(qlonglong(100000));
    QTest::newRow("-2147483648 int") << QVariant(std::numeric_limits<qint32>::min());
    QTest::newRow("2147483647 qlonglong") << QVariant(qlonglong(2147483647));
}

// A template is taken with its full identifier and refused as a duplicate by both actions.
void TestSelectionList::identifiersRoundTrip()
{
    QFETCH(QVariant, vtId);
    const qint64 id = vtId.toLongLong();
    // The neighbours share the identifier's leading characters, its digits or its low 16 bits.
    RecordSet set;
    set.fieldNames = {QStringLiteral("VT_ID"), QStringLiteral("VT_Name")};
    // For 100000 the neighbours are 10000, -100000 and 34464 (100000 - 65536, the same low 16
    // bits), so an id cut to 16 bits or compared by its leading characters would collide.
    set.rows = {{vtId, QStringLiteral("模版")},
                {qlonglong(id / 10), QStringLiteral("短")},
                {qlonglong(-id), QStringLiteral("反")},
                {qlonglong(id - 65536), QStringLiteral("高位")}};
    CatalogueModel model;
    model.setRecordSet(set);
    SelectionList list;

    // The first row, holding vtId, is expected to be the current one and is taken.
    QCOMPARE(list.takeCurrent(&model), Outcome::Added);
    QCOMPARE(list.idAt(0), id);
    QCOMPARE(list.index(0).data(SelectionList::IdRole).toLongLong(), id);
    QVERIFY2(list.textAt(0).startsWith(QString::number(id) + kBlanks + QStringLiteral("模版")),
             qPrintable(list.textAt(0)));

    // The neighbours are different templates.
    QCOMPARE(list.takeRest(&model), Outcome::Added);
    QCOMPARE(list.count(), 4);
    QCOMPARE(model.currentRow(), 0);

    // Back on row 0, both actions refuse the same id and leave the count and the cursor unchanged.
    QCOMPARE(list.takeCurrent(&model), Outcome::AlreadyListed);
    QCOMPARE(list.takeRest(&model), Outcome::DuplicateStopped);
    QCOMPARE(model.currentRow(), 0);
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.entries().at(0).id, id);
}

void TestSelectionList::refusalMessages()
{
    QCOMPARE(SelectionList::MessageTitle, QStringLiteral("信息提示"));
    QCOMPARE(SelectionList::messageFor(Outcome::AlreadyListed),
             QStringLiteral("该模版已选入，请选择其他单据模版！"));
    QCOMPARE(SelectionList::messageFor(Outcome::DuplicateStopped),
             QStringLiteral("模版重复选入，请选择其他单据模版！"));
    // Only AlreadyListed and DuplicateStopped have a message; every other outcome gives empty
    // text.
    QVERIFY(SelectionList::messageFor(Outcome::Added).isEmpty());
    QVERIFY(SelectionList::messageFor(Outcome::AtEof).isEmpty());
    QVERIFY(SelectionList::messageFor(Outcome::NoIdentifier).isEmpty());
}

QTEST_GUILESS_MAIN(TestSelectionList)
#include "test_selection_list.moc"
