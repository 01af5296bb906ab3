/*
 * Works out, without writing anything, what a copy of voucher templates would do to each template
 * in a target account set, and turns the findings into texts. TemplateCompare::run reads in chunks
 * over one connection. Where the server supports hashing, one batch of per-template digests
 * decides most templates, and VoucherTemplates rows are read only where the header digest differs.
 * Otherwise both sides' rows of every copied table are read and grouped by template id. compareOne
 * and compareDigested apply the same status order, comparing rows as sorted byte keys built by
 * appendCell, and compareTemplateRows feeds rows already in hand through compareOne.
 */
#include "core/compare/template_compare.h"

#include "core/backup/backup_statements.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/server_version.h"

#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace
{

// Joins the statements of one batch; run expects one result set per statement, in the order they
// are joined here.
const QString kSeparator = QStringLiteral(";\n");

struct CopiedTable {
    QString table;
    QStringList columns;
};

// The four tables in the order of the copy's statements, each with the columns it copies.
const QList<CopiedTable> &copiedTables()
{
    // Built once, on first use, from templateTables() and copyColumns(); every table index t used
    // in this file (SideRows lists, digest tables, result sets) follows this order.
    static const QList<CopiedTable> tables = [] {
        QList<CopiedTable> list;
        for (const QString &table : templateTables())
            list << CopiedTable{table, copyColumns(table)};
        return list;
    }();
    return tables;
}

// Writes a one-byte tag, the size as an 8-byte integer in the machine's byte order, then the data.
// The length prefix keeps concatenated cells apart: the strings "ab","c" and "a","bc" hold the
// same characters but give different keys.
void appendBytes(QByteArray *out, char tag, const char *data, qsizetype size)
{
    out->append(tag);
    const qint64 length = size;
    out->append(reinterpret_cast<const char *>(&length), sizeof length);
    out->append(data, size);
}

// A value as bytes that are equal exactly when the driver returned the same type and value:
// NULL, empty text, text differing only in case or trailing blanks, 0.0 and -0.0 all differ.
void appendCell(QByteArray *out, const QVariant &value)
{
    // Invalid and null values both reduce to the lone tag N with no length, so a NULL from the
    // driver and a cell past a row's end (value() out of range) compare equal.
    if (!value.isValid() || value.isNull()) {
        out->append('N');
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // Text is taken as raw UTF-16 code units, two bytes each, with no normalisation, case
        // folding or trimming.
        appendBytes(out, 'S', reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        appendBytes(out, 'B', bytes.constData(), bytes.size());
        return;
    }
    // Int and LongLong are both widened to qint64 under one tag, so 5 read as Int and 5 read as
    // LongLong give equal keys.
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 number = value.toLongLong();
        appendBytes(out, 'I', reinterpret_cast<const char *>(&number), sizeof number);
        return;
    }
    case QMetaType::Double: {
        // The double's raw 8 bytes are used, so the comparison is bitwise rather than numeric.
        const double number = value.toDouble();
        appendBytes(out, 'D', reinterpret_cast<const char *>(&number), sizeof number);
        return;
    }
    default: {
        // Any other type keys on its type name plus its text form, so equal text under two
        // different types still differs.
        const QByteArray text =
            QByteArray(value.metaType().name()) + ':' + value.toString().toUtf8();
        appendBytes(out, 'O', text.constData(), text.size());
        return;
    }
    }
}

QByteArray cellKey(const QVariant &value)
{
    QByteArray key;
    appendCell(&key, value);
    return key;
}

// A row's key is its cells' keys in column order; two rows match only if every column matches in
// type and bytes.
QByteArray rowKey(const QVector<QVariant> &row)
{
    QByteArray key;
    for (const QVariant &value : row)
        appendCell(&key, value);
    return key;
}

