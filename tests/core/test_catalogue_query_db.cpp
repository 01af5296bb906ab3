/*
 * Runs the statements built by CatalogueQuery against a simulated server and checks the rows it
 * returns against a model computed in the test. initTestCase adds edge-case rows and copies the
 * whole VoucherTemplates table into m_fixture. expected filters that copy with local versions of
 * the server's card-number comparison, type check and LIKE. filter builds a statement from fresh
 * clauses, runs it through a DataControl and confirms that it was the only non-SET statement sent.
 * Both sides are compared as sorted id lists, so row order plays no part, and a last test checks
 * that a rejected statement leaves the previous rows in place.
 */
#include "core/catalogue/catalogue_query.h"
#include "core/data/data_control.h"
#include "module_cards.h"
#include "sim_server.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace CatalogueQuery;

namespace
{

// The database that every connection and direct query in these tests uses.
const QString kDatabase = QStringLiteral("ACCSET_001_2026");

// One fixture row; card, mode and name stay QVariant so that NULL can be told apart from an empty
// or zero value.
struct Template {
    qint32 id = 0;
    QVariant card;
    QVariant mode;
    QVariant name;
};

// Card numbers as the server collation compares them: case and trailing blanks do not count.
QString comparable(const QVariant &card)
{
    QString text = card.toString();
    // For example, 'AR03 ' becomes AR03 and matches, while ' AR03' keeps its leading blank and
    // does not; 'ar_r' becomes AR_R.
    while (text.endsWith(u' '))
        text.chop(1);
    return text.toUpper();
}

bool hasCardNumber(const Template &t)
{
    // A NULL card, or one made only of blanks such as row 6005, counts as none and drops out of
    // every catalogue result.
    return !t.card.isNull() && !comparable(t.card).isEmpty();
}

bool inModule(const QString &module, const Template &t)
{
    const QHash<QString, QStringList> &cards = moduleCardNumbers();
    if (!hasCardNumber(t))
        return false;
    // With no module or with 全部, any row with a card number is in; otherwise the comparable card
    // must equal one of the module's listed numbers exactly, so a leading zero counts.
    if (module == "全部" || module.isEmpty())
        return true;
    return cards.value(module).contains(comparable(t.card));
}

bool ofType(int typePosition, const QString &typeText, const Template &t)
{
    // No type or 全部 adds only the card-number condition; a chosen type needs a non-NULL mode equal
    // to the position, 0 for display and 1 for print.
    if (typeText.isEmpty() || typeText == "全部")
        return hasCardNumber(t);
    return !t.mode.isNull() && t.mode.toInt() == typePosition;
}

// LIKE as the server evaluates it: % any run, _ one character, [..] a set or range, case
// ignored, trailing blanks of the value ignored. Patterns with an unclosed '[' are not handled.
bool like(const QString &pattern, const QVariant &value)
{
    // A NULL value never matches, as with the server's LIKE.
    if (value.isNull())
        return false;
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%') {
            rx += ".*";
        } else if (c == u'_') {
            rx += ".";
        } else if (c == u'[') {
            // The set ends at the next ']'; an unclosed '[' trips the assertion in debug builds.
            const qsizetype close = pattern.indexOf(u']', i + 1);
            Q_ASSERT(close > i);
            QString body = pattern.mid(i + 1, close - i - 1);
            // '^' negates only when something follows it, so in "[^]" it stays an ordinary member.
            const bool negated = body.startsWith(u'^') && body.size() > 1;
            if (negated)
                body.remove(0, 1);
            rx += QStringLiteral("[") + (negated ? "^" : "");
            for (const QChar member : body)
                rx += member == u'-' ? QStringLiteral("-") : QRegularExpression::escape(member);
            rx += "]";
            // Jump to the closing bracket; the loop increment then moves to the character after
            // it.
            i = close;
        } else {
            rx += QRegularExpression::escape(c);
        }
    }
    QString text = value.toString();
    // Trailing blanks of the value are dropped before matching, so the name 'TAIL ' is matched as
    // TAIL.
    while (text.endsWith(u' '))
        text.chop(1);
    // Anchored to the whole text, as LIKE is; dots also match line breaks, so % spans any
    // characters.
    const QRegularExpression re(QRegularExpression::anchoredPattern(rx),
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::DotMatchesEverythingOption);
    return re.match(text).hasMatch();
}

