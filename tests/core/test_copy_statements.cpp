/*
 * Checks the SQL texts that BuildCopyStatements produces for copying one voucher template between
 * two account-set databases, and the name quoting done by sqlDatabaseName. The table kTexts105
 * holds the nine texts expected for template 105, in the order that inOrder flattens a
 * CopyStatements. Most tests therefore build the statements, flatten them and compare them
 * position by position, changing only the identifier or the database names. listsOf and names take
 * the column lists of an insert-select apart, so a test can check that each column goes to the
 * target column of the same name. The last test runs the statements through a Connection against a
 * SimServer and compares the two databases afterwards.
 */
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"
#include "sim_server.h"

#include <QFile>
#include <QTest>

namespace
{

// Pairs a CopyStatements member's name, used only in failure messages, with the exact text
// expected for that member.
struct Text {
    const char *member;
    const char *text;
};

// Every text for template 105, source SOURCE_DB and target TARGET_DB, in build order.
const Text kTexts105[] = {
    {"DeleteItems", "delete from TARGET_DB.dbo.VoucherItems Where VT_ID = 105"},
    {"DeleteTemplates", "delete from TARGET_DB.dbo.VoucherTemplates Where VT_ID = 105"},
    {"DeleteItemsPrn", "delete from TARGET_DB.dbo.VoucherItems_Prn Where VT_ID = 105"},
    {"DeleteFiexdLabel", "delete from TARGET_DB.dbo.VoucherFiexdLabel Where VT_ID = 105"},
    {"InsertTemplates",
     "insert "
     "TARGET_DB.dbo.VoucherTemplates(VT_ID,VT_Name,VT_CardNumber,VT_TemplateMode,VT_Width,VT_"
     "Height,VT_BodyTop,VT_BodyLeft,VT_BodyWidth,VT_BodyHeight,VT_SelfDef1,VT_SelfDef2,VT_SelfDef3,"
     "VT_Memo,VT_Lock,VT_TitleName,VT_TitleTop,VT_TitleLeft,VT_TitleFontState,VT_PageHeader,VT_"
     "BodyFixedCols,VT_BodyMaxRows,VT_GridStyle,VT_WorkAreaColor,VT_FiexdColor,VT_TotalColor,VT_"
     "ControlStyle,VT_GridStyleHead,VT_GridStyleBody,VT_GridStyleTotal,VT_GridPrnRows,VT_"
     "GridPrnRowHeight,VT_Header,VT_Foot,VT_footHeaderFont,VT_PrintTemplID,VT_AutoCalc,VT_"
     "PageSubTotal,VT_PageTotal,VT_PrintGrid,nAutoCalcWidth,nPrintSeril,nPrintGridLine,"
     "varPrintSetting) select "
     "VT_ID,VT_Name,VT_CardNumber,VT_TemplateMode,VT_Width,VT_Height,VT_BodyTop,VT_BodyLeft,VT_"
     "BodyWidth,VT_BodyHeight,VT_SelfDef1,VT_SelfDef2,VT_SelfDef3,VT_Memo,VT_Lock,VT_TitleName,VT_"
     "TitleTop,VT_TitleLeft,VT_TitleFontState,VT_PageHeader,VT_BodyFixedCols,VT_BodyMaxRows,VT_"
     "GridStyle,VT_WorkAreaColor,VT_FiexdColor,VT_TotalColor,VT_ControlStyle,VT_GridStyleHead,VT_"
     "GridStyleBody,VT_GridStyleTotal,VT_GridPrnRows,VT_GridPrnRowHeight,VT_Header,VT_Foot,VT_"
     "footHeaderFont,VT_PrintTemplID,VT_AutoCalc,VT_PageSubTotal,VT_PageTotal,VT_PrintGrid,"
     "nAutoCalcWidth,nPrintSeril,nPrintGridLine,varPrintSetting from "
     "SOURCE_DB.dbo.VoucherTemplates as A where A.VT_ID= 105"},
    {"InsertItems",
     "insert "
     "TARGET_DB.dbo.VoucherItems(VT_ID,CardNum,CardItemNum,CardItemName,CanNotSelect,ShowIt,LinkIt,"
     "LinkTbl,LinkField,TableName,FieldName,FieldType,ReferType,ReferTable,CardSection,"
     "CardFormula1,CardFormula2,CanModify,MaxLength,MaxShowLen,NumPoint,IsNull,CanDelete,UserCheck,"
     "UserPrompt,FormatChar,IsMain,NeedSum,CalcField,AliasNum,isSelfDef,COX,COY,Width,Height,"
     "TabIndex,DefaultValue,IsFixedLenght,FormatData,FontState,PrintCaption,PrintUpcase,"
     "PrintInterval,DataSource,EnterType,DataRule,ValidityCheck,ReserveSegTitlePos,BuildArchives,"
     "ReferReturnField,cmemo,nBorder) select "
     "VT_ID,CardNum,CardItemNum,CardItemName,CanNotSelect,ShowIt,LinkIt,LinkTbl,LinkField,"
     "TableName,FieldName,FieldType,ReferType,ReferTable,CardSection,CardFormula1,CardFormula2,"
     "CanModify,MaxLength,MaxShowLen,NumPoint,IsNull,CanDelete,UserCheck,UserPrompt,FormatChar,"
     "IsMain,NeedSum,CalcField,AliasNum,isSelfDef,COX,COY,Width,Height,TabIndex,DefaultValue,"
     "IsFixedLenght,FormatData,FontState,PrintCaption,PrintUpcase,PrintInterval,DataSource,"
     "EnterType,DataRule,ValidityCheck,ReserveSegTitlePos,BuildArchives,ReferReturnField,cmemo,"
     "nBorder from SOURCE_DB.dbo.VoucherItems as B where B.VT_ID= 105"},
    {"InsertItemsPrn",
     "Insert TARGET_DB.dbo.VoucherItems_Prn(VT_ID, CardNum, CardItemNum, CardItemName, "
     "CanNotSelect, ShowIt, LinkIt, LinkTbl, LinkField, TableName, FieldName, FieldType, "
     "ReferType, ReferTable, CardSection, CardFormula1, CardFormula2, CanModify, MaxLength, "
     "MaxShowLen, NumPoint, IsNull, CanDelete, UserCheck, UserPrompt, FormatChar, IsMain, NeedSum, "
     "CalcField, AliasNum, isSelfDef, COX, COY, Width, Height, TabIndex, DefaultValue, "
     "IsFixedLenght, FormatData, FontState, PrintCaption, PrintUpcase, PrintInterval, DataSource, "
     "EnterType, DataRule, ValidityCheck, ReserveSegTitlePos, BuildArchives, nBorder, "
     "ReferReturnField, cmemo) select "
     "VT_ID,CardNum,CardItemNum,CardItemName,CanNotSelect,ShowIt,LinkIt,LinkTbl,LinkField,"
     "TableName,FieldName,FieldType,ReferType,ReferTable,CardSection,CardFormula1,CardFormula2,"
     "CanModify,MaxLength,MaxShowLen,NumPoint,IsNull,CanDelete,UserCheck,UserPrompt,FormatChar,"
     "IsMain,NeedSum,CalcField,AliasNum,isSelfDef,COX,COY,Width,Height,TabIndex,DefaultValue,"
     "IsFixedLenght,FormatData,FontState,PrintCaption,PrintUpcase,PrintInterval,DataSource,"
     "EnterType,DataRule,ValidityCheck,ReserveSegTitlePos,BuildArchives,nBorder,ReferReturnField,"
     "cmemo from SOURCE_DB.dbo.VoucherItems_Prn as b where b.vt_id= 105"},
    {"InsertFiexdLabel",
     "insert "
     "TARGET_DB.dbo.VoucherFiexdLabel(VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,"
     "nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase) select "
     "VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,nActionSource,nRow,sCol,"
     "PrintInterval,ReserveSegTitlePos,PrintUpcase from SOURCE_DB.dbo.VoucherFiexdLabel where "
     "vt_id= 105"},
    {"ModeQuery",
     "select VT_TemplateMode from SOURCE_DB.dbo.VoucherTemplates as A where A.VT_ID= 105"},
};

// Flattens the nine members into a fixed order that matches kTexts105 index by index, and the
// tests address members by this position: 0 to 3 are the deletes, 4 to 7 the insert-selects and 8
// the mode query. Adding or reordering a member means changing this list, the table and every
// index in the data functions together.
QStringList inOrder(const CopyStatements &s)
{
    return {s.DeleteItems,      s.DeleteTemplates,  s.DeleteItemsPrn,
            s.DeleteFiexdLabel, s.InsertTemplates,  s.InsertItems,
            s.InsertItemsPrn,   s.InsertFiexdLabel, s.ModeQuery};
}

// Converts the table's UTF-8 literals into a QStringList in the same order as inOrder, so the two
// lists can be compared position by position.
QStringList expected105()
{
    QStringList list;
    for (const Text &t : kTexts105)
        list << QString::fromUtf8(t.text);
    return list;
}

// The target's and the source's column lists of an insert-select, as written.
struct InsertLists {
    QString target;
    QString select;
};

// Takes the target list from between the first '(' and the first ')'. Takes the select list from
// just after ') select ' up to the first ' from '; that marker is 9 characters long, hence the +
// 9. This relies on the first parentheses belonging to the column list, which holds for the plain
// names SOURCE_DB and TARGET_DB that every caller here passes.
InsertLists listsOf(const QString &insert)
{
    const qsizetype open = insert.indexOf(u'(');
    const qsizetype close = insert.indexOf(u')');
    const qsizetype select = insert.indexOf(QLatin1String(") select ")) + 9;
    const qsizetype from = insert.indexOf(QLatin1String(" from "));
    return {insert.mid(open + 1, close - open - 1), insert.mid(select, from - select)};
}

// Splits a column list on commas and trims each piece, so lists separated by ',' and by ', ' yield
// the same names; only comparing the rejoined text tells the two separators apart.
QStringList names(const QString &list)
{
    QStringList result = list.split(u',');
    for (QString &name : result)
        name = name.trimmed();
    return result;
}

} // namespace

