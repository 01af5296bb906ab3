/*
 * Checks the CatalogueQuery functions that build the template catalogue's SELECT statement from
 * three clauses: one for the module, one for the template type and one for the name search.
 * moduleClause replaces the module clause, but only for a known module item. Each rebuild call
 * writes the type and name clauses back and wraps a non-empty module clause in one more pair of
 * parentheses; an empty module clause gives the neutral clause. The tests keep the clauses between
 * calls the way a window object does, so the order of calls decides how deeply the module clause
 * nests.
 */
#include "core/catalogue/catalogue_query.h"

#include <QTest>

using namespace CatalogueQuery;

namespace
{

// Module clause for the receivable item; the tests wrap it in parentheses to stand for what
// earlier runs would have left behind.
const QString kReceivable =
    "VT_CardNumber='AR_R' OR VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR "
    "VT_CardNumber='AR04' OR VT_CardNumber='BS01' OR VT_CardNumber='BS02'";

// The three clauses a main window object keeps between filter actions.
struct Clauses {
    // Num is the module clause, Num1 the type clause and Num2 the name clause; all start empty, as
    // in a fresh window.
    QString Num, Num1, Num2;
    // One filter action: rebuild reads and writes all three members, so successive calls on the
    // same object build on each other's results.
    QString run(const QString &typeText, int typePosition, const QString &searchText)
    {
        return rebuild(Num, Num1, Num2, typeText, typePosition, searchText);
    }
    QString chooseModule(const QString &item, const QString &typeText, int typePosition,
                         const QString &searchText)
    {
        // The result is ignored here; for an unknown item, Num keeps whatever the earlier runs
        // left in it.
        moduleClause(item, &Num);
        return run(typeText, typePosition, searchText);
    }
};

} // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the slot of the same
// name.
class TestCatalogueQuery : public QObject
{
    Q_OBJECT
  private slots:
    void statementSequenceOfAFreshWindow();
    void lists();
    void moduleClauses_data();
    void moduleClauses();
    void unknownModuleTextLeavesTheClause_data();
    void unknownModuleTextLeavesTheClause();
    void typeClauses_data();
    void typeClauses();
    void nameClauses_data();
    void nameClauses();
    void everyRunAddsOnePairUntilAModuleChoice();
};

void TestCatalogueQuery::statementSequenceOfAFreshWindow()
{
    Clauses c;
    // First run: Num is empty, so the neutral clause is used bare and stored in Num; the empty
    // type and search texts each give the neutral clause too.
    QCOMPARE(c.run("", -1, ""), "select VT_ID,VT_Name FROM VoucherTemplates WHERE "
                                "VT_CardNumber<>'' AND VT_CardNumber<>'' AND VT_CardNumber<>''");
    // Second run: Num now holds the neutral clause, so it gets its first pair of parentheses.
    QCOMPARE(c.run("", -1, ""), "select VT_ID,VT_Name FROM VoucherTemplates WHERE "
                                "(VT_CardNumber<>'') AND VT_CardNumber<>'' AND VT_CardNumber<>''");
    // Choosing a module replaces Num with the bare receivable clause, dropping the earlier pair,
    // and the rebuild then adds one pair.
    QCOMPARE(c.chooseModule("应收模块", "", -1, ""),
             "select VT_ID,VT_Name FROM VoucherTemplates WHERE (VT_CardNumber='AR_R' OR "
             "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
             "VT_CardNumber='BS01' OR VT_CardNumber='BS02') AND VT_CardNumber<>'' AND "
             "VT_CardNumber<>''");
    // The print type at position 1 makes the type clause VT_TemplateMode=1, and the module clause
    // gains a second pair.
    QCOMPARE(c.run("打印模版", 1, ""),
             "select VT_ID,VT_Name FROM VoucherTemplates WHERE ((VT_CardNumber='AR_R' OR "
             "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
             "VT_CardNumber='BS01' OR VT_CardNumber='BS02')) AND VT_TemplateMode=1 AND "
             "VT_CardNumber<>''");
    // The search text becomes the name clause, and the module clause is now three pairs deep.
    QCOMPARE(c.run("打印模版", 1, "订单"),
             "select VT_ID,VT_Name FROM VoucherTemplates WHERE (((VT_CardNumber='AR_R' OR "
             "VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR VT_CardNumber='AR04' OR "
             "VT_CardNumber='BS01' OR VT_CardNumber='BS02'))) AND VT_TemplateMode=1 AND VT_Name "
             "like '%订单%'");
    // The clauses hold what the last run stored.
    QCOMPARE(c.Num, "(((" + kReceivable + ")))");
    QCOMPARE(c.Num1, "VT_TemplateMode=1");
    QCOMPARE(c.Num2, "VT_Name like '%订单%'");
}

