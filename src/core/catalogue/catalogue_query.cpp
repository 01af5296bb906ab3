/*
 * Builds the catalogue's select statement from three clauses: a module clause looked up in a fixed
 * table of card-number conditions, a template-mode clause and a name-fragment clause. The module
 * table feeds both the module list's items and the clause lookup, so their order and texts stay in
 * step. rebuild rewrites the caller's three stored clauses in place and joins them with AND. Num
 * grows by one pair of parentheses on every call until something outside sets it again.
 */
#include "core/catalogue/catalogue_query.h"

#include <QList>
#include <QPair>

namespace CatalogueQuery
{

namespace
{

using ModuleRow = QPair<QString, QString>;

// Built once on first use; the last row reuses neutralClause, so choosing that item removes the
// module criterion.
const QList<ModuleRow> &moduleTable()
{
    // The sales clause writes three of its joins in lower case; the texts are kept as they are.
    static const QList<ModuleRow> table{
        {QStringLiteral("采购模块"),
         QStringLiteral("VT_CardNumber='25' OR VT_CardNumber='2501' OR VT_CardNumber='2502' OR "
                        "VT_CardNumber='26' OR VT_CardNumber='27' OR VT_CardNumber='88' OR "
                        "VT_CardNumber='99'")},
        {QStringLiteral("库存模块"),
         QStringLiteral("VT_CardNumber='24' OR VT_CardNumber='0319' OR VT_CardNumber='0301' OR "
                        "VT_CardNumber='0302' OR VT_CardNumber='0303' OR VT_CardNumber='0304' OR "
                        "VT_CardNumber='0307' OR VT_CardNumber='0311' OR VT_CardNumber='0312' OR "
                        "VT_CardNumber='0313' OR VT_CardNumber='0314' OR VT_CardNumber='0315' OR "
                        "VT_CardNumber='0322' OR VT_CardNumber='0411' OR VT_CardNumber='0412'")},
        {QStringLiteral("销售模块"),
         QStringLiteral("VT_CardNumber='01' OR VT_CardNumber='02' OR VT_CardNumber='03' OR "
                        "VT_CardNumber='04' OR VT_CardNumber='05' OR VT_CardNumber='06' OR "
                        "VT_CardNumber='07' OR VT_CardNumber='08' OR VT_CardNumber='09' OR "
                        "VT_CardNumber='10' OR VT_CardNumber='11' OR VT_CardNumber='13' or "
                        "VT_CardNumber='14' or VT_CardNumber='15' or VT_CardNumber='16' OR "
                        "VT_CardNumber='17' OR VT_CardNumber='28'")},
        {QStringLiteral("存货模块"),
         QStringLiteral("VT_CardNumber='0401' OR VT_CardNumber='0402'")},
        {QStringLiteral("应收模块"),
         QStringLiteral("VT_CardNumber='AR_R' OR VT_CardNumber='AR_P' OR VT_CardNumber='AR03' OR "
                        "VT_CardNumber='AR04' OR VT_CardNumber='BS01' OR VT_CardNumber='BS02'")},
        {QStringLiteral("应付模块"),
         QStringLiteral("VT_CardNumber='AP_R' OR VT_CardNumber='AP_P' OR VT_CardNumber='AP03' OR "
                        "VT_CardNumber='AP04' OR VT_CardNumber='BP01' OR VT_CardNumber='BP02'")},
        {QStringLiteral("全部"), neutralClause()},
    };
    return table;
}

} // namespace

const QStringList &moduleItems()
{
    // Taken from the table's first column in row order and computed once, so index 6 is the item
    // whose clause is the neutral one.
    static const QStringList items = [] {
        QStringList list;
        for (const ModuleRow &row : moduleTable())
            list << row.first;
        return list;
    }();
    return items;
}

const QStringList &templateTypeItems()
{
    static const QStringList items{QStringLiteral("显示模版"), QStringLiteral("打印模版"),
                                   QStringLiteral("全部")};
    return items;
}

const QString &neutralClause()
{
    static const QString clause = QStringLiteral("VT_CardNumber<>''");
    return clause;
}

bool moduleClause(const QString &item, QString *clause)
{
    // Linear search where the first exact match wins; with no match *clause keeps whatever the
    // caller had in it.
    for (const ModuleRow &row : moduleTable()) {
        if (row.first == item) {
            *clause = row.second;
            return true;
        }
    }
    return false;
}

QString nameClause(const QString &searchText)
{
    if (searchText.isEmpty())
        return neutralClause();
    QString text = searchText;
    // The server's own escape keeps an apostrophe from ending the literal.
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    // Example: a search text of O'Neil gives VT_Name like '%O''Neil%'; a % or _ typed by the user
    // still acts as a wildcard.
    return QStringLiteral("VT_Name like '%") + text + QStringLiteral("%'");
}

// Example: with Num empty, the second type item at position 1 and the search text ab, the
// statement ends in VT_CardNumber<>'' AND VT_TemplateMode=1 AND VT_Name like '%ab%'; the same call
// again wraps Num to (VT_CardNumber<>''). Any type text other than empty or the third item takes
// its mode from typePosition, even a text not in the list.
QString rebuild(QString &Num, QString &Num1, QString &Num2, const QString &typeText,
                int typePosition, const QString &searchText)
{
    // Every run adds a pair of parentheses; only a module choice puts a bare clause back.
    Num = Num.isEmpty() ? neutralClause() : QLatin1Char('(') + Num + QLatin1Char(')');

    // The mode comes from the chosen position, not from the item's text.
    if (typeText.isEmpty() || typeText == templateTypeItems().at(2))
        Num1 = neutralClause();
    else
        Num1 = QStringLiteral("VT_TemplateMode=") + QString::number(typePosition);

    Num2 = nameClause(searchText);

    // Plain concatenation: apart from the apostrophe doubling in nameClause, the stored clauses go
    // in exactly as they are.
    return QStringLiteral("select VT_ID,VT_Name FROM VoucherTemplates WHERE ") + Num +
           QStringLiteral(" AND ") + Num1 + QStringLiteral(" AND ") + Num2;
}

} // namespace CatalogueQuery
