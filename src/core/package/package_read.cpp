/*
 * Reads chosen templates' rows out of an account set into a TemplatePackage. readPackage opens one
 * connection and records the origin: server and database, the product version from that
 * connection, the installation version from a second connection to the system database, the UTC
 * export time and the tool version. It then reads the ids in chunks through readTemplateRows. That
 * function runs the batch packageRowsBatch builds, one select per table of templateTables() in
 * that order, so result set k belongs to table k. Rows are sorted into templates by their first
 * column, taken as the template id.
 */
#include "core/package/package_read.h"

#include "core/catalogue/version_gate.h"
#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "core/data/server_version.h"

#include <QHash>

namespace
{

// Decimal ids joined by commas for an IN list, e.g. {3, 17} gives "3,17".
QString idList(const QList<qint32> &ids)
{
    QStringList parts;
    for (qint32 id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

// The server's own version, for the record.
QString productVersion(Connection &connection)
{
    // A failed query gives an empty version rather than failing the read.
    const BatchResult r = connection.execute(productVersionQuery());
    return r.ok() ? r.resultSets.value(0).fields(0).toString() : QString();
}

// A connection of its own to kSystemDatabase, closed on return; a failed open or query gives an
// empty version, not an error.
QString installationVersion(const QString &server, const QString &password)
{
    Connection connection;
    if (!connection.open(LoginTarget{server, password, kSystemDatabase}))
        return QString();
    const BatchResult r = connection.execute(versionQuery());
    return r.ok() ? r.resultSets.value(0).fields(0).toString() : QString();
}

} // namespace

QString packageRowsBatch(const QString &database, const QList<qint32> &ids)
{
    // Long text comes whole: the connection raised the text size in its first batch.
    QStringList statements;
    for (const QString &table : templateTables())
        statements << QStringLiteral("select %1 from %2.dbo.%3 where VT_ID in (%4)")
                          .arg(copyColumns(table).join(QLatin1Char(',')), sqlDatabaseName(database),
                               table, idList(ids));
    // One batch, so one round trip returns one result set per table.
    return statements.join(QStringLiteral(";\n"));
}

int packageRowsResultCount()
{
    return int(templateTables().size());
}

bool readTemplateRows(Connection &connection, const QString &database, const QList<qint32> &ids,
                      QList<PackagedTemplate> *templates, QString *error)
{
    const BatchResult batch = connection.execute(packageRowsBatch(database, ids));
    // A batch that succeeded with a different number of result sets is reported as incomplete,
    // because result set k is matched to table k only by position.
    if (!batch.ok() || batch.resultSets.size() != packageRowsResultCount()) {
        *error = batch.ok() ? QStringLiteral("服务器返回的单据模版内容不完整。")
                            : batchFailureText(batch);
        return false;
    }
    // Maps an id to its index in *templates; a repeated id is skipped, so each id gets one
    // template.
    QHash<qint32, int> positions;
    for (qint32 id : ids) {
        if (positions.contains(id))
            continue;
        PackagedTemplate t;
        t.id = id;
        // Each template starts with one empty table per templateTables() entry, so tables[k] lines
        // up with result set k, and an id the server lacks ends with all tables empty.
        for (const QString &table : templateTables())
            t.tables << PackageTable{table, {}};
        positions.insert(id, int(templates->size()));
        templates->append(t);
    }
    for (int k = 0; k < packageRowsResultCount(); ++k) {
        for (const QVector<QVariant> &row : batch.resultSets.at(k).rows) {
            // Rows whose first column is not one of the requested ids are dropped.
            const auto it = positions.constFind(row.value(0).toInt());
            if (it != positions.cend())
                (*templates)[*it].tables[k].rows << QVariantList(row.begin(), row.end());
        }
    }
    return true;
}

PackageRead readPackage(const QString &server, const QString &password, const QString &database,
                        const QList<qint32> &ids, CancelToken *cancel)
{
    PackageRead result;
    Connection connection;
    if (!connection.open(LoginTarget{server, password, database})) {
        result.error = QStringLiteral("无法打开账套 %1：%2").arg(database, connection.lastError());
        return result;
    }
    PackageOrigin &origin = result.package.origin;
    origin.server = server;
    origin.database = database;
    origin.productVersion = productVersion(connection);
    // Not through `connection`: the installation version is read from the system database.
    origin.installationVersion = installationVersion(server, password);
    origin.exportedAt = QDateTime::currentDateTimeUtc();
    origin.toolVersion = QStringLiteral(VTCOPY_VERSION);

    // Chunks of kPackageChunk ids, e.g. 120 ids are read as 0–49, 50–99 and 100–119, three
    // batches. Cancel is checked before each chunk.
    for (qsizetype from = 0; from < ids.size(); from += kPackageChunk) {
        if (cancel && cancel->isCancelled()) {
            result.error = QStringLiteral("已取消。");
            return result;
        }
        const QList<qint32> chunk = ids.mid(from, kPackageChunk);
        QList<PackagedTemplate> read;
        // Attached only while the chunk's batch runs, so a cancel can reach that batch and cannot
        // reach the connection afterwards.
        if (cancel)
            cancel->attach(&connection);
        const bool ok = readTemplateRows(connection, database, chunk, &read, &result.error);
        if (cancel)
            cancel->attach(nullptr);
        if (!ok)
            return result;
        for (const PackagedTemplate &t : read) {
            // No row in the first table of templateTables() counts as not held, and it fails the
            // whole read.
            if (t.tables.first().rows.isEmpty()) {
                result.error =
                    QStringLiteral("账套 %1 中没有 ID 为 %2 的单据模版。").arg(database).arg(t.id);
                return result;
            }
            // An id repeated in `ids` is kept once, at its first position.
            if (!result.package.find(t.id))
                result.package.templates << t;
        }
    }
    result.ok = true;
    return result;
}