void TestCatalogueQuery::lists()
{
    // Compared as whole lists, so both the items and their order are fixed; "全部" is the last entry
    // of each list.
    QCOMPARE(moduleItems(), QStringList({"采购模块", "库存模块", "销售模块", "存货模块", "应收模块",
                                         "应付模块", "全部"}));
    QCOMPARE(templateTypeItems(), QStringList({"显示模版", "打印模版", "全部"}));
    // The neutral clause fills any place where a module, type or name sets no limit.
    QCOMPARE(neutralClause(), "VT_CardNumber<>''");
}

void TestCatalogueQuery::moduleClauses_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("clause");
    QTest::newRow("purchase") << "采购模块"
                              << "VT_CardNumber='25' OR VT_CardNumber='2501' OR "
                                 "VT_CardNumber='2502' OR VT_CardNumber='26' OR VT_CardNumber='27' "
                                 "OR VT_CardNumber='88' OR VT_CardNumber='99'";
    QTest::newRow("stock")
        << "库存模块"
        << "VT_CardNumber='24' OR VT_CardNumber='0319' OR VT_CardNumber='0301' OR "
           "VT_CardNumber='0302' OR VT_CardNumber='0303' OR VT_CardNumber='0304' OR "
           "VT_CardNumber='0307' OR VT_CardNumber='0311' OR VT_CardNumber='0312' OR "
           "VT_CardNumber='0313' OR VT_CardNumber='0314' OR VT_CardNumber='0315' OR "
           "VT_CardNumber='0322' OR VT_CardNumber='0411' OR VT_CardNumber='0412'";
    // The sales clause mixes three lower-case or joins among the OR joins; the expected text keeps
    // them exactly as they are.
    QTest::newRow("sales (three lower-case joins)")
        << "销售模块"
        << "VT_CardNumber='01' OR VT_CardNumber='02' OR VT_CardNumber='03' OR "
           "VT_CardNumber='04' OR VT_CardNumber='05' OR VT_CardNumber='06' OR "
           "VT_CardNumber='07' OR VT_CardNumber='08' OR VT_CardNumber='09' OR "
           "VT_CardNumber='10' OR VT_CardNumber='11' OR VT_CardNumber='13' or "
           "VT_CardNumber='14' or VT_CardNumber='15' or VT_CardNumber='16' OR "
           "VT_CardNumber='17' OR VT_CardNumber='28'";
    QTest::newRow("inventory") << "存货模块"
                               << "VT_CardNumber='0401' OR VT_CardNumber='0402'";
    QTest::newRow("receivable") << "应收模块" << kReceivable;
    QTest::newRow("payable") << "应付模块"
                             << "VT_CardNumber='AP_R' OR VT_CardNumber='AP_P' OR "
                                "VT_CardNumber='AP03' OR VT_CardNumber='AP04' OR "
                                "VT_CardNumber='BP01' OR VT_CardNumber='BP02'";
    // "全部" maps to the neutral clause rather than to a list of card numbers.
    QTest::newRow("all") << "全部"
                         << "VT_CardNumber<>''";
}

void TestCatalogueQuery::moduleClauses()
{
    QFETCH(QString, item);
    QFETCH(QString, clause);
    // A stale value that is already wrapped, to show that a known item overwrites it rather than
    // adding to it.
    QString Num = "(((earlier)))";
    QVERIFY(moduleClause(item, &Num));
    QCOMPARE(Num, clause);
    // A module choice puts the clause into exactly one pair, whatever Num held.
    QString Num1, Num2;
    QCOMPARE(rebuild(Num, Num1, Num2, "", -1, ""),
             "select VT_ID,VT_Name FROM VoucherTemplates WHERE (" + clause +
                 ") AND VT_CardNumber<>'' AND VT_CardNumber<>''");
}

void TestCatalogueQuery::unknownModuleTextLeavesTheClause_data()
{
    QTest::addColumn<QString>("text");
    // Matching is on the exact item text: a prefix, a trailing blank or an item from the type list
    // is not a module.
    QTest::newRow("empty") << "";
    QTest::newRow("part of an item") << "应收";
    QTest::newRow("trailing blank") << "全部 ";
    QTest::newRow("type item") << "打印模版";
}

void TestCatalogueQuery::unknownModuleTextLeavesTheClause()
{
    QFETCH(QString, text);
    QString Num = "((" + kReceivable + "))";
    // An unknown text returns false and must leave Num unchanged, parentheses included.
    QVERIFY(!moduleClause(text, &Num));
    QCOMPARE(Num, "((" + kReceivable + "))");
}