QList<qint32> idsOf(const RecordSet &set)
{
    QList<qint32> ids;
    for (const auto &row : set.rows)
        ids << row.value(0).toInt();
    // Sorted so that comparisons with expected ignore the order in which the server returned rows.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class TestCatalogueQueryDb : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void moduleAndType_data();
    void moduleAndType();
    void catalogueLeavesOutEmptyCardNumbers();
    void searchTexts_data();
    void searchTexts();
    void rejectedStatementKeepsThePreviousRows();

  private:
    QList<qint32> expected(const std::function<bool(const Template &)> &keep) const;
    // Runs one filter action of a fresh window object and checks what the server was sent.
    QList<qint32> filter(const QString &module, const QString &typeText, int typePosition,
                         const QString &searchText);

    // Simulated server, started once in initTestCase and shared by every test.
    SimServer m_sim;
    // Every VoucherTemplates row as read after the additions; the expected ids are computed from
    // this copy.
    QList<Template> m_fixture;
};

void TestCatalogueQueryDb::initTestCase()
{
    QString error;
    QVERIFY2(m_sim.start(&error), qPrintable(error));
    // Card numbers that differ from a module's only in case, blanks or a leading zero, a
    // blank-only card number, and a name whose only blank trails.
    const QString added = m_sim.exec(
        kDatabase, "insert VoucherTemplates(VT_ID,VT_Name,VT_CardNumber,VT_TemplateMode) values "
                   "(6001,'小写卡片号','ar_r',1), (6002,'尾随空格卡片号','AR03 ',0), "
                   "(6003,'前导空格卡片号',' AR03',0), (6004,'无前导零','401',0), "
                   "(6005,'空白卡片号',' ',0), (6006,'TAIL ','02',0), (6007,'十二号','12',1)");
    // exec returns the server's message, empty on success.
    QVERIFY2(added.isEmpty(), qPrintable(added));
    const auto rows = m_sim.query(
        kDatabase, "select VT_ID, VT_CardNumber, VT_TemplateMode, VT_Name from VoucherTemplates");
    for (const QVariantList &row : rows)
        m_fixture << Template{row.value(0).toInt(), row.value(1), row.value(2), row.value(3)};
    // Several search rows expect at least 100 hits, so the seeded table must be this large.
    QVERIFY(m_fixture.size() > 100);
}

QList<qint32>
TestCatalogueQueryDb::expected(const std::function<bool(const Template &)> &keep) const
{
    QList<qint32> ids;
    for (const Template &t : m_fixture) {
        if (keep(t))
            ids << t.id;
    }
    // Sorted to match the order idsOf gives.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<qint32> TestCatalogueQueryDb::filter(const QString &module, const QString &typeText,
                                           int typePosition, const QString &searchText)
{
    // Fresh, empty clauses on each call, so the module clause gets at most one pair; an empty
    // module skips moduleClause, and rebuild uses the neutral clause.
    QString Num, Num1, Num2;
    if (!module.isEmpty() && !moduleClause(module, &Num))
        qFatal("unknown module");
    const QString statement = rebuild(Num, Num1, Num2, typeText, typePosition, searchText);

    DataControl control;
    control.setConnection(LoginTarget{m_sim.serverName(), m_sim.password(), kDatabase});
    control.setRecordSource(statement);
    // Clearing the log first leaves only what this refresh sent.
    m_sim.clearLog();
    if (!control.refresh()) {
        qWarning("%s: %s", qPrintable(statement), qPrintable(control.lastError()));
        // The lists {-1} (refresh failed) and {-2} (unexpected statements sent) fail the caller's
        // comparison and show which step went wrong.
        return {-1};
    }
    // The session's settings (the lock time-out) go ahead of it in the same batch.
    QStringList sent = m_sim.statements();
    // Only SET lines are dropped; the statement itself must arrive unchanged and alone.
    sent.removeIf([](const QString &s) { return s.startsWith(QLatin1String("SET ")); });
    if (sent != QStringList{statement}) {
        qWarning() << "sent" << m_sim.statements();
        return {-2};
    }
    return idsOf(control.recordset()->recordSet());
}