class TestCopyStatements : public QObject
{
    Q_OBJECT
  private slots:
    void workedExamples_data();
    void workedExamples();
    void everyTextForOneTemplate();
    void identifierRendering_data();
    void identifierRendering();
    void columnListsPairUp_data();
    void columnListsPairUp();
    void itemAndPrintItemListsDifferAtTheEnd();
    void databaseNames_data();
    void databaseNames();
    void namesNeedingBracketsGoIntoEveryText();
    void bracketedNamesCopyOnTheServer();
};

// Each row gives a position in inOrder, the identifier and the full text expected. The -3 row
// shows a negative identifier written with its sign directly after 'VT_ID = '.
void TestCopyStatements::workedExamples_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("DeleteItems 105")
        << 0 << 105 << "delete from TARGET_DB.dbo.VoucherItems Where VT_ID = 105";
    QTest::newRow("DeleteTemplates -3")
        << 1 << -3 << "delete from TARGET_DB.dbo.VoucherTemplates Where VT_ID = -3";
    QTest::newRow("ModeQuery 105")
        << 8 << 105
        << "select VT_TemplateMode from SOURCE_DB.dbo.VoucherTemplates as A where A.VT_ID= 105";
    QTest::newRow("InsertFiexdLabel 105")
        << 7 << 105
        << "insert "
           "TARGET_DB.dbo.VoucherFiexdLabel(VT_ID,X,Y,Width,Height,FontState,Text,nBorder,"
           "nActionText,nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,PrintUpcase) "
           "select "
           "VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,nActionSource,nRow,sCol,"
           "PrintInterval,ReserveSegTitlePos,PrintUpcase from SOURCE_DB.dbo.VoucherFiexdLabel "
           "where vt_id= 105";
}