// The rows one side holds for each template of a chunk.
struct SideRows {
    // Keyed by template id, taken from each row's first column; several rows of one template keep
    // the order the result set gave.
    QHash<qint32, QList<QVector<QVariant>>> byId;
};

// Files each row of a result set under the id in its first column; a row with no columns lands
// under id 0, since an invalid QVariant converts to 0.
void collect(const RecordSet &set, SideRows *side)
{
    for (const QVector<QVariant> &row : set.rows)
        side->byId[row.value(0).toInt()].append(row);
}

// Compares two row lists as multisets: sizes first, then the sorted row keys. Order is ignored but
// repeats count, e.g. [x,x,y] against [x,y,y] have equal sizes yet differ.
bool sameRows(const QList<QVector<QVariant>> &a, const QList<QVector<QVariant>> &b)
{
    if (a.size() != b.size())
        return false;
    QList<QByteArray> ka, kb;
    for (const QVector<QVariant> &row : a)
        ka << rowKey(row);
    for (const QVector<QVariant> &row : b)
        kb << rowKey(row);
    std::sort(ka.begin(), ka.end());
    std::sort(kb.begin(), kb.end());
    return ka == kb;
}

TemplateComparison compareOne(const CopyItem &item, const QList<SideRows> &source,
                              const QList<SideRows> &target)
{
    const QList<CopiedTable> &copied = copiedTables();
    const QStringList &headerColumns = copied.first().columns;
    // Static, so looked up once from the first copied table's columns and reused on every later
    // call; an index of -1 would make value() below return an invalid QVariant.
    static const int modeColumn = int(headerColumns.indexOf(QStringLiteral("VT_TemplateMode")));
    static const int nameColumn = int(headerColumns.indexOf(QStringLiteral("VT_Name")));

    TemplateComparison c;
    c.id = item.id;
    c.name = item.name;
    // value() on an id with no rows gives an empty list, which stands for no header row on that
    // side.
    const QList<QVector<QVariant>> sourceHeader = source.first().byId.value(item.id);
    const QList<QVector<QVariant>> targetHeader = target.first().byId.value(item.id);
    // The copy reads the mode from the first row the source returns.
    if (!sourceHeader.isEmpty()) {
        c.mode = sourceHeader.first().value(modeColumn);
        const QVariant name = sourceHeader.first().value(nameColumn);
        if (!name.isNull())
            c.name = name.toString();
    }
    // -1 marks a template with no source header; any negative mode is reported as NotCopied below.
    const int mode = sourceHeader.isEmpty() ? -1 : templateMode(c.mode);

    bool anyDifference = false;
    for (int t = 0; t < copied.size(); ++t) {
        const QList<QVector<QVariant>> s = source.at(t).byId.value(item.id);
        const QList<QVector<QVariant>> g = target.at(t).byId.value(item.id);
        TableComparison table;
        table.table = copied.at(t).table;
        table.sourceRows = int(s.size());
        table.targetRows = int(g.size());
        // A table is judged only if the template's mode writes it; tables left alone never count
        // as differing, whatever their rows.
        table.written = tablesForMode(mode).contains(table.table);
        table.differs = table.written && !sameRows(s, g);
        anyDifference = anyDifference || table.differs;
        c.tables << table;
    }

    // The checks run in this order, so a missing source row wins over everything. New depends only
    // on the target's header row, even when other tables already hold rows for the id.
    if (sourceHeader.isEmpty())
        c.status = CompareStatus::NotInSource;
    else if (mode < 0)
        c.status = CompareStatus::NotCopied;
    else if (targetHeader.isEmpty())
        c.status = CompareStatus::New;
    else if (!anyDifference)
        c.status = CompareStatus::Same;
    else
        c.status = CompareStatus::Overwrite;

    // Overwrite implies both header lists are non-empty, so first() is safe here. Only the first
    // row of each side is compared column by column, with the same byte keys as the row
    // comparison.
    if (c.status == CompareStatus::Overwrite && c.tables.first().differs) {
        const QVector<QVariant> &s = sourceHeader.first();
        const QVector<QVariant> &g = targetHeader.first();
        for (int k = 0; k < headerColumns.size(); ++k) {
            if (cellKey(s.value(k)) != cellKey(g.value(k)))
                c.columns << ColumnDifference{headerColumns.at(k), s.value(k), g.value(k)};
        }
    }
    return c;
}