void TestCatalogueQueryDb::moduleAndType_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<int>("typePosition");
    // Each type text with its combo position; the empty text at -1 stands for no selection.
    const QList<QPair<QString, int>> types{{"显示模版", 0}, {"打印模版", 1}, {"全部", 2}, {"", -1}};
    // One row per module item and type, so 7 × 4 = 28 rows.
    for (const QString &module : moduleItems()) {
        for (const auto &type : types) {
            QTest::addRow("%s %s", qPrintable(module),
                          type.first.isEmpty() ? "(no type)" : qPrintable(type.first))
                << module << type.first << type.second;
        }
    }
}

void TestCatalogueQueryDb::moduleAndType()
{
    QFETCH(QString, module);
    QFETCH(QString, typeText);
    QFETCH(int, typePosition);
    const QList<qint32> want = expected([&](const Template &t) {
        return inModule(module, t) && ofType(typePosition, typeText, t);
    });
    // Every combination must select something; otherwise an empty result from a broken statement
    // would pass unnoticed.
    QVERIFY(!want.isEmpty());
    QCOMPARE(filter(module, typeText, typePosition, ""), want);
}

void TestCatalogueQueryDb::catalogueLeavesOutEmptyCardNumbers()
{
    DataControl control;
    control.setConnection(LoginTarget{m_sim.serverName(), m_sim.password(), kDatabase});
    // A direct statement without the catalogue's clauses, which returns every row, including those
    // with no card number.
    control.setRecordSource("select * FROM VoucherTemplates");
    QVERIFY2(control.refresh(), qPrintable(control.lastError()));
    const QList<qint32> all = idsOf(control.recordset()->recordSet());
    QCOMPARE(all, expected([](const Template &) { return true; }));
    // Rows 5001, 5002 and 6005 have no usable card number, yet the direct statement still returns
    // them.
    for (const qint32 id : {5001, 5002, 6005})
        QVERIFY(all.contains(id));

    // 全部 for both module and type leaves only the card-number condition, which removes exactly
    // those three rows.
    const QList<qint32> everything = filter("全部", "全部", 2, "");
    QCOMPARE(everything, expected(hasCardNumber));
    QCOMPARE(everything.size(), all.size() - 3);
    for (const qint32 id : {5001, 5002, 6005})
        QVERIFY(!everything.contains(id));
    // Empty and NULL names have a card number and stay.
    QVERIFY(everything.contains(5010));
}

void TestCatalogueQueryDb::searchTexts_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<int>("typePosition");
    QTest::addColumn<QString>("searchText");
    // Fewest rows the text finds in the fixture; -1: the server's own LIKE decides.
    QTest::addColumn<int>("atLeast");
    // Plain C strings let the table be a constant array; they are read as UTF-8 below.
    struct Row {
        const char *tag, *module, *typeText;
        int typePosition;
        const char *searchText;
        int atLeast;
    };
    const Row rows[] = {
        {"apostrophe", "", "", -1, "'", 1},
        {"apostrophe in a text", "", "", -1, "含'引号", 1},
        {"two apostrophes", "", "", -1, "''", 0},
        {"percent", "", "", -1, "%", 100},
        {"percent in a text", "", "", -1, "100%折", 1},
        {"underscore", "", "", -1, "_", 100},
        {"underscore in a text", "", "", -1, "线_模", 1},
        // An unclosed '[' is the server's matter: its rows are checked against its own answer.
        {"bracket", "", "", -1, "[", -1},
        {"set", "", "", -1, "[a]", 1},
        {"range", "", "", -1, "[订-订]单", 1},
        {"one blank", "", "", -1, " ", 1},
        {"two blanks", "", "", -1, "  ", 1},
        {"chinese with module and type", "销售模块", "打印模版", 1, "订单", 1},
        {"blank with module", "销售模块", "", -1, " ", 1},
    };
    for (const Row &row : rows) {
        QTest::newRow(row.tag) << QString::fromUtf8(row.module) << QString::fromUtf8(row.typeText)
                               << row.typePosition << QString::fromUtf8(row.searchText)
                               << row.atLeast;
    }
}