// Builds every statement with the fixed names SOURCE_DB and TARGET_DB, but compares only the
// member that the row selects.
void TestCopyStatements::workedExamples()
{
    QFETCH(int, member);
    QFETCH(qint32, id);
    QFETCH(QString, expected);
    QCOMPARE(inOrder(BuildCopyStatements(id, "SOURCE_DB", "TARGET_DB")).at(member), expected);
}

// Compares the nine texts one by one. On a mismatch it fails with the member's name and both texts
// on separate lines, which is easier to read than one comparison of two whole lists.
void TestCopyStatements::everyTextForOneTemplate()
{
    const QStringList built = inOrder(BuildCopyStatements(105, "SOURCE_DB", "TARGET_DB"));
    const QStringList expected = expected105();
    for (int i = 0; i < expected.size(); ++i) {
        if (built.at(i) != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("%1:\n  built    %2\n  expected %3")
                                 .arg(kTexts105[i].member, built.at(i), expected.at(i))));
    }
}

// The rows cover zero, a negative value, both ends of the 16-bit range and values beyond it, so
// the whole qint32 identifier must appear in decimal.
void TestCopyStatements::identifierRendering_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("rendered");
    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("negative") << -3 << "-3";
    QTest::newRow("16-bit minimum") << -32768 << "-32768";
    QTest::newRow("16-bit maximum") << 32767 << "32767";
    QTest::newRow("above 16 bits") << 40000 << "40000";
    QTest::newRow("six digits") << 100000 << "100000";
}

