#pragma once

// The four template tables of an account set read whole through the stand-in, and what a
// copy must leave in them: shared by the copy, undo and crash tests.

#include "sim_server.h"

#include <QMap>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace TemplateTables
{

using Rows = QList<QVariantList>;
using Tables = QMap<QString, Rows>;

inline const QStringList kTables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn",
                                 "VoucherFiexdLabel"};

inline QString rowKey(const QVariantList &row, QChar separator = QChar(0x1f))
{
    QStringList cells;
    for (const QVariant &v : row)
        cells << (v.isNull() ? QStringLiteral("NULL\x01") : v.toString());
    return cells.join(separator);
}

inline QString shown(const QVariantList &row)
{
    const QString text = rowKey(row, QLatin1Char('|')).replace(QChar(0x01), QString());
    return text.size() > 160 ? text.left(160) + QStringLiteral("...") : text;
}

inline void sortRows(Rows &rows)
{
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        const qint64 ia = a.value(0).toLongLong(), ib = b.value(0).toLongLong();
        return ia != ib ? ia < ib : rowKey(a) < rowKey(b);
    });
}

// Every row of the four tables, labels without their identity AutoID; a text column is
// read with its stored length so that "same text" means the same bytes.
inline Tables readTables(const SimServer &sim, const QString &database)
{
    Tables tables;
    for (const QString &table : kTables) {
        const QString sql =
            table == QLatin1String("VoucherFiexdLabel")
                ? QStringLiteral("select VT_ID,X,Y,Width,Height,FontState,Text,nBorder,nActionText,"
                                 "nActionSource,nRow,sCol,PrintInterval,ReserveSegTitlePos,"
                                 "PrintUpcase, datalength(Text) from VoucherFiexdLabel")
            : table == QLatin1String("VoucherTemplates")
                ? QStringLiteral("select *, datalength(VT_Name), datalength(VT_Memo), "
                                 "datalength(varPrintSetting) from VoucherTemplates")
                : QStringLiteral("select *, datalength(CardItemName) from %1").arg(table);
        Rows rows = sim.query(database, sql);
        sortRows(rows);
        tables.insert(table, rows);
    }
    return tables;
}

inline Rows rowsOf(const Tables &tables, const QString &table, qint64 id)
{
    Rows rows;
    for (const QVariantList &r : tables.value(table))
        if (r.value(0).toLongLong() == id)
            rows << r;
    return rows;
}

inline QVariant modeOf(const Tables &tables, qint64 id)
{
    const Rows rows = rowsOf(tables, QStringLiteral("VoucherTemplates"), id);
    return rows.isEmpty() ? QVariant() : rows.first().value(3); // VT_TemplateMode
}

inline QStringList tablesReplaced(const QVariant &mode)
{
    if (mode.isNull())
        return {};
    if (mode.toInt() == 0)
        return {"VoucherTemplates", "VoucherItems"};
    if (mode.toInt() == 1)
        return {"VoucherTemplates", "VoucherItems_Prn", "VoucherFiexdLabel"};
    return {};
}

// The target once `ids` are copied from source: each template's tables of its mode hold the
// source's rows, everything else is as it was.
inline Tables copied(Tables target, const Tables &source, const QList<qint32> &ids)
{
    for (qint32 id : ids) {
        for (const QString &table : tablesReplaced(modeOf(source, id))) {
            Rows &rows = target[table];
            rows.removeIf([id](const QVariantList &r) { return r.value(0).toLongLong() == id; });
            rows << rowsOf(source, table, id);
            sortRows(rows);
        }
    }
    return target;
}

// Whether template `id` in `actual` is exactly as in `expected`, over all four tables.
inline bool sameTemplate(const Tables &actual, const Tables &expected, qint64 id)
{
    for (const QString &table : kTables)
        if (rowsOf(actual, table, id) != rowsOf(expected, table, id))
            return false;
    return true;
}

inline QString tablesDiffer(const Tables &actual, const Tables &expected)
{
    for (const QString &table : kTables) {
        const Rows a = actual.value(table), e = expected.value(table);
        for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i) {
            if (a.value(i) != e.value(i))
                return QStringLiteral("%1 row %2: actual [%3] expected [%4] (%5 vs %6 rows)")
                    .arg(table)
                    .arg(i)
                    .arg(shown(a.value(i)), shown(e.value(i)))
                    .arg(a.size())
                    .arg(e.size());
        }
    }
    return {};
}

} // namespace TemplateTables