void TestCatalogueQueryDb::searchTexts()
{
    QFETCH(QString, module);
    QFETCH(QString, typeText);
    QFETCH(int, typePosition);
    QFETCH(QString, searchText);
    QFETCH(int, atLeast);
    // By default, the test's own LIKE model decides which names the search finds.
    std::function<bool(const QVariant &)> named = [&](const QVariant &name) {
        return like("%" + searchText + "%", name);
    };
    QSet<QString> serverFound;
    if (atLeast < 0) {
        // Apostrophes are doubled inside the quoted pattern, as the catalogue's name clause does.
        const QString pattern = "'%" + QString(searchText).replace("'", "''") + "%'";
        for (const QVariantList &row : m_sim.query(
                 kDatabase, "select VT_Name from VoucherTemplates where VT_Name like " + pattern))
            serverFound << row.value(0).toString();
        // Here a name counts only if the server returned it; names are compared as text, so every
        // row carrying such a name counts.
        named = [&](const QVariant &name) {
            return !name.isNull() && serverFound.contains(name.toString());
        };
    }
    const QList<qint32> want = expected([&](const Template &t) {
        return inModule(module, t) && ofType(typePosition, typeText, t) && named(t.name);
    });
    // atLeast guards against a model that finds nothing; rows set to -1 always pass this check.
    QVERIFY(want.size() >= atLeast);
    QCOMPARE(filter(module, typeText, typePosition, searchText), want);
}

void TestCatalogueQueryDb::rejectedStatementKeepsThePreviousRows()
{
    DataControl control;
    control.setConnection(LoginTarget{m_sim.serverName(), m_sim.password(), kDatabase});
    QString Num, Num1, Num2;
    // Num now holds the bare receivable clause; the rebuild below wraps it once and stores the
    // result.
    moduleClause("应收模块", &Num);
    control.setRecordSource(rebuild(Num, Num1, Num2, "", -1, ""));
    QVERIFY2(control.refresh(), qPrintable(control.lastError()));
    const QList<qint32> before = idsOf(control.recordset()->recordSet());
    QCOMPARE(before, expected([](const Template &t) { return inModule("应收模块", t); }));

    // The unguarded text an apostrophe would give, and a statement naming no real column.
    for (const QString &rejected :
         {QStringLiteral("select VT_ID,VT_Name FROM VoucherTemplates WHERE (VT_CardNumber<>'') "
                         "AND VT_CardNumber<>'' AND VT_Name like '%'%'"),
          QStringLiteral("select VT_ID,VT_Nme FROM VoucherTemplates WHERE VT_CardNumber<>''")}) {
        control.setRecordSource(rejected);
        // A rejected refresh must return false, report exactly the server's own message for the
        // same text, and keep both the ids and the count of the previous rows.
        QVERIFY(!control.refresh());
        // The same text run directly, to get the server's message for comparison.
        const QString serverMessage = m_sim.exec(kDatabase, rejected);
        QVERIFY(!serverMessage.isEmpty());
        QCOMPARE(control.lastError(), serverMessage);
        QCOMPARE(idsOf(control.recordset()->recordSet()), before);
        QCOMPARE(control.recordset()->recordCount(), before.size());
    }

    // The next accepted statement shows its rows again.
    control.setRecordSource(rebuild(Num, Num1, Num2, "打印模版", 1, ""));
    QVERIFY2(control.refresh(), qPrintable(control.lastError()));
    // Num kept the wrapped clause from the first rebuild and gains a second pair; the module part
    // still selects the same rows, now limited to mode 1.
    QCOMPARE(idsOf(control.recordset()->recordSet()),
             expected([](const Template &t) { return inModule("应收模块", t) && t.mode == 1; }));
}

// Runs without a GUI application object; these tests use only the simulated server and data
// classes.
QTEST_GUILESS_MAIN(TestCatalogueQueryDb)
#include "test_catalogue_query_db.moc"