// What the digests say of one table of one template.
struct TableDigest {
    int sourceRows = 0;
    int targetRows = 0;
    int state = 0; // 0 same rows, 1 different, 2 not decided (a long value past the digest)
};

struct TemplateDigest {
    bool inSource = false;
    QVariant mode;
    QVariant name;
    QList<TableDigest> tables; // per copied table
};

// Joins ids with commas for an IN list, e.g. {3, 17} gives "3,17".
QString idListText(const QList<qint32> &ids)
{
    QStringList keys;
    for (qint32 id : ids)
        keys << QString::number(id);
    return keys.join(QLatin1Char(','));
}

// The sum of a table's long values in bytes for a row (at least its longest one).
QString longBytes(const QString &table)
{
    QStringList parts;
    for (const QString &c : BackupSql::longColumns(table))
        parts << QStringLiteral("ISNULL(DATALENGTH(CAST(%1 AS varbinary(max))),0)").arg(c);
    // A table with no long columns yields the constant 0, so its rows are never reported as past
    // the digest.
    return parts.isEmpty() ? QStringLiteral("0") : parts.join(QLatin1Char('+'));
}

// One side's rows of a table, per template: their number, three sums of 4-byte pieces of the
// rows' fingerprints (equal for equal multisets of rows, whatever their order) and the
// longest long value.
QString sideDigest(const QString &database, const QString &table, const QString &in)
{
    // h is the row hash over kDigestChunks pieces and l the row's long bytes. Grouping by VT_ID
    // gives one row per template that has rows in the table and none for a template without.
    return QStringLiteral(
               "SELECT VT_ID, COUNT(*) AS n, SUM(CAST(SUBSTRING(h,1,4) AS bigint)) AS a, "
               "SUM(CAST(SUBSTRING(h,5,4) AS bigint)) AS b, SUM(CAST(SUBSTRING(h,9,4) AS "
               "bigint)) AS c, MAX(l) AS l FROM (SELECT VT_ID, %1 AS h, %2 AS l FROM %3.dbo.%4 "
               "WHERE VT_ID IN (%5)) AS r GROUP BY VT_ID")
        .arg(BackupSql::rowHash(table, kDigestChunks), longBytes(table), database, table, in);
}

// An id absent from the hash gets a default digest (not in source). Resizing gives every table
// that returned no row 0 rows on both sides and state 0, which matches both sides being empty.
TemplateDigest digestOf(const QHash<qint32, TemplateDigest> &digests, qint32 id)
{
    TemplateDigest d = digests.value(id);
    d.tables.resize(copiedTables().size());
    return d;
}

