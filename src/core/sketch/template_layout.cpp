/*
 * Turns the rows of one voucher template into a TemplateLayout for the sketch, either from the
 * server or from a backup image. layoutBatch writes four selects per database, and readLayouts
 * sends them in one batch and hands each database's four result sets to layoutFromRows.
 * layoutFromImage rebuilds the same four result sets from a backup's tables with imageRows and
 * also goes through layoutFromRows. The column lists below are shared by both paths, so a column
 * index means the same thing whichever way a row arrived.
 */
#include "core/sketch/template_layout.h"

#include "core/backup/backup_store.h"
#include "core/copy/copy_statements.h"
#include "core/data/connection.h"

#include <QStringList>

#include <algorithm>

namespace
{

// Column order fixes the indexes layoutFromRows reads: 0 name, 1 mode, 2-3 page size, 4-7 title,
// 8-11 body box, 12 body row limit.
const QString kHeaderColumns = QStringLiteral(
    "VT_Name,VT_TemplateMode,VT_Width,VT_Height,VT_TitleName,VT_TitleTop,VT_TitleLeft,"
    "VT_TitleFontState,VT_BodyLeft,VT_BodyTop,VT_BodyWidth,VT_BodyHeight,VT_BodyMaxRows");
// Read by index in itemsFrom: 0 number, 1 name, 2 print caption, 3 section, 4 shown flag, 5 tab
// index, 6-9 box, 10 font.
const QString kItemColumns =
    QStringLiteral("CardItemNum,CardItemName,PrintCaption,CardSection,ShowIt,TabIndex,COX,COY,"
                   "Width,Height,FontState");
const QString kLabelColumns = QStringLiteral("X,Y,Width,Height,Text,FontState,nBorder");
// Must equal the number of selects layoutBatch writes per database; readLayouts uses it both to
// check the result count and to find each database's sets.
constexpr int kSetsPerDatabase = 4;

// Reads an integer column leniently: integers pass as they are and other numeric values are
// truncated, so 12.7 gives 12; NULL, invalid or non-numeric values give nullopt.
Twips number(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (ok)
        return n;
    const double d = value.toDouble(&ok);
    // Doubles outside about ±9e15 are refused, so the cast to qint64 cannot overflow.
    if (ok && d > -9.0e15 && d < 9.0e15)
        return qint64(d);
    return std::nullopt;
}

QString text(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// Takes four consecutive columns from first as x, y, width and height; a row that is too short
// yields NULL parts, because value() past the end returns an invalid QVariant.
StoredBox box(const QVector<QVariant> &row, int first)
{
    return {number(row.value(first)), number(row.value(first + 1)), number(row.value(first + 2)),
            number(row.value(first + 3))};
}

QList<LayoutItem> itemsFrom(const RecordSet &set, bool print)
{
    QList<LayoutItem> items;
    for (const QVector<QVariant> &row : set.rows) {
        LayoutItem item;
        item.number = row.value(0).toInt();
        // A print template prints PrintCaption; where that is NULL the item's name stands.
        QVariant caption = print ? row.value(2) : row.value(1);
        if (caption.isNull() && print)
            caption = row.value(1);
        // Nullness is taken after the fallback, so on a print template it is true only when both
        // captions are NULL.
        item.captionNull = caption.isNull();
        item.caption = text(caption);
        item.body =
            text(row.value(3)).trimmed().compare(QLatin1String("B"), Qt::CaseInsensitive) == 0;
        const Twips shown = number(row.value(4));
        // Only a numeric 0 hides an item; a NULL or unreadable ShowIt leaves it shown.
        item.hidden = shown && *shown == 0;
        item.tabIndex = number(row.value(5));
        item.box = box(row, 6);
        item.fontState = text(row.value(10));
        items << item;
    }
    return items;
}

} // namespace

// Splits on commas by position: "Arial,10.5,1,0,0" gives Arial, 10.5 points and bold only. A size
// that is not a number or lies outside 1 to 200 keeps 9 points, and flags that are not integers
// read as 0.
FontState parseFontState(const QString &text)
{
    FontState font;
    const QStringList parts = text.split(QLatin1Char(','));
    font.family = parts.value(0).trimmed();
    bool ok = false;
    const double points = parts.value(1).trimmed().toDouble(&ok);
    if (ok && points >= 1 && points <= 200)
        font.points = points;
    font.bold = parts.value(2).trimmed().toInt() != 0;
    font.italic = parts.value(3).trimmed().toInt() != 0;
    font.underline = parts.value(4).trimmed().toInt() != 0;
    return font;
}

// Writes four selects per database in the order header, display items, print items, labels;
// readLayouts relies on this order when it slices the results.
QString layoutBatch(qint32 id, const QStringList &databases)
{
    const QString key = QString::number(id);
    QStringList statements;
    for (const QString &database : databases) {
        const QString db = sqlDatabaseName(database);
        statements << QStringLiteral("select %1 from %2.dbo.VoucherTemplates where VT_ID = %3")
                          .arg(kHeaderColumns, db, key)
                   << QStringLiteral("select %1 from %2.dbo.VoucherItems where VT_ID = %3")
                          .arg(kItemColumns, db, key)
                   << QStringLiteral("select %1 from %2.dbo.VoucherItems_Prn where VT_ID = %3")
                          .arg(kItemColumns, db, key)
                   << QStringLiteral("select %1 from %2.dbo.VoucherFiexdLabel where VT_ID = %3")
                          .arg(kLabelColumns, db, key);
    }
    return statements.join(QStringLiteral(";\n"));
}

std::optional<TemplateLayout> layoutFromRows(qint32 id, const QString &database,
                                             const RecordSet &header, const RecordSet &items,
                                             const RecordSet &printItems, const RecordSet &labels)
{
    // No header row means this database has no such template, and the item and label sets are then
    // ignored.
    if (header.rows.isEmpty())
        return std::nullopt;
    const QVector<QVariant> &h = header.rows.first();
    TemplateLayout layout;
    layout.id = id;
    layout.database = database;
    layout.name = text(h.value(0));
    layout.mode = h.value(1);
    layout.width = number(h.value(2));
    layout.height = number(h.value(3));
    layout.titleNull = h.value(4).isNull();
    layout.title = text(h.value(4));
    layout.titleTop = number(h.value(5));
    layout.titleLeft = number(h.value(6));
    layout.titleFontState = text(h.value(7));
    layout.body = box(h, 8);
    layout.bodyMaxRows = number(h.value(12));
    // The tables the copy replaces for the template's mode; a mode the copy leaves alone shows
    // whichever items it has.
    const Twips mode = number(layout.mode);
    // A numeric mode decides alone: 1 draws from VoucherItems_Prn and any other number from
    // VoucherItems. A NULL or non-numeric mode falls back to the print tables only when the
    // display table is empty and the print table is not.
    layout.print = mode ? *mode == 1 : (items.rows.isEmpty() && !printItems.rows.isEmpty());
    layout.items = itemsFrom(layout.print ? printItems : items, layout.print);
    // Fixed labels are read only for print templates; a display layout keeps an empty label list.
    if (layout.print) {
        for (const QVector<QVariant> &row : labels.rows) {
            LayoutLabel label;
            label.box = box(row, 0);
            label.textNull = row.value(4).isNull();
            label.text = text(row.value(4));
            label.fontState = text(row.value(5));
            const Twips border = number(row.value(6));
            label.border = border && *border != 0;
            layout.labels << label;
        }
    }
    // The order the server returned is no order: by item number, as the copy numbers them.
    std::stable_sort(layout.items.begin(), layout.items.end(),
                     [](const LayoutItem &a, const LayoutItem &b) { return a.number < b.number; });
    return layout;
}

LayoutRead readLayouts(Connection &connection, qint32 id, const QStringList &databases)
{
    LayoutRead read;
    const BatchResult batch = connection.execute(layoutBatch(id, databases));
    if (!batch.ok()) {
        read.error = batch.cancelled ? QStringLiteral("已取消。") : batch.error;
        return read;
    }
    // A result list that is too short or too long would misalign the slices below, so the whole
    // read fails; with two databases exactly eight sets are expected.
    if (batch.resultSets.size() != kSetsPerDatabase * databases.size()) {
        read.error = QStringLiteral("服务器返回的结果不完整。");
        return read;
    }
    for (int d = 0; d < databases.size(); ++d) {
        // Database d owns sets k to k+3; for d = 1 that is sets 4 to 7.
        const int k = kSetsPerDatabase * d;
        read.layouts << layoutFromRows(id, databases.at(d), batch.resultSets.at(k),
                                       batch.resultSets.at(k + 1), batch.resultSets.at(k + 2),
                                       batch.resultSets.at(k + 3));
    }
    // The read succeeds even when some databases lack the template; those databases carry nullopt
    // in layouts, which follows the order of databases.
    read.ok = true;
    return read;
}

namespace
{

// A backup's rows of one table (columns in the copy's order) as the sketch's select returns
// them; columns the copy does not carry stay NULL.
RecordSet imageRows(const TemplateImage &image, const QString &table, const QString &columns)
{
    RecordSet set;
    set.fieldNames = columns.split(QLatin1Char(','));
    const QStringList stored = copyColumns(table);
    // Holds, for each wanted column, its index among the copy's stored columns, or -1 when the
    // copy does not keep that column.
    QList<int> from;
    for (const QString &name : set.fieldNames) {
        int k = -1;
        for (int i = 0; i < stored.size() && k < 0; ++i)
            if (stored.at(i).compare(name, Qt::CaseInsensitive) == 0)
                k = i;
        from << k;
    }
    for (const TableImage &t : image.tables) {
        // Table names must match exactly, case included, and only this table's rows are taken.
        if (t.table != table)
            continue;
        for (const QVariantList &row : t.rows) {
            QVector<QVariant> out;
            for (int k : from)
                out << (k >= 0 ? row.value(k) : QVariant());
            set.rows << out;
        }
    }
    return set;
}

} // namespace

// A backup with no VoucherTemplates row comes back as nullopt through layoutFromRows, just as a
// database without the template does.
std::optional<TemplateLayout> layoutFromImage(qint32 id, const QString &database,
                                              const TemplateImage &image)
{
    return layoutFromRows(id, database,
                          imageRows(image, QStringLiteral("VoucherTemplates"), kHeaderColumns),
                          imageRows(image, QStringLiteral("VoucherItems"), kItemColumns),
                          imageRows(image, QStringLiteral("VoucherItems_Prn"), kItemColumns),
                          imageRows(image, QStringLiteral("VoucherFiexdLabel"), kLabelColumns));
}
