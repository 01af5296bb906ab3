#include "core/backup/backup_run.h"

#include "core/backup/backup_statements.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"

#include <QMap>

namespace BackupRun
{
namespace
{

void addRow(TemplateImage &image, const QString &table, const QVariantList &row,
            const QByteArray &hash)
{
    for (TableImage &t : image.tables) {
        if (t.table == table) {
            t.rows << row;
            t.hashes << hash;
            return;
        }
    }
}

TemplateImage emptyImage(int chunks)
{
    TemplateImage image;
    image.chunks = chunks;
    for (const QString &table : templateTables())
        image.tables << TableImage{table, {}, {}};
    return image;
}

ReadResult readOnce(Connection &connection, const QString &source, const QString &target,
                    const QList<qint32> &ids, int chunks, qint64 *longest)
{
    ReadResult result;
    const bool withSource = !source.isEmpty();
    const ServerVersion &server = connection.version();
    // The session's procedures go ahead of the read that first needs them: no round trip of
    // their own, and after a new login (a reconnect) they are created again.
    QStringList statements;
    QStringList creating;
    for (const BackupSql::SessionProcedure &p :
         BackupSql::sessionProcedures(source, target, chunks, server)) {
        if (connection.hasSessionObject(p.name))
            continue;
        statements << p.create;
        creating << p.name;
    }
    statements << BackupSql::readBatch(source, target, ids, chunks, server);
    const BatchResult batch = connection.execute(statements.join(QStringLiteral(";\n")));
    if (batch.ok())
        for (const QString &name : std::as_const(creating))
            connection.addSessionObject(name);
    if (!batch.ok() || batch.resultSets.size() != BackupSql::readResultCount(withSource)) {
        result.error = batch.ok() ? QStringLiteral("服务器返回的单据模版内容不完整。")
                                  : batchFailureText(batch);
        return result;
    }
    for (qint32 id : ids) {
        ReadTemplate t;
        t.target = emptyImage(chunks);
        t.source = emptyImage(chunks);
        result.templates.insert(id, t);
    }
    int set = 0;
    if (withSource) {
        for (const QVector<QVariant> &row : batch.resultSets.at(set).rows) {
            auto it = result.templates.find(row.value(0).toInt());
            if (it == result.templates.end())
                continue;
            it->inSource = true;
            it->mode = row.value(1);
        }
        ++set;
    }
    // [VT_ID, fingerprint columns, longest, columns...]
    const QStringList tables = templateTables();
    for (const QString &table : tables) {
        const int width = BackupSql::fingerprintWidth(table, chunks, server);
        for (const QVector<QVariant> &row : batch.resultSets.at(set).rows) {
            auto it = result.templates.find(row.value(0).toInt());
            if (it == result.templates.end())
                continue;
            *longest = qMax(*longest, row.value(1 + width).toLongLong());
            addRow(it->target, table, QVariantList(row.begin() + 2 + width, row.end()),
                   BackupSql::fingerprint(
                       table, QVariantList(row.begin() + 1, row.begin() + 1 + width), server));
        }
        ++set;
    }
    if (withSource) {
        for (const QString &table : tables) {
            for (const QVector<QVariant> &row : batch.resultSets.at(set).rows) {
                auto it = result.templates.find(row.value(0).toInt());
                if (it == result.templates.end())
                    continue;
                const int width = BackupSql::fingerprintWidth(table, chunks, server);
                *longest = qMax(*longest, row.value(1 + width).toLongLong());
                addRow(it->source, table, {},
                       BackupSql::fingerprint(
                           table, QVariantList(row.begin() + 1, row.begin() + 1 + width), server));
            }
            ++set;
        }
    }
    result.ok = true;
    return result;
}

QMap<QByteArray, int> counted(const TableImage &table)
{
    QMap<QByteArray, int> counts;
    for (const QByteArray &h : table.hashes)
        ++counts[h];
    return counts;
}

} // namespace

ReadResult read(Connection &connection, const QString &source, const QString &target,
                const QList<qint32> &ids, int minimumChunks)
{
    int chunks = qMax(minimumChunks, BackupSql::kDefaultChunks);
    qint64 longest = 0;
    ReadResult result = readOnce(connection, source, target, ids, chunks, &longest);
    const ServerVersion &server = connection.version();
    if (result.ok && BackupSql::chunksFor(longest, server) > chunks) {
        // A long value passes the pieces the fingerprints covered: read again with enough.
        chunks = BackupSql::chunksFor(longest, server);
        if (chunks > BackupSql::maxChunks(server)) {
            result.ok = false;
            result.error =
                QStringLiteral("单据模版的备注或打印设置超过 %1 字节，本工具无法为其做备份。")
                    .arg(BackupSql::maxLongBytes(server));
            return result;
        }
        longest = 0;
        result = readOnce(connection, source, target, ids, chunks, &longest);
    }
    return result;
}

TemplateImage only(const TemplateImage &image, const QStringList &tables)
{
    TemplateImage narrowed;
    narrowed.chunks = image.chunks;
    for (const QString &table : tables)
        for (const TableImage &t : image.tables)
            if (t.table == table)
                narrowed.tables << t;
    return narrowed;
}

TemplateImage fingerprints(const TemplateImage &image)
{
    TemplateImage copy = image;
    for (TableImage &t : copy.tables)
        t.rows.clear();
    return copy;
}

QStringList tablesOf(const TemplateImage &image)
{
    QStringList tables;
    for (const TableImage &t : image.tables)
        tables << t.table;
    return tables;
}

bool sameRows(const TemplateImage &a, const TemplateImage &b)
{
    if (tablesOf(a) != tablesOf(b))
        return false;
    for (qsizetype i = 0; i < a.tables.size(); ++i)
        if (counted(a.tables.at(i)) != counted(b.tables.at(i)))
            return false;
    return true;
}

QString sessionSettings(int lockTimeoutSeconds)
{
    const qint64 ms = lockTimeoutSeconds < 0 ? -1 : qint64(lockTimeoutSeconds) * 1000;
    return QStringLiteral("SET XACT_ABORT ON;\nSET LOCK_TIMEOUT %1").arg(ms);
}

WriteResult write(Connection &connection, const QList<Transaction> &transactions,
                  CancelToken *cancel)
{
    WriteResult result;
    if (transactions.isEmpty())
        return result;
    QStringList parts;
    for (const Transaction &t : transactions)
        parts << t.sql;
    if (cancel)
        cancel->attach(&connection);
    const BatchResult batch = connection.execute(parts.join(QStringLiteral(";\n")));
    if (cancel)
        cancel->attach(nullptr);
    QSet<int> markers;
    for (const RecordSet &set : batch.resultSets) {
        if (set.rows.size() == 1 && set.rows.first().size() == 2 &&
            !set.rows.first().at(1).isNull() && set.rows.first().at(1).toInt() == 0)
            markers.insert(set.rows.first().at(0).toInt());
    }
    for (const Transaction &t : transactions) {
        if (!markers.contains(t.position)) {
            result.failedPosition = t.position;
            break;
        }
        result.confirmed << t.position;
    }
    if (result.failedPosition < 0)
        return result;
    result.error = batch.ok() ? commitNotConfirmedText() : batchFailureText(batch);
    // An error that ended the batch without ending its transaction leaves it open.
    const BatchResult rollback =
        connection.execute(QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
    result.connectionLost = !rollback.ok();
    return result;
}

QSet<int> committedAfterLoss(const LoginTarget &login, const QString &target,
                             const QHash<int, QPair<qint32, TemplateImage>> &pending)
{
    QSet<int> committed;
    if (pending.isEmpty())
        return committed;
    Connection connection;
    if (!connection.open(login))
        return committed;
    QList<qint32> ids;
    int chunks = 0;
    for (const auto &p : pending) {
        ids << p.first;
        chunks = qMax(chunks, p.second.chunks);
    }
    const ReadResult now = read(connection, QString(), target, ids, chunks);
    if (!now.ok)
        return committed;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const TemplateImage &wrote = it.value().second;
        const TemplateImage held =
            only(now.templates.value(it.value().first).target, tablesOf(wrote));
        if (sameRows(held, wrote))
            committed.insert(it.key());
    }
    return committed;
}

qint64 backupBound(qint64 valueBytes, qint64 rows, qint64 templates)
{
    // A value as QDataStream keeps it: type, null flag, length and, for text read from a
    // varchar column, two bytes a character; a row's fingerprint; an entry row.
    constexpr qint64 kPerRow = 512, kPerTemplate = 512;
    // The write-ahead log grows to about a thousand pages before it is folded back.
    constexpr qint64 kHeadRoom = 4 * 1024 * 1024;
    return 2 * valueBytes + kPerRow * rows + kPerTemplate * templates + kHeadRoom;
}

qint64 readBackupBound(Connection &connection, const QString &target, const QList<qint32> &ids,
                       QString *error)
{
    if (ids.isEmpty())
        return backupBound(0, 0, 0);
    const QString sql = BackupSql::sizeBatch(target, ids);
    const BatchResult batch = connection.execute(sql);
    if (!batch.ok()) {
        *error = batch.error;
        return -1;
    }
    qint64 rows = 0, bytes = 0;
    for (const RecordSet &set : batch.resultSets) {
        for (const QVector<QVariant> &row : set.rows) {
            rows += row.value(0).toLongLong();
            bytes += row.value(1).toLongLong();
        }
    }
    return backupBound(bytes, rows, ids.size());
}

QString commitNotConfirmedText()
{
    return QStringLiteral("服务器没有确认提交该单据模版。");
}

QString notInSourceText()
{
    return QStringLiteral("源账套中已没有该单据模版。");
}

} // namespace BackupRun