// A template as compareOne would find it, from its digests and, when its VoucherTemplates
// rows differ (or the digests could not tell), those rows of both sides: the only table
// whose columns are shown, and the only one with long values.
TemplateComparison compareDigested(const CopyItem &item, const TemplateDigest &d,
                                   const SideRows *sourceHeader, const SideRows *targetHeader)
{
    const QList<CopiedTable> &copied = copiedTables();
    TemplateComparison c;
    c.id = item.id;
    c.name = item.name;
    if (d.inSource) {
        c.mode = d.mode;
        if (!d.name.isNull())
            c.name = d.name.toString();
    }
    const int mode = d.inSource ? templateMode(c.mode) : -1;
    bool anyDifference = false;
    for (int t = 0; t < copied.size(); ++t) {
        TableComparison table;
        table.table = copied.at(t).table;
        table.sourceRows = d.tables.at(t).sourceRows;
        table.targetRows = d.tables.at(t).targetRows;
        table.written = tablesForMode(mode).contains(table.table);
        // States 1 and 2 both count as differing from the digests alone; for the header table, the
        // exact row comparison just below replaces that when rows were read.
        table.differs = table.written && d.tables.at(t).state != 0;
        // Requires targetHeader to be non-null whenever sourceHeader is; run passes both or
        // neither.
        if (t == 0 && sourceHeader)
            table.differs = table.written && !sameRows(sourceHeader->byId.value(item.id),
                                                       targetHeader->byId.value(item.id));
        anyDifference = anyDifference || table.differs;
        c.tables << table;
    }
    if (!d.inSource)
        c.status = CompareStatus::NotInSource;
    else if (mode < 0)
        c.status = CompareStatus::NotCopied;
    else if (c.tables.first().targetRows == 0)
        c.status = CompareStatus::New;
    else if (!anyDifference)
        c.status = CompareStatus::Same;
    else
        c.status = CompareStatus::Overwrite;
    // Without header rows no columns can be listed; value(0) on an empty list gives an empty row
    // whose cells all key as NULL.
    if (c.status == CompareStatus::Overwrite && c.tables.first().differs && sourceHeader) {
        const QStringList &columns = copied.first().columns;
        const QVector<QVariant> s = sourceHeader->byId.value(item.id).value(0);
        const QVector<QVariant> g = targetHeader->byId.value(item.id).value(0);
        for (int k = 0; k < columns.size(); ++k) {
            if (cellKey(s.value(k)) != cellKey(g.value(k)))
                c.columns << ColumnDifference{columns.at(k), s.value(k), g.value(k)};
        }
    }
    return c;
}

// Formats one differing table as its name with source and target row counts. Differing column
// names are added only for VoucherTemplates, the one table whose columns are compared.
QString tableDifferenceText(const TableComparison &t, const QList<ColumnDifference> &columns)
{
    QString text =
        QStringLiteral("%1（源 %2 行，目标 %3 行").arg(t.table).arg(t.sourceRows).arg(t.targetRows);
    if (t.table == QLatin1String("VoucherTemplates") && !columns.isEmpty()) {
        QStringList names;
        for (const ColumnDifference &d : columns)
            names << d.column;
        text += QStringLiteral("；列 ") + names.join(QStringLiteral("、"));
    }
    return text + QStringLiteral("）");
}

} // namespace

// Maps each status to its display text; a value outside the enum gives an empty string.
QString compareStatusText(CompareStatus status)
{
    switch (status) {
    case CompareStatus::NotInSource:
        return QStringLiteral("源账套中没有");
    case CompareStatus::NotCopied:
        return QStringLiteral("不复制");
    case CompareStatus::New:
        return QStringLiteral("新增");
    case CompareStatus::Same:
        return QStringLiteral("相同");
    case CompareStatus::Overwrite:
        return QStringLiteral("覆盖");
    }
    return QString();
}

// Counts result entries with that status, so an id asked for twice counts twice.
int CompareResult::count(CompareStatus status) const
{
    return int(std::count_if(templates.begin(), templates.end(),
                             [status](const TemplateComparison &c) { return c.status == status; }));
}

// Collects ids with status Same into a set, so repeats of an id appear once; these are the ids a
// CopyTarget's unchangedIds can hold.
QSet<qint32> CompareResult::identicalIds() const
{
    QSet<qint32> ids;
    for (const TemplateComparison &c : templates) {
        if (c.status == CompareStatus::Same)
            ids.insert(c.id);
    }
    return ids;
}