void TestCopyStatements::identifierRendering()
{
    QFETCH(qint32, id);
    QFETCH(QString, rendered);
    const QStringList built = inOrder(BuildCopyStatements(id, "SOURCE_DB", "TARGET_DB"));
    // chopped(3) drops the trailing '105' from each expected text, since all nine end in that
    // identifier, and then appends the row's rendering. For -3, for example, the first delete
    // becomes 'delete from TARGET_DB.dbo.VoucherItems Where VT_ID = -3'.
    const QStringList expected = expected105();
    // Only the identifier at the end differs from the texts of template 105.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(built.at(i), expected.at(i).chopped(3) + rendered);
}

// Gives the column count and the target separator for each insert-select. Only the print-item
// insert writes its target list with ', '; the other three use ','.
void TestCopyStatements::columnListsPairUp_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("targetSeparator");
    QTest::newRow("InsertTemplates") << 4 << 44 << ",";
    QTest::newRow("InsertItems") << 5 << 52 << ",";
    QTest::newRow("InsertItemsPrn") << 6 << 52 << ", ";
    QTest::newRow("InsertFiexdLabel") << 7 << 15 << ",";
}

// The identifier 7 is arbitrary here, because the column lists do not depend on it. Comparing the
// trimmed name lists proves the same names appear in the same order on both sides.
void TestCopyStatements::columnListsPairUp()
{
    QFETCH(int, member);
    QFETCH(int, columns);
    QFETCH(QString, targetSeparator);
    const InsertLists lists =
        listsOf(inOrder(BuildCopyStatements(7, "SOURCE_DB", "TARGET_DB")).at(member));
    // Each source column goes into the target column of the same name, VT_ID first.
    QCOMPARE(names(lists.target), names(lists.select));
    QCOMPARE(names(lists.target).size(), columns);
    QCOMPARE(names(lists.target).first(), QStringLiteral("VT_ID"));
    // Rejoining the target names with the row's separator and comparing the result with the raw
    // text pins down the exact spacing, which the trimmed comparison alone would miss. The next
    // check does the same for the select list by allowing no blank in it.
    QCOMPARE(names(lists.target).join(targetSeparator), lists.target);
    QVERIFY(!lists.select.contains(u' '));
}

// Works on the two select lists, which both hold 52 names. The first 49 agree in order, while the
// last three are the same names in a different order, so the two inserts cannot share one column
// list. The last check keeps the spelling IsFixedLenght in the list exactly as written.
void TestCopyStatements::itemAndPrintItemListsDifferAtTheEnd()
{
    const CopyStatements s = BuildCopyStatements(7, "SOURCE_DB", "TARGET_DB");
    const QStringList items = names(listsOf(s.InsertItems).select);
    const QStringList printItems = names(listsOf(s.InsertItemsPrn).select);
    QCOMPARE(items.mid(0, 49), printItems.mid(0, 49));
    QCOMPARE(items.mid(49), QStringList({"ReferReturnField", "cmemo", "nBorder"}));
    QCOMPARE(printItems.mid(49), QStringList({"nBorder", "ReferReturnField", "cmemo"}));
    QVERIFY(items.contains("IsFixedLenght"));
}

