#include "core/backup/backup_run.h"

#include "core/backup/backup_statements.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"

#include <QMap>

#include <algorithm>
#include <optional>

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

// What transaction `t` read back before its commit, from the result sets it returned before
// its marker: per table [VT_ID, fingerprint columns, longest long value].
std::optional<TemplateImage> readBack(const Transaction &t, const QList<RecordSet> &sets,
                                      const ServerVersion &server)
{
    if (sets.size() != t.tables.size())
        return std::nullopt;
    TemplateImage image;
    image.chunks = t.chunks;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        TableImage table{t.tables.at(i), {}, {}};
        const int width = BackupSql::fingerprintWidth(table.table, t.chunks, server);
        for (const QVector<QVariant> &row : sets.at(i).rows) {
            // A value longer than the pieces read would give a fingerprint of its start only.
            if (row.size() != width + 2 || row.value(0).toInt() != t.id ||
                BackupSql::chunksFor(row.value(1 + width).toLongLong(), server) > t.chunks)
                return std::nullopt;
            table.hashes << BackupSql::fingerprint(
                table.table, QVariantList(row.begin() + 1, row.begin() + 1 + width), server);
        }
        image.tables << table;
    }
    return image;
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
            result.error = tooLongText(server);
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
    // A marker [position, 0] ends each committed transaction's results; the sets before it
    // are what that transaction read back.
    QHash<int, QList<RecordSet>> readBackOf;
    QList<RecordSet> since;
    for (const RecordSet &set : batch.resultSets) {
        if (set.rows.size() == 1 && set.rows.first().size() == 2 &&
            !set.rows.first().at(1).isNull() && set.rows.first().at(1).toInt() == 0) {
            readBackOf.insert(set.rows.first().at(0).toInt(), since);
            since.clear();
        } else {
            since << set;
        }
    }
    const ServerVersion &server = connection.version();
    for (const Transaction &t : transactions) {
        if (!readBackOf.contains(t.position)) {
            result.failedPosition = t.position;
            break;
        }
        result.confirmed << t.position;
        if (const auto image = readBack(t, readBackOf.value(t.position), server))
            result.written.insert(t.position, *image);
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

// Each transaction first checked, under locks held to its end, that the target held `before`,
// and a rollback gives `before` back exactly. So a target that no longer holds `before` was
// written by that transaction's commit, whatever the writes made of the values (the source
// may have changed after the read, the target's columns may differ from the source's): the
// target need not hold `expected`. It holds `expected` when the commit wrote what was meant,
// `before` included when the two are the same. The one doubt, another user changing the
// template between the rollback and this read, is left to undo's check, which then finds the
// template neither as written nor as before and asks.
QSet<int> committedAfterLoss(const LoginTarget &login, const QString &target,
                             const QHash<int, Unconfirmed> &pending)
{
    QSet<int> committed;
    if (pending.isEmpty())
        return committed;
    Connection connection;
    if (!connection.open(login))
        return committed;
    QList<qint32> ids;
    int chunks = 0;
    for (const Unconfirmed &u : pending) {
        ids << u.id;
        chunks = std::max({chunks, u.before.chunks, u.expected.chunks});
    }
    const ReadResult now = read(connection, QString(), target, ids, chunks);
    if (!now.ok)
        return committed;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const Unconfirmed &u = it.value();
        const TemplateImage held = only(now.templates.value(u.id).target, tablesOf(u.before));
        if (sameRows(held, u.expected) || !sameRows(held, u.before))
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

QString tooLongText(const ServerVersion &server)
{
    return QStringLiteral("单据模版的备注或打印设置超过 %1 字节，本工具无法为其做备份。")
        .arg(BackupSql::maxLongBytes(server));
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