TemplateComparison compareTemplateRows(const CopyItem &item,
                                       const QList<QList<QVariantList>> &sourceTables,
                                       const QList<QList<QVariantList>> &targetTables)
{
    // Wraps the rows given for one template into per-table SideRows under item.id. A shorter table
    // list leaves the remaining tables empty, since value() past the end returns an empty list.
    const int tables = int(copiedTables().size());
    QList<SideRows> source(tables), target(tables);
    for (int t = 0; t < tables; ++t) {
        source[t].byId.insert(item.id, sourceTables.value(t));
        target[t].byId.insert(item.id, targetTables.value(t));
    }
    return compareOne(item, source, target);
}

// For each included table the source's select comes right before the target's, so set 2t is the
// source and 2t+1 the target of table t; n tables give 2n sets, and headerOnly gives two.
QString compareBatch(const QList<qint32> &ids, const QString &source, const QString &target,
                     bool headerOnly)
{
    QStringList keys;
    for (qint32 id : ids)
        keys << QString::number(id);
    const QString in = keys.join(QLatin1Char(','));
    const QString from = sqlDatabaseName(source);
    const QString to = sqlDatabaseName(target);
    // Long text comes whole: the connection raised the session's text size.
    QStringList statements;
    for (const CopiedTable &table : copiedTables()) {
        if (headerOnly && table.table != copiedTables().first().table)
            continue;
        for (const QString &database : {from, to}) {
            // Columns are listed in copy order, so a row's index k matches headerColumns in
            // compareOne, and collect groups rows on the first one.
            statements << QStringLiteral("select %1 from %2.dbo.%3 where VT_ID in (%4)")
                              .arg(table.columns.join(QLatin1Char(',')), database, table.table, in);
        }
    }
    return statements.join(kSeparator);
}

QString compareDigestBatch(const QList<qint32> &ids, const QString &source, const QString &target)
{
    const QString in = idListText(ids);
    const QString from = sqlDatabaseName(source);
    const QString to = sqlDatabaseName(target);
    // The digests cover kDigestChunks pieces of 8000 bytes each, so with kDigestChunks at 4, any
    // row whose long values sum past 32000 bytes is left undecided.
    const qint64 limit = qint64(kDigestChunks) * 8000;
    // Set 0 holds the source's mode and name per template. A template with no source row is absent
    // from it, and run keeps only the first row when an id has several.
    QStringList statements{
        QStringLiteral("SELECT VT_ID, VT_TemplateMode, VT_Name FROM %1.dbo.VoucherTemplates "
                       "WHERE VT_ID IN (%2)")
            .arg(from, in)};
    // The CASE checks counts first, so a template missing on one side, or with unequal row counts,
    // is 1 even when it has long values; only equal counts reach the long-value check and then the
    // sums.
    for (const CopiedTable &table : copiedTables()) {
        // Only templates with rows on a side come back; those the digests cannot decide
        // (a long value past kDigestChunks pieces) say so and have their rows read.
        statements << QStringLiteral(
                          "SELECT ISNULL(s.VT_ID, g.VT_ID), ISNULL(s.n, 0), ISNULL(g.n, 0), "
                          "CASE WHEN s.n IS NULL OR g.n IS NULL OR s.n <> g.n THEN 1 "
                          "WHEN s.l > %1 OR g.l > %1 THEN 2 "
                          "WHEN s.a = g.a AND s.b = g.b AND s.c = g.c THEN 0 ELSE 1 END "
                          "FROM (%2) AS s FULL OUTER JOIN (%3) AS g ON s.VT_ID = g.VT_ID")
                          .arg(QString::number(limit), sideDigest(from, table.table, in),
                               sideDigest(to, table.table, in));
    }
    // The batch yields one header set plus one set per copied table, the count run checks.
    return statements.join(kSeparator);
}

TemplateCompare::TemplateCompare(QString server, QString password, QString source, QString target,
                                 QList<CopyItem> items)
    : m_server(std::move(server)), m_password(std::move(password)), m_source(std::move(source)),
      m_target(std::move(target)), m_items(std::move(items))
{
}

void TemplateCompare::setProgress(std::function<void(int, int)> progress)
{
    m_progress = std::move(progress);
}