// Rows that expect the name unchanged cover letters in either case, non-Latin letters, a leading
// underscore or number sign, and @, # and $ after the first character. Every later row expects
// brackets.
void TestCopyStatements::databaseNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    // Regular identifiers stay as they are.
    QTest::newRow("account set") << "ACCSET_001_2026"
                                 << "ACCSET_001_2026";
    QTest::newRow("lower case") << "accset_001_2026"
                                << "accset_001_2026";
    QTest::newRow("chinese letters") << "账套_001"
                                     << "账套_001";
    QTest::newRow("leading underscore") << "_a1"
                                        << "_a1";
    QTest::newRow("leading number sign") << "#tmp"
                                         << "#tmp";
    QTest::newRow("inner @ # $") << "a@b#c$1"
                                 << "a@b#c$1";
    // Everything else goes into brackets.
    QTest::newRow("blank and hyphen") << "ACC SET-1"
                                      << "[ACC SET-1]";
    // A closing bracket inside the name is doubled within the brackets: 'a]b' becomes '[a]]b]',
    // and '[]' becomes '[[]]]' because only the ']' is doubled.
    QTest::newRow("closing bracket") << "a]b"
                                     << "[a]]b]";
    QTest::newRow("only brackets") << "[]"
                                   << "[[]]]";
    QTest::newRow("dot") << "a.b"
                         << "[a.b]";
    QTest::newRow("semicolon") << "a;drop"
                               << "[a;drop]";
    QTest::newRow("apostrophe") << "a'b"
                                << "[a'b]";
    // A trailing blank, a leading digit or @, a reserved word and a letter outside the Basic
    // Multilingual Plane all force brackets. So does the empty name, which becomes '[]'.
    QTest::newRow("trailing blank") << "ACCSET_001_202 "
                                    << "[ACCSET_001_202 ]";
    QTest::newRow("leading digit") << "2026ACC"
                                   << "[2026ACC]";
    QTest::newRow("leading at sign") << "@acc"
                                     << "[@acc]";
    QTest::newRow("reserved word") << "Select"
                                   << "[Select]";
    QTest::newRow("supplementary letter")
        << QString::fromUcs4(U"\U00020000x") << QString::fromUcs4(U"[\U00020000x]");
    QTest::newRow("empty") << ""
                           << "[]";
}

void TestCopyStatements::databaseNames()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    QCOMPARE(sqlDatabaseName(name), written);
}

// The source and the target here both need brackets. The expected texts are the template-105 table
// with each placeholder replaced by its bracketed form. Neither replacement contains the other
// placeholder, so the order of the two replace calls does not matter.
void TestCopyStatements::namesNeedingBracketsGoIntoEveryText()
{
    const QStringList built = inOrder(BuildCopyStatements(105, "a]b", "ACC SET-1"));
    const QStringList expected = expected105();
    for (int i = 0; i < expected.size(); ++i) {
        QString text = expected.at(i);
        text.replace("TARGET_DB", "[ACC SET-1]").replace("SOURCE_DB", "[a]]b]");
        QCOMPARE(built.at(i), text);
    }
}