void TestCatalogueQuery::typeClauses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("clause");
    QTest::newRow("display") << "显示模版" << 0 << "VT_TemplateMode=0";
    QTest::newRow("print") << "打印模版" << 1 << "VT_TemplateMode=1";
    // Both "全部" at position 2 and no selection at position -1 give the neutral clause.
    QTest::newRow("all") << "全部" << 2 << "VT_CardNumber<>''";
    QTest::newRow("nothing chosen") << "" << -1 << "VT_CardNumber<>''";
}

void TestCatalogueQuery::typeClauses()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QString, clause);
    // Num1 starts stale to show that rebuild overwrites the type clause; the empty Num puts the
    // bare neutral clause first in the statement.
    QString Num, Num1 = "stale", Num2;
    const QString statement = rebuild(Num, Num1, Num2, text, position, "");
    QCOMPARE(Num1, clause);
    QCOMPARE(statement, "select VT_ID,VT_Name FROM VoucherTemplates WHERE VT_CardNumber<>'' AND " +
                            clause + " AND VT_CardNumber<>''");
}

void TestCatalogueQuery::nameClauses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clause");
    QTest::newRow("empty") << ""
                           << "VT_CardNumber<>''";
    QTest::newRow("chinese") << "订单"
                             << "VT_Name like '%订单%'";
    QTest::newRow("apostrophe doubled") << "'"
                                        << "VT_Name like '%''%'";
    // Every apostrophe is doubled: the three in O'Brien''s become six inside the quoted literal.
    QTest::newRow("every apostrophe") << "O'Brien''s"
                                      << "VT_Name like '%O''Brien''''s%'";
    // The LIKE wildcards %, _ and [ are passed through unescaped, so on the server they keep their
    // wildcard meaning.
    QTest::newRow("percent") << "%"
                             << "VT_Name like '%%%'";
    QTest::newRow("underscore") << "_"
                                << "VT_Name like '%_%'";
    QTest::newRow("bracket") << "["
                             << "VT_Name like '%[%'";
    QTest::newRow("one blank") << " "
                               << "VT_Name like '% %'";
    // Blanks are not trimmed; leading and trailing ones go into the pattern as typed.
    QTest::newRow("untrimmed") << "  单 "
                               << "VT_Name like '%  单 %'";
}

void TestCatalogueQuery::nameClauses()
{
    QFETCH(QString, text);
    QFETCH(QString, clause);
    QCOMPARE(nameClause(text), clause);
    QString Num, Num1, Num2;
    // With no module or type, the name clause comes last, after the two neutral ones, and is also
    // stored in Num2.
    QVERIFY(rebuild(Num, Num1, Num2, "", -1, text).endsWith(" AND " + clause));
    QCOMPARE(Num2, clause);
}

void TestCatalogueQuery::everyRunAddsOnePairUntilAModuleChoice()
{
    Clauses c;
    // Forty runs with no module choice: the first stores the bare neutral clause, and each of the
    // other 39 adds one pair.
    for (int run = 0; run < 40; ++run)
        c.run("显示模版", 0, "单");
    QCOMPARE(c.Num, QString(39, u'(') + "VT_CardNumber<>''" + QString(39, u')'));

    const QString payable = "VT_CardNumber='AP_R' OR VT_CardNumber='AP_P' OR VT_CardNumber='AP03' "
                            "OR VT_CardNumber='AP04' OR VT_CardNumber='BP01' OR "
                            "VT_CardNumber='BP02'";
    const QString expected = "select VT_ID,VT_Name FROM VoucherTemplates WHERE (" + payable +
                             ") AND VT_TemplateMode=0 AND VT_Name like '%单%'";
    // A module choice drops all 39 pairs at once, leaving exactly one pair around the payable
    // clause.
    QCOMPARE(c.chooseModule("应付模块", "显示模版", 0, "单"), expected);
    // The same module again, after further runs, gives the same statement.
    c.run("显示模版", 0, "单");
    c.run("显示模版", 0, "单");
    // The two runs in between left three pairs; choosing the module again resets Num to the bare
    // clause before the rebuild adds one.
    QCOMPARE(c.chooseModule("应付模块", "显示模版", 0, "单"), expected);
    // "全部" as module: the neutral clause in one pair.
    QCOMPARE(c.chooseModule("全部", "", -1, ""),
             "select VT_ID,VT_Name FROM VoucherTemplates WHERE (VT_CardNumber<>'') AND "
             "VT_CardNumber<>'' AND VT_CardNumber<>''");
}

// Uses a non-GUI application object, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestCatalogueQuery)
#include "test_catalogue_query.moc"