void TemplateCompare::setCancelToken(CancelToken *token)
{
    // The token is stored as given and dereferenced during run(), so it must stay alive while
    // run() is in progress.
    m_cancel = token;
}

CompareResult TemplateCompare::run()
{
    CompareResult result;
    Connection connection;
    // One connection to the target account set serves both sides; the source is reached through
    // database-qualified names in the statements.
    if (!connection.open(LoginTarget{m_server, m_password, m_target})) {
        result.error = connection.lastError();
        return result;
    }
    // Attaching lets the token interrupt a statement under way. The guard below detaches it on
    // every return, so the token is not left pointing at this local connection.
    if (m_cancel)
        m_cancel->attach(&connection);
    const auto detach = qScopeGuard([this] {
        if (m_cancel)
            m_cancel->attach(nullptr);
    });
    // A read that waits on another session's lock gives up as the copy's statements do.
    connection.setSessionSettings(lockTimeoutSetting(m_lockTimeoutSeconds));
    // The digest path is used only when the server version supports hashing; otherwise every chunk
    // reads all rows of every copied table.
    const bool digests = connection.version().hasHashBytes();
    const int tables = int(copiedTables().size());
    // Works in chunks of kChunk items, reporting the items done before each chunk; 1200 items give
    // 0, 500, 1000, and 1200 after the loop.
    for (int from = 0; from < m_items.size(); from += kChunk) {
        if (m_cancel && m_cancel->isCancelled()) {
            result.error = compareCancelledText();
            return result;
        }
        if (m_progress)
            m_progress(from, int(m_items.size()));
        const QList<CopyItem> chunk = m_items.mid(from, kChunk);
        QList<qint32> ids;
        // Ids are deduplicated for the IN lists, but the loop over chunk below still yields one
        // comparison per item, repeats included.
        for (const CopyItem &item : chunk) {
            if (!ids.contains(item.id))
                ids << item.id;
        }
        QHash<qint32, TemplateDigest> digest;
        QList<qint32> rowIds = ids; // the templates whose rows must be read
        if (digests) {
            const BatchResult batch =
                connection.execute(compareDigestBatch(ids, m_source, m_target));
            // A failure, or any set count other than one header set plus one per table, ends the
            // whole compare. A cancelled token is reported as cancelled rather than as a failure
            // or an incomplete result.
            if (!batch.ok() || batch.resultSets.size() != 1 + tables) {
                result.error = m_cancel && m_cancel->isCancelled() ? compareCancelledText()
                               : batch.ok() ? QStringLiteral("服务器返回的结果不完整。")
                                            : batchFailureText(batch);
                return result;
            }
            for (const auto &row : batch.resultSets.first().rows) {
                TemplateDigest &d = digest[row.value(0).toInt()];
                if (d.inSource)
                    continue; // the copy reads the mode from the first row
                d.inSource = true;
                d.mode = row.value(1);
                d.name = row.value(2);
            }
            for (int t = 0; t < tables; ++t) {
                for (const auto &row : batch.resultSets.at(1 + t).rows) {
                    TemplateDigest &d = digest[row.value(0).toInt()];
                    // Resized here as well, because a template can appear in a table's set without
                    // a header row in the source.
                    d.tables.resize(tables);
                    d.tables[t] = TableDigest{row.value(1).toInt(), row.value(2).toInt(),
                                              row.value(3).toInt()};
                }
            }
            // VoucherTemplates rows are read only where the copy would overwrite them: the
            // window and the details show which columns differ.
            rowIds.clear();
            // Rows are needed only where the copy would overwrite the header table: a copyable
            // mode, a target header row, and a header state of 1 or 2.
            for (qint32 id : ids) {
                const TemplateDigest d = digestOf(digest, id);
                const int mode = d.inSource ? templateMode(d.mode) : -1;
                if (mode >= 0 && d.tables.first().targetRows > 0 && d.tables.first().state != 0)
                    rowIds << id;
            }
        }
        QList<SideRows> source(tables), target(tables);
        if (!rowIds.isEmpty()) {
            const BatchResult batch =
                connection.execute(compareBatch(rowIds, m_source, m_target, digests));
            // With digests only the header table is read, giving two sets; otherwise there are two
            // per copied table.
            const int sets = digests ? 2 : 2 * tables;
            if (!batch.ok() || batch.resultSets.size() != sets) {
                result.error = m_cancel && m_cancel->isCancelled() ? compareCancelledText()
                               : batch.ok() ? QStringLiteral("服务器返回的结果不完整。")
                                            : batchFailureText(batch);
                return result;
            }
            // Set 2t holds the source's rows and 2t+1 the target's, matching the order
            // compareBatch writes them.
            for (int t = 0; t < sets / 2; ++t) {
                collect(batch.resultSets.at(2 * t), &source[t]);
                collect(batch.resultSets.at(2 * t + 1), &target[t]);
            }
        }
        // Three paths: all rows in hand; header rows read for a differing or undecided header; or
        // digests alone. source[0] and target[0] are the header table.
        for (const CopyItem &item : chunk) {
            if (!digests)
                result.templates << compareOne(item, source, target);
            else if (rowIds.contains(item.id))
                result.templates << compareDigested(item, digestOf(digest, item.id), &source[0],
                                                    &target[0]);
            else
                result.templates << compareDigested(item, digestOf(digest, item.id), nullptr,
                                                    nullptr);
        }
    }
    // A final report with done equal to total, also made when there were no items, as (0, 0).
    if (m_progress)
        m_progress(int(m_items.size()), int(m_items.size()));
    result.ok = true;
    return result;
}

