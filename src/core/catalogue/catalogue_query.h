#pragma once

#include <QString>
#include <QStringList>

// The catalogue's filter: three stored clauses (module, template type, name fragment) joined
// into the statement the main window's data control shows.
namespace CatalogueQuery
{

// The module list's items, in the order a chosen text is compared.
const QStringList &moduleItems();
// The template-type list's items; an item's position is the template mode it selects.
const QStringList &templateTypeItems();
// Stands wherever a criterion is not in force; it also leaves out empty and NULL card numbers.
const QString &neutralClause();

// The module clause of an item, matched exactly and case-sensitively. False, with *clause
// untouched, for a text that is no item.
bool moduleClause(const QString &item, QString *clause);

// "VT_Name like '%...%'" with apostrophes doubled (LIKE's pattern characters keep their
// meaning), or the neutral clause for an empty text. Blanks count: nothing is trimmed.
QString nameClause(const QString &searchText);

// One filter run: wraps Num in one more pair of parentheses (or starts it with the neutral
// clause), recomputes Num1 from the type list's text and chosen position and Num2 from the
// search text, and returns the statement built from the three.
QString rebuild(QString &Num, QString &Num1, QString &Num2, const QString &typeText,
                int typePosition, const QString &searchText);

} // namespace CatalogueQuery