// Two account sets whose names need brackets; the copy replaces templates of one mode each
// and one that the target lacks.
void TestCopyStatements::bracketedNamesCopyOnTheServer()
{
    // Creates the two account sets by copying the .sqlite files of two existing ones into
    // sim.dataDir() under the new names.
    SimServer sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const QString source = QStringLiteral("a]b");
    const QString target = QStringLiteral("ACC SET-1");
    QVERIFY(QFile::copy(sim.dataDir() + "/ACCSET_001_2026.sqlite",
                        sim.dataDir() + "/" + source + ".sqlite"));
    QVERIFY(QFile::copy(sim.dataDir() + "/ACCSET_002_2026.sqlite",
                        sim.dataDir() + "/" + target + ".sqlite"));

    // The four comparison queries read through master with three-part names, where %1 takes the
    // bracketed database name. They cover templates 56, 105 and 100000 in a fixed order, so their
    // results can be compared as lists.
    const QString templates = "select VT_ID,VT_Name,VT_TemplateMode from %1.dbo.VoucherTemplates "
                              "where VT_ID in (56, 105, 100000) order by VT_ID";
    const QString items = "select VT_ID,CardItemNum,CardItemName from %1.dbo.VoucherItems where "
                          "VT_ID in (56, 105, 100000) order by VT_ID,CardItemNum";
    const QString printItems = "select VT_ID,CardItemNum,CardItemName from "
                               "%1.dbo.VoucherItems_Prn where VT_ID in (56, 105, 100000) order by "
                               "VT_ID,CardItemNum";
    const QString labels = "select VT_ID,X,Y,Text from %1.dbo.VoucherFiexdLabel where VT_ID in "
                           "(56, 105, 100000) order by VT_ID,X,Y,Text";
    // The targets differ before the copy.
    QVERIFY(sim.query("master", templates.arg("[ACC SET-1]")) !=
            sim.query("master", templates.arg("[a]]b]")));
    QVERIFY(sim.query("master", items.arg("[ACC SET-1]")) !=
            sim.query("master", items.arg("[a]]b]")));

    // The connection opens on the target by its plain name; only the SQL texts carry the bracketed
    // form.
    Connection connection;
    QVERIFY2(connection.open(LoginTarget{sim.serverName(), sim.password(), target}),
             qPrintable(connection.lastError()));
    // Clearing the log after the login leaves only this loop's statements in it, so the log must
    // equal 'sent' exactly and in order. For each template that is the mode query, then the four
    // deletes, then the four inserts.
    sim.clearLog();
    QStringList sent;
    for (const qint32 id : {56, 105, 100000}) {
        const CopyStatements s = BuildCopyStatements(id, source, target);
        const BatchResult mode = connection.execute(s.ModeQuery);
        QVERIFY2(mode.ok(), qPrintable(mode.error));
        // In the source, template 56 reports mode 0 and the other two report mode 1, read from the
        // first cell of the first result set.
        QCOMPARE(mode.resultSets.value(0).value(0, 0).toInt(), id == 56 ? 0 : 1);
        sent << s.ModeQuery;
        for (const QString &statement :
             {s.DeleteItems, s.DeleteTemplates, s.DeleteItemsPrn, s.DeleteFiexdLabel,
              s.InsertTemplates, s.InsertItems, s.InsertItemsPrn, s.InsertFiexdLabel}) {
            const BatchResult result = connection.execute(statement);
            QVERIFY2(result.ok(), qPrintable(statement + "\n" + result.error));
            sent << statement;
        }
    }
    QCOMPARE(sim.statements(), sent);

    // After the copy, the target matches the source in all four tables for all three templates,
    // including 100000, which the target did not hold before.
    for (const QString &query : {templates, items, printItems, labels})
        QCOMPARE(sim.query("master", query.arg("[ACC SET-1]")),
                 sim.query("master", query.arg("[a]]b]")));
    // Reading the target directly by its plain name confirms that the template names of 56 and
    // 100000 now come from the copied rows.
    const auto copied = sim.query(
        target, "select VT_Name from VoucherTemplates where VT_ID in (56, 100000) order by VT_ID");
    QCOMPARE(copied,
             QList<QVariantList>({{QStringLiteral("销售订单")}, {QStringLiteral("十万号模版")}}));
    // The account sets the names resemble are untouched.
    QCOMPARE(sim.query("ACCSET_002_2026", "select VT_Name from VoucherTemplates where VT_ID = 56"),
             QList<QVariantList>({{QStringLiteral("销售订单（2）")}}));
}

QTEST_GUILESS_MAIN(TestCopyStatements)
#include "test_copy_statements.moc"