// New, Overwrite and Same are always listed, even at 0; NotCopied and NotInSource appear only when
// some template has them.
QString compareCountsText(const CompareResult &result)
{
    QStringList parts{
        QStringLiteral("新增 %1 条").arg(result.count(CompareStatus::New)),
        QStringLiteral("覆盖 %1 条").arg(result.count(CompareStatus::Overwrite)),
        QStringLiteral("相同 %1 条（不再写入）").arg(result.count(CompareStatus::Same)),
    };
    if (const int n = result.count(CompareStatus::NotCopied))
        parts << QStringLiteral("不复制 %1 条").arg(n);
    if (const int n = result.count(CompareStatus::NotInSource))
        parts << QStringLiteral("源账套中没有 %1 条").arg(n);
    return parts.join(QStringLiteral("，"));
}

// One line per template in result order, with id, name and status. Overwrite lines add each
// differing table; the column list is passed to every table but shown only for VoucherTemplates.
QString compareDetailsText(const CompareResult &result)
{
    QStringList lines;
    for (const TemplateComparison &c : result.templates) {
        QString line = QStringLiteral("%1 %2：%3")
                           .arg(QString::number(c.id), c.name, compareStatusText(c.status));
        if (c.status == CompareStatus::Overwrite) {
            QStringList tables;
            for (const TableComparison &t : c.tables) {
                if (t.differs)
                    tables << tableDifferenceText(t, c.columns);
            }
            line += QStringLiteral("，不同：") + tables.join(QStringLiteral("，"));
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString compareCancelledText()
{
    return QStringLiteral("比较已取消。");
}

QString compareProgressText(int done, int total)
{
    return QStringLiteral("正在比较单据模版：%1/%2").arg(done).arg(total);
}

QString compareFailedText(const QString &error)
{
    return QStringLiteral("无法比较所选单据模版与目标账套，没有写入任何单据模版。\n原因：%1")
        .arg(error);
}

// NULL and empty text render differently. A byte array shows as 0x followed by lowercase hex, e.g.
// bytes 01 AB give 0x01ab.
QString compareValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    if (value.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("（空文本）") : text;
}
