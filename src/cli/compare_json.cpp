/*
 * Turns a CompareResult into the command line's two forms, a JSON array of objects and
 * tab-separated text lines. Both list, in the result's order, each template's id, name, status and
 * the tables that differ.
 */
#include "cli/compare_json.h"

#include <QJsonObject>
#include <QStringList>

QString compareStatusName(CompareStatus status)
{
    switch (status) {
    case CompareStatus::NotInSource:
        return QStringLiteral("missing_in_source");
    case CompareStatus::NotCopied:
        return QStringLiteral("skipped");
    case CompareStatus::New:
        return QStringLiteral("new");
    case CompareStatus::Same:
        return QStringLiteral("identical");
    case CompareStatus::Overwrite:
        return QStringLiteral("differs");
    }
    // Reached only for a value outside the five listed, which yields an empty word.
    return {};
}

namespace
{
// A table counts only when it is both written and different; a differing table that is not written
// is left out.
QStringList differingTables(const TemplateComparison &t)
{
    QStringList tables;
    for (const TableComparison &table : t.tables)
        if (table.written && table.differs)
            tables << table.table;
    return tables;
}
} // namespace

QJsonArray compareJson(const CompareResult &result)
{
    QJsonArray list;
    for (const TemplateComparison &t : result.templates)
        list.append(QJsonObject{
            {QStringLiteral("id"), t.id},
            {QStringLiteral("name"), t.name},
            {QStringLiteral("status"), compareStatusName(t.status)},
            {QStringLiteral("tables"), QJsonArray::fromStringList(differingTables(t))}});
    return list;
}

// The text form uses the window's status wording, not the JSON word; a template with no differing
// table ends with an empty last field after its tab.
QString compareLines(const CompareResult &result)
{
    QString text;
    for (const TemplateComparison &t : result.templates)
        text += QStringList{QString::number(t.id), compareStatusText(t.status), t.name,
                            differingTables(t).join(QLatin1Char(','))}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\n');
    return text;
}
