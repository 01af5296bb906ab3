#include "core/backup/backup_store.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

namespace
{

// Passed to each connection as QSQLITE_BUSY_TIMEOUT, so a statement waits up to ten seconds for a
// lock held by another connection before it fails with a busy error.
constexpr int kBusyTimeoutMs = 10000;

// Format 1: the image as QDataStream writes it. Format 2: a 4-byte tag, the SHA-1 of the
// compressed bytes (so a damaged image is found before it is unpacked) and qCompress of format 1.
const QByteArray kCompressedTag("\0\0\0\2", 4);
// Byte length of a SHA-1 digest. In format 2 the compressed payload therefore starts at byte 24:
// the 4-byte tag plus these 20 bytes.
constexpr int kHashSize = 20;

// Writes the format 1 layout: version 1, chunk count and table count, then for each table its
// name, row count, rows and hashes. fromPlain reads the same fields in the same order, so a change
// here must be matched there. The stream version is pinned so the bytes stay readable whatever Qt
// version later reads them.
QByteArray plainImage(const TemplateImage &image)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint32(1) << qint32(image.chunks) << qint32(image.tables.size());
    for (const TableImage &t : image.tables) {
        out << t.table << qint32(t.rows.size());
        // QDataStream keeps each value's type and its NULL.
        for (const QVariantList &row : t.rows)
            out << row;
        out << t.hashes;
    }
    return bytes;
}

// Layout is tag (4 bytes), SHA-1 of the packed bytes (20), packed bytes. The hash covers the
// compressed form, so plainBytes can reject a damaged blob without calling qUncompress on it.
QByteArray compressed(const QByteArray &plain)
{
    const QByteArray packed = qCompress(plain);
    return kCompressedTag + QCryptographicHash::hash(packed, QCryptographicHash::Sha1) + packed;
}

// Every image written from now on goes out in format 2; only stores that have not been upgraded
// still hold format 1 bytes.
QByteArray serialise(const TemplateImage &image)
{
    return compressed(plainImage(image));
}

// Returns nullopt unless the version field is 1, the stream reports no error and every byte has
// been consumed. The loops also stop on a stream error, so a damaged count cannot make them run on
// past the data.
std::optional<TemplateImage> fromPlain(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    qint32 version = 0, chunks = 0, tables = 0;
    in >> version >> chunks >> tables;
    if (version != 1)
        return std::nullopt;
    TemplateImage image;
    image.chunks = chunks;
    for (qint32 i = 0; i < tables && in.status() == QDataStream::Ok; ++i) {
        TableImage t;
        qint32 rows = 0;
        in >> t.table >> rows;
        for (qint32 r = 0; r < rows && in.status() == QDataStream::Ok; ++r) {
            QVariantList row;
            in >> row;
            t.rows << row;
        }
        in >> t.hashes;
        image.tables << t;
    }
    // Leftover bytes after the last table are treated as damage, the same as a short read.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return image;
}

// The plain bytes of a stored image of either format; null when damaged.
QByteArray plainBytes(const QByteArray &stored)
{
    // Bytes without the tag are taken as format 1 and returned unchanged; whether they parse is
    // left to fromPlain.
    if (!stored.startsWith(kCompressedTag))
        return stored;
    // A tagged blob of 24 bytes or fewer has no payload at all, so it counts as damaged.
    if (stored.size() <= kCompressedTag.size() + kHashSize)
        return QByteArray();
    const QByteArray packed = stored.mid(kCompressedTag.size() + kHashSize);
    if (QCryptographicHash::hash(packed, QCryptographicHash::Sha1) !=
        stored.mid(kCompressedTag.size(), kHashSize))
        return QByteArray();
    // If the payload does not unpack, the result is empty, and deserialise treats empty as damage.
    return qUncompress(packed);
}

std::optional<TemplateImage> deserialise(const QByteArray &bytes)
{
    // A NULL column reaches here as a null byte array: nothing was stored, so there is nothing to
    // read.
    if (bytes.isNull())
        return std::nullopt;
    const QByteArray plain = plainBytes(bytes);
    if (plain.isEmpty())
        return std::nullopt;
    return fromPlain(plain);
}

// Produces the text kept in rows_before, for example "A=1;B=3" for tables A and B with 1 and 3
// rows. parseRowCounts reads it back.
QString rowCounts(const TemplateImage &image)
{
    QStringList parts;
    for (const TableImage &t : image.tables)
        parts << QStringLiteral("%1=%2").arg(t.table).arg(t.rows.size());
    return parts.join(QLatin1Char(';'));
}

// Parts with no '=', or with '=' as the first character, are skipped, and a count that is not a
// number becomes 0. When a table name repeats, the later count replaces the earlier one.
QMap<QString, int> parseRowCounts(const QString &text)
{
    QMap<QString, int> counts;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = int(part.indexOf(QLatin1Char('=')));
        if (eq > 0)
            counts.insert(part.left(eq), part.mid(eq + 1).toInt());
    }
    return counts;
}

// Times are stored as UTC ISO text with milliseconds. An invalid time becomes a null string, which
// binds as SQL NULL.
QString isoTime(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// A NULL column gives an invalid QDateTime, which callers take to mean "not set" (for example, a
// run not yet finished). Parsed times are marked UTC, the zone isoTime wrote them in.
QDateTime fromIso(const QVariant &value)
{
    if (value.isNull())
        return {};
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Column indexes follow kRunColumns, so any query passed here must select exactly those columns in
// that order. A NULL undo_of reads as 0, meaning the run is not an undo.
RunRecord runFrom(const QSqlQuery &q)
{
    RunRecord r;
    r.id = q.value(0).toLongLong();
    r.started = fromIso(q.value(1));
    r.finished = fromIso(q.value(2));
    r.server = q.value(3).toString();
    r.source = q.value(4).toString();
    r.target = q.value(5).toString();
    r.origin = q.value(6).toString();
    r.kind = q.value(7).toString();
    r.undoOf = q.value(8).toLongLong();
    r.status = q.value(9).toString();
    r.error = q.value(10).toString();
    r.entryCount = q.value(11).toInt();
    r.writtenCount = q.value(12).toInt();
    return r;
}

// Shared by runs(), run() and recover's read and insert, so every column list agrees with
// runFrom's indexes.
const char *const kRunColumns = "id, started, finished, server, source, target, origin, kind, "
                                "undo_of, status, error, entry_count, written_count";

// The mode is kept as a QDataStream-encoded QVariant, so its type comes back with it. A NULL
// column gives an invalid QVariant, and modeToBlob writes the reverse.
QVariant modeFromBlob(const QVariant &blob)
{
    if (blob.isNull())
        return {};
    QDataStream in(blob.toByteArray());
    in.setVersion(QDataStream::Qt_6_0);
    QVariant v;
    in >> v;
    return v;
}

QByteArray modeToBlob(const QVariant &mode)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << mode;
    return bytes;
}

} // namespace

// The first table named VoucherTemplates decides the result: true only when that table has at
// least one row. This is the value stored as existed_before.
bool TemplateImage::existed() const
{
    for (const TableImage &t : tables)
        if (t.table == QLatin1String("VoucherTemplates"))
            return !t.rows.isEmpty();
    return false;
}

QString BackupStore::fileName()
{
    return QStringLiteral("backups.sqlite");
}

// A non-empty VTCOPY_DATA_DIR takes precedence over everything else. Otherwise the result is the
// standard app-data location, with a trailing "/X" (X being the current application name) replaced
// by "/vtcopy".
QString BackupStore::defaultDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("VTCOPY_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The window and the command line share one store: the data folder of the application
    // named "vtcopy", whatever the running program is called.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty() && name != QLatin1String("vtcopy") &&
        folder.endsWith(QLatin1Char('/') + name))
        folder = folder.left(folder.size() - name.size()) + QStringLiteral("vtcopy");
    return folder;
}

namespace
{

QString newConnectionName()
{
    // Each store gets its own connection name, because QSqlDatabase keeps connections by name. The
    // atomic counter keeps names distinct across threads.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("vtcopy-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Closes and forgets a connection once no handle to it is left.
void dropConnection(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The handle lives only inside this block, so it is released before removeDatabase, which
        // expects no handle to the connection to remain.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

std::mutex &probeMutex()
{
    // Guards the probe below, since setFreeSpaceProbe may replace it while another thread's
    // freeSpace is calling it.
    static std::mutex mutex;
    return mutex;
}

std::function<qint64(const QString &)> &freeSpaceProbe()
{
    // A process-wide hook; when set, freeSpace returns its result instead of asking the disk.
    static std::function<qint64(const QString &)> probe;
    return probe;
}

// Rewrites every pre-image of a format 1 store compressed, in one transaction.
QString upgradeFrom1(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // BEGIN IMMEDIATE takes the write lock before the scan, so no other writer can change entries
    // between reading the rowids and rewriting them. The version bump below commits in the same
    // transaction.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return q.lastError().text();
    QString failure;
    // All rowids are collected and the scan finished first, so the updates below never run while a
    // SELECT on the same table is still stepping.
    QList<qint64> rows;
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT rowid FROM entries WHERE before_image IS NOT NULL OR "
                               "expected_image IS NOT NULL")))
        failure = q.lastError().text();
    while (failure.isEmpty() && q.next())
        rows << q.value(0).toLongLong();
    // next() returning false with an error set means the scan stopped on a read error, not at the
    // end of the table.
    if (failure.isEmpty() && q.lastError().isValid())
        failure = q.lastError().text();
    q.finish();
    QSqlQuery read(db), write(db);
    read.prepare(
        QStringLiteral("SELECT before_image, expected_image FROM entries WHERE rowid = ?"));
    write.prepare(
        QStringLiteral("UPDATE entries SET before_image = ?, expected_image = ? WHERE rowid = ?"));
    for (qint64 row : std::as_const(rows)) {
        if (!failure.isEmpty())
            break;
        // Each row is fetched on its own by rowid, and read is finished before write runs.
        read.addBindValue(row);
        if (!read.exec() || !read.next()) {
            failure = read.lastError().text();
            break;
        }
        // Both columns are copied out before finish(), which releases the result they came from.
        QVariantList images{read.value(0), read.value(1)};
        read.finish();
        for (QVariant &image : images) {
            // An image that does not read back stays as it is: --check names it.
            if (!image.isNull() && fromPlain(image.toByteArray()))
                image = compressed(image.toByteArray());
        }
        write.addBindValue(images.at(0));
        write.addBindValue(images.at(1));
        write.addBindValue(row);
        if (!write.exec())
            failure = write.lastError().text();
    }
    // user_version becomes 2 only inside the transaction that rewrote the images, so a store never
    // reports format 2 while still holding format 1 images.
    if (failure.isEmpty() && !q.exec(QStringLiteral("PRAGMA user_version = 2")))
        failure = q.lastError().text();
    if (failure.isEmpty() && !q.exec(QStringLiteral("COMMIT")))
        failure = q.lastError().text();
    // On any failure everything rolls back and the version stays 1, so the next open for writing
    // tries the upgrade again.
    if (!failure.isEmpty()) {
        q.exec(QStringLiteral("ROLLBACK"));
        return failure;
    }
    // The file gives back what the old images took, and shrinks after prunes from now on.
    // Either may fail for want of room; the store is upgraded all the same.
    q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
    // On a file that already has tables, a new auto_vacuum setting only takes hold when VACUUM
    // rebuilds the file, so the two run together. Their results are ignored.
    q.exec(QStringLiteral("VACUUM"));
    return QString();
}

} // namespace

// Nothing is opened here. The directory (the default one when the argument is empty) and the
// connection name stay fixed for the store's life.
BackupStore::BackupStore(QString directory)
    : m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory)),
      m_connection(newConnectionName())
{
}

// Closes and removes this store's connection. Any QSqlDatabase handle to it held elsewhere should
// be gone by now.
BackupStore::~BackupStore()
{
    dropConnection(m_connection);
}

QString BackupStore::path() const
{
    return QDir(m_directory).filePath(fileName());
}

// Checks the name first, so a store that was never opened, or whose open failed, is reported
// closed without looking up a connection that does not exist.
bool BackupStore::isOpen() const
{
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

// Counts the main file and the write-ahead log. prune takes this figure before and after a
// checkpoint to measure what it freed.
qint64 BackupStore::sizeOnDisk() const
{
    qint64 bytes = 0;
    // The shared-memory index (-shm) is not counted: it is a few pages, gone on close.
    for (const char *suffix : {"", "-wal"}) {
        const QFileInfo file(path() + QLatin1String(suffix));
        if (file.exists())
            bytes += file.size();
    }
    return bytes;
}

// Returns -1 when the disk cannot be queried; roomFor treats a negative value as unknown and lets
// the copy go ahead. A set probe is called while the lock is held.
qint64 BackupStore::freeSpace() const
{
    {
        std::lock_guard<std::mutex> lock(probeMutex());
        if (freeSpaceProbe())
            return freeSpaceProbe()(m_directory);
    }
    const QStorageInfo disk(m_directory);
    return disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
}

void BackupStore::setFreeSpaceProbe(std::function<qint64(const QString &)> probe)
{
    std::lock_guard<std::mutex> lock(probeMutex());
    freeSpaceProbe() = std::move(probe);
}

// m_reason keeps the bare cause; m_error wraps it in the message shown when a copy cannot run.
void BackupStore::setFailure(const QString &reason) const
{
    m_reason = reason;
    m_error = storeUnavailableText(reason);
}

// A store that is already open is kept as it is, whatever access is asked for now: one opened for
// reading stays query_only.
bool BackupStore::open(Access access)
{
    if (isOpen())
        return true;
    QString reason;
    // Checks run in order, cheapest first. A read of a file that does not exist yet is turned into
    // a write, so the first use creates the schema instead of failing on a missing table.
    if (m_directory.isEmpty())
        reason = QStringLiteral("找不到存放备份的文件夹。");
    else if (!QDir().mkpath(m_directory))
        reason = QStringLiteral("无法创建文件夹 %1。").arg(QDir::toNativeSeparators(m_directory));
    else if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        reason = QStringLiteral("缺少 SQLite 数据库驱动（QSQLITE）。");
    else
        reason = prepare(access == Access::Read && QFileInfo::exists(path()) ? Access::Read
                                                                             : Access::Write);
    if (!reason.isEmpty()) {
        // Every handle to the connection is gone by now: it is removed without a warning.
        dropConnection(m_connection);
        setFailure(reason);
        return false;
    }
    // A successful open clears the failure texts left by an earlier attempt.
    m_reason.clear();
    m_error.clear();
    return true;
}

QString BackupStore::prepare(Access access)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open())
        return db.lastError().text();
    QSqlQuery q(db);
    // The read path sets query_only first, so nothing it runs can write. Counting the runs proves
    // that the schema is present and that the file reads.
    if (access == Access::Read) {
        // Images of either format read back; the upgrade waits for the next write.
        if (!q.exec(QStringLiteral("PRAGMA query_only = 1")) ||
            !q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return q.lastError().text();
        const int version = q.value(0).toInt();
        q.finish();
        // A store written in a newer format is refused here, and again on the write path.
        if (version > kSchemaVersion)
            return QStringLiteral("备份文件来自更新版本的本工具（格式 %1）。").arg(version);
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM runs")))
            return q.lastError().text();
        return QString();
    }
    // A write right away: a read-only file or folder, or a full disk, shows here and not
    // in the middle of a copy.
    const QStringList setup{
        // Takes effect on a new file only: pages freed by a prune go back to the disk.
        QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"),
        QStringLiteral("PRAGMA journal_mode=WAL"),
        QStringLiteral("PRAGMA synchronous=FULL"),
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "started TEXT NOT NULL, finished TEXT, server TEXT, source TEXT, "
                       "target TEXT, origin TEXT, kind TEXT, undo_of INTEGER, status TEXT, "
                       "error TEXT, entry_count INTEGER, written_count INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS entries (run_id INTEGER NOT NULL "
                       "REFERENCES runs(id), position INTEGER NOT NULL, vt_id INTEGER, "
                       "name TEXT, state TEXT, mode BLOB, error TEXT, chunks INTEGER, "
                       "existed_before INTEGER, rows_before TEXT, before_image BLOB, "
                       "expected_image BLOB, PRIMARY KEY (run_id, position))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS store_check (n INTEGER)"),
        QStringLiteral("DELETE FROM store_check"),
        QStringLiteral("INSERT INTO store_check VALUES (1)"),
        QStringLiteral("COMMIT"),
    };
    // Statements run in list order. Once BEGIN IMMEDIATE has run, a failure rolls back, so a
    // half-made schema does not stay behind. The store_check delete and insert are the write that
    // proves the file and folder accept writes.
    for (const QString &statement : setup) {
        if (!q.exec(statement)) {
            const QString reason = q.lastError().text();
            q.exec(QStringLiteral("ROLLBACK"));
            return reason;
        }
    }
    // The version is read after the setup commit. On a brand-new file it reads 0.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return q.lastError().text();
    const int version = q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion)
        return QStringLiteral("备份文件来自更新版本的本工具（格式 %1）。").arg(version);
    if (version == 1)
        return upgradeFrom1(db);
    // A new file, at version 0, is stamped here with kSchemaVersion, so it is never taken for
    // format 1. upgradeFrom1 writes version 2 itself.
    if (version < kSchemaVersion &&
        !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
        return q.lastError().text();
    return QString();
}

// Newest run first. On any failure, including a read error partway through the scan, the list is
// empty, *ok is false and the reason is recorded.
QList<RunRecord> BackupStore::runs(bool *ok) const
{
    QList<RunRecord> list;
    auto failed = [&](const QString &reason) {
        setFailure(reason);
        if (ok)
            *ok = false;
        return QList<RunRecord>();
    };
    if (ok)
        *ok = true;
    if (!isOpen())
        return failed(QStringLiteral("备份文件没有打开。"));
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM runs ORDER BY id DESC").arg(kRunColumns)))
        return failed(q.lastError().text());
    while (q.next())
        list << runFrom(q);
    // A damaged page ends the scan early: not the whole list, not a short one.
    if (q.lastError().isValid())
        return failed(q.lastError().text());
    return list;
}

// Gives nullopt when the store is closed, the query fails or no run has this id; none of these
// records a failure reason.
std::optional<RunRecord> BackupStore::run(qint64 id) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(kRunColumns));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return runFrom(q);
}

// *ok becomes true only after the whole scan has succeeded. A closed store returns an empty list
// without recording a reason.
QList<EntryRecord> BackupStore::entries(qint64 runId, bool *ok) const
{
    QList<EntryRecord> list;
    if (ok)
        *ok = false;
    if (!isOpen())
        return list;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // hasBackup is worked out in SQL as before_image IS NOT NULL, so listing entries never loads
    // the image blobs.
    q.prepare(QStringLiteral("SELECT position, vt_id, name, state, mode, error, "
                             "before_image IS NOT NULL, existed_before, rows_before "
                             "FROM entries WHERE run_id = ? ORDER BY position"));
    q.addBindValue(runId);
    if (!q.exec()) {
        setFailure(q.lastError().text());
        return list;
    }
    while (q.next()) {
        EntryRecord e;
        e.runId = runId;
        e.position = q.value(0).toInt();
        e.id = q.value(1).toInt();
        e.name = q.value(2).toString();
        e.state = q.value(3).toString();
        e.mode = modeFromBlob(q.value(4));
        e.error = q.value(5).toString();
        e.hasBackup = q.value(6).toBool();
        e.existedBefore = q.value(7).toBool();
        e.rowsBefore = parseRowCounts(q.value(8).toString());
        list << e;
    }
    // A damaged page ends the scan early: not the run's whole list.
    if (q.lastError().isValid()) {
        setFailure(q.lastError().text());
        return QList<EntryRecord>();
    }
    if (ok)
        *ok = true;
    return list;
}

// Gives nullopt when there is no row, the image is NULL, or the image fails its hash or parse;
// callers cannot tell these cases apart.
std::optional<TemplateImage> BackupStore::backup(qint64 runId, int position) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT before_image FROM entries WHERE run_id = ? AND position = ?"));
    q.addBindValue(runId);
    q.addBindValue(position);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return deserialise(q.value(0).toByteArray());
}

// Returns what the run meant to write, or what it read back once setWritten stored that read-back.
std::optional<TemplateImage> BackupStore::written(qint64 runId, int position) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(
        QStringLiteral("SELECT expected_image FROM entries WHERE run_id = ? AND position = ?"));
    q.addBindValue(runId);
    q.addBindValue(position);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return deserialise(q.value(0).toByteArray());
}

// Returns the new run's id, or 0 on failure; AUTOINCREMENT ids start at 1. The run row and all its
// entry rows commit together. entry_count is what recover later uses to rebuild entries that were
// lost.
qint64 BackupStore::beginRun(const RunRecord &run, const QList<EntryRecord> &entries)
{
    if (!isOpen()) {
        setFailure(QStringLiteral("备份文件没有打开。"));
        return 0;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        setFailure(db.lastError().text());
        return 0;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO runs (started, server, source, target, origin, kind, "
                             "undo_of, status, entry_count, written_count) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, 'running', ?, 0)"));
    q.addBindValue(isoTime(run.started.isValid() ? run.started : QDateTime::currentDateTimeUtc()));
    q.addBindValue(run.server);
    q.addBindValue(run.source);
    q.addBindValue(run.target);
    q.addBindValue(run.origin);
    q.addBindValue(run.kind.isEmpty() ? QStringLiteral("copy") : run.kind);
    // An undoOf of 0 is stored as NULL, and runFrom reads NULL back as 0.
    q.addBindValue(run.undoOf ? QVariant(run.undoOf) : QVariant());
    q.addBindValue(int(entries.size()));
    bool ok = q.exec();
    QString failure = ok ? QString() : q.lastError().text();
    // lastInsertId gives the AUTOINCREMENT id that the entry rows then refer to.
    const qint64 id = ok ? q.lastInsertId().toLongLong() : 0;
    if (ok) {
        QSqlQuery e(db);
        e.prepare(QStringLiteral("INSERT INTO entries (run_id, position, vt_id, name, state, mode) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"));
        for (const EntryRecord &entry : entries) {
            e.addBindValue(id);
            e.addBindValue(entry.position);
            e.addBindValue(entry.id);
            e.addBindValue(entry.name);
            e.addBindValue(entry.state.isEmpty() ? QStringLiteral("queued") : entry.state);
            e.addBindValue(entry.mode.isValid() ? QVariant(modeToBlob(entry.mode)) : QVariant());
            if (!(ok = e.exec())) {
                failure = e.lastError().text();
                break;
            }
        }
    }
    // When every statement succeeded but the commit failed, the database error is reported;
    // otherwise the failing statement's error. Both cases roll back.
    if (!ok || !db.commit()) {
        setFailure(ok ? db.lastError().text() : failure);
        db.rollback();
        return 0;
    }
    return id;
}

// Each backup must update exactly one existing entry, so beginRun must already have made a row for
// that position. A zero count, like an error, rolls back the whole batch. Entries that are saved
// become 'pending'.
bool BackupStore::saveBackups(qint64 runId, const QList<Backup> &backups)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!isOpen() || !db.transaction()) {
        setFailure(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE entries SET state = 'pending', mode = ?, chunks = ?, "
                             "existed_before = ?, rows_before = ?, before_image = ?, "
                             "expected_image = ? WHERE run_id = ? AND position = ?"));
    for (const Backup &b : backups) {
        q.addBindValue(b.mode.isValid() ? QVariant(modeToBlob(b.mode)) : QVariant());
        q.addBindValue(b.before.chunks);
        // existed_before records whether the pre-image held any VoucherTemplates rows.
        q.addBindValue(b.before.existed() ? 1 : 0);
        q.addBindValue(rowCounts(b.before));
        q.addBindValue(serialise(b.before));
        q.addBindValue(serialise(b.expected));
        q.addBindValue(runId);
        q.addBindValue(b.position);
        if (!q.exec() || q.numRowsAffected() != 1) {
            setFailure(q.lastError().text());
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        setFailure(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

// bind must add every placeholder except the last, which always takes the position. All positions
// commit together or not at all. An empty list returns true without opening a transaction. A
// position that matches no row is not an error here.
bool BackupStore::updateEntries(const QString &sql, const QList<int> &positions,
                                const std::function<void(QSqlQuery &, int)> &bind)
{
    if (positions.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!isOpen() || !db.transaction()) {
        setFailure(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(sql);
    for (int position : positions) {
        bind(q, position);
        q.addBindValue(position);
        if (!q.exec()) {
            setFailure(q.lastError().text());
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        setFailure(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

bool BackupStore::setEntryStates(qint64 runId, const QList<int> &positions, const QString &state,
                                 const QString &error)
{
    // An empty error is stored as NULL. Binding order is state, error, run id, then the position
    // added by updateEntries.
    return updateEntries(
        QStringLiteral("UPDATE entries SET state = ?, error = ? WHERE run_id = ? AND position = ?"),
        positions, [&](QSqlQuery &q, int) {
            q.addBindValue(state);
            q.addBindValue(error.isEmpty() ? QVariant() : QVariant(error));
            q.addBindValue(runId);
        });
}

bool BackupStore::setWritten(qint64 runId, const QList<int> &positions,
                             const QHash<int, TemplateImage> &written)
{
    // Where the read-back came, it replaces what the run meant to write.
    return updateEntries(QStringLiteral("UPDATE entries SET state = 'written', error = NULL, "
                                        "expected_image = IFNULL(?, expected_image) "
                                        "WHERE run_id = ? AND position = ?"),
                         positions, [&](QSqlQuery &q, int position) {
                             // A position with no read-back binds NULL, and IFNULL keeps its
                             // stored expected image. For example, with positions {0, 1} and a
                             // read-back only for 1, entry 0 keeps its image and entry 1 takes the
                             // read-back; both become 'written' with their error cleared.
                             const auto it = written.constFind(position);
                             q.addBindValue(it == written.cend() ? QVariant()
                                                                 : QVariant(serialise(*it)));
                             q.addBindValue(runId);
                         });
}

// Stamps the current UTC time as finished. A closed store returns false without recording a
// reason. The number of rows changed is not checked, so an unknown id still returns true.
bool BackupStore::finishRun(qint64 runId, const QString &status, const QString &error,
                            int writtenCount)
{
    if (!isOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("UPDATE runs SET finished = ?, status = ?, error = ?, "
                             "written_count = ? WHERE id = ?"));
    q.addBindValue(isoTime(QDateTime::currentDateTimeUtc()));
    q.addBindValue(status);
    q.addBindValue(error.isEmpty() ? QVariant() : QVariant(error));
    q.addBindValue(writtenCount);
    q.addBindValue(runId);
    if (!q.exec()) {
        setFailure(q.lastError().text());
        return false;
    }
    return true;
}

// The message setFailure stores for a copy that was refused because the store could not be used.
QString storeUnavailableText(const QString &reason)
{
    return QStringLiteral("无法使用本机的备份记录，为保证被覆盖的单据模版可以恢复，本次复制未执行，"
                          "目标账套未作任何改动。\n原因：%1")
        .arg(reason);
}

QString storeUnavailableForUndoText(const QString &reason)
{
    return QStringLiteral("无法使用本机的备份记录，本次撤销未执行，目标账套未作任何改动。\n"
                          "原因：%1")
        .arg(reason);
}

// Shows the path with native separators and points the user to the check and recover commands.
QString storeUnreadableText(const QString &path, const QString &reason)
{
    return QStringLiteral("无法读取本机的备份记录 %1。\n原因：%2\n"
                          "可以检查备份库（vtcopy-cli history --check），确认后把仍能读出的记录"
                          "移到新的备份库（vtcopy-cli history --recover，或复制记录窗口中的"
                          "“恢复备份库”）。")
        .arg(QDir::toNativeSeparators(path), reason);
}

// Worked values: 3000 bytes gives "3 KB", 5242880 gives "5.00 MB", and 20 MiB gives "20.0 MB";
// from 1 GiB the unit is GB with two decimals.
QString byteSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(QString::number(bytes / 1024.0, 'f', 0));
    // Two decimals below 10 MB, where a copy's need and a disk's rest are told apart.
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(
            QString::number(bytes / 1048576.0, 'f', bytes < 10LL * 1024 * 1024 ? 2 : 1));
    return QStringLiteral("%1 GB").arg(QString::number(bytes / 1073741824.0, 'f', 2));
}

// Returns an empty string when the bytes fit or the free space is unknown. For example, needing
// 300 MB with 100 MB free returns the refusal text naming both sizes and the folder.
QString BackupStore::roomFor(qint64 bytes) const
{
    const qint64 free = freeSpace();
    if (free < 0 || bytes <= free)
        return QString();
    return QStringLiteral("本机备份库所在的磁盘空间不足：这次复制的备份最多需要约 %1，"
                          "而 %2 所在的磁盘只剩 %3。本次复制未执行，目标账套未作任何改动。\n"
                          "请腾出磁盘空间，或清理旧的复制记录（复制记录窗口中的“清理”，或 "
                          "vtcopy-cli history --prune）后再复制。")
        .arg(byteSizeText(bytes), QDir::toNativeSeparators(m_directory), byteSizeText(free));
}

// Walks runs newest to oldest and keeps: the first keepRuns runs, any run started on or after the
// cutoff, and any unfinished run started within the last day. For example, with keepRuns 2, all
// runs older than the cutoff, ids 5 to 1, and run 4 undoing run 2, the kept set is 5, 4 and 2, and
// the plan holds 1 and 3.
PrunePlan BackupStore::prunePlan(const RetentionPolicy &policy, const QDateTime &now) const
{
    PrunePlan plan;
    bool ok = false;
    const QList<RunRecord> all = runs(&ok); // newest first
    if (!ok) {
        plan.error = m_reason;
        return plan;
    }
    const QDateTime cutoff = now.addDays(-qint64(policy.keepDays));
    const QDateTime recent = now.addDays(-1);
    QSet<qint64> kept;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const RunRecord &r = all.at(i);
        const bool unfinished = !r.finished.isValid();
        if (i < policy.keepRuns || r.started >= cutoff || (unfinished && r.started >= recent) ||
            kept.contains(r.id))
            kept.insert(r.id);
        // An undo that stays keeps what it undid (and so on down the chain, as the list goes
        // to older runs).
        if (kept.contains(r.id) && r.undoOf)
            kept.insert(r.undoOf);
    }
    // The plan lists runs oldest first, so prunePlanText can take first() and last() as the
    // earliest and latest start.
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (!kept.contains(it->id))
            plan.runs << *it;
    if (plan.runs.isEmpty())
        return plan;
    QStringList ids;
    for (const RunRecord &r : std::as_const(plan.runs))
        ids << QString::number(r.id);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // COUNT(before_image) skips NULLs, so it counts only entries holding a pre-image. SUM over no
    // rows is NULL and reads as 0 bytes.
    if (!q.exec(QStringLiteral("SELECT COUNT(before_image), SUM(IFNULL(LENGTH(before_image), 0) + "
                               "IFNULL(LENGTH(expected_image), 0)) FROM entries "
                               "WHERE run_id IN (%1)")
                    .arg(ids.join(QLatin1Char(',')))) ||
        !q.next()) {
        // A plan whose sizes could not be read is emptied, so it cannot be pruned as if it were
        // complete.
        plan.error = q.lastError().text();
        plan.runs.clear();
        return plan;
    }
    plan.backups = q.value(0).toInt();
    plan.bytes = q.value(1).toLongLong();
    return plan;
}

bool BackupStore::prune(const PrunePlan &plan, qint64 *freed)
{
    if (freed)
        *freed = 0;
    if (plan.runs.isEmpty())
        return true;
    if (!isOpen()) {
        // Unlike setFailure, this stores the bare reason as the message too.
        m_reason = QStringLiteral("备份文件没有打开。");
        m_error = m_reason;
        return false;
    }
    // Measured with the log folded back, before and after: what the file gave up.
    QSqlQuery(QSqlDatabase::database(m_connection, false))
        .exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const qint64 before = sizeOnDisk();
    QStringList ids;
    for (const RunRecord &r : plan.runs)
        ids << QString::number(r.id);
    // The ids are formatted numbers joined by commas; the same list fills every IN clause below.
    const QString list = ids.join(QLatin1Char(','));
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery q(db);
        // The write lock is taken before the recheck, so no new undo can point at these runs
        // between the check and the deletes. If an undo that stays points into the plan, the prune
        // is refused, because that undo would lose its target.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            failure = q.lastError().text();
        // Another window may have undone one of them since the plan was made.
        if (failure.isEmpty() &&
            (!q.exec(QStringLiteral("SELECT COUNT(*) FROM runs WHERE undo_of IN (%1) AND id NOT "
                                    "IN (%1)")
                         .arg(list)) ||
             !q.next()))
            failure = q.lastError().text();
        else if (failure.isEmpty() && q.value(0).toInt() > 0)
            failure = QStringLiteral("复制记录在此期间有了变化，请重新清理。");
        q.finish();
        // Entries go before runs, since entries.run_id refers to runs(id). Both deletes share the
        // transaction.
        for (const char *table : {"entries WHERE run_id", "runs WHERE id"}) {
            if (failure.isEmpty() &&
                !q.exec(QStringLiteral("DELETE FROM %1 IN (%2)").arg(QLatin1String(table), list)))
                failure = q.lastError().text();
        }
        if (failure.isEmpty() && !q.exec(QStringLiteral("COMMIT")))
            failure = q.lastError().text();
        // A rollback leaves every run in place, which is what the failure message states.
        if (!failure.isEmpty()) {
            q.exec(QStringLiteral("ROLLBACK"));
        } else {
            // The freed pages go back to the disk; a store made before incremental vacuum
            // is rewritten whole once.
            const bool incremental =
                q.exec(QStringLiteral("PRAGMA auto_vacuum")) && q.next() && q.value(0).toInt() == 2;
            q.finish();
            if (incremental) {
                // Each step of the pragma gives back one page, and a query steps once.
                const qint64 pages = q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next()
                                         ? q.value(0).toLongLong()
                                         : 0;
                q.finish();
                // Runs once per free page counted above, stopping at the first failure. For
                // example, 120 free pages means 120 one-page calls.
                for (qint64 i = 0; i < pages; ++i)
                    if (!q.exec(QStringLiteral("PRAGMA incremental_vacuum(1)")))
                        break;
            } else {
                q.exec(QStringLiteral("VACUUM"));
            }
            q.finish();
            // Folding the log back and truncating it makes the sizeOnDisk taken afterwards show
            // what the prune freed.
            q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            q.finish();
        }
    }
    if (!failure.isEmpty()) {
        m_reason = failure;
        m_error = QStringLiteral("清理未完成，没有删除任何记录。\n原因：%1").arg(failure);
        return false;
    }
    // Clamped at 0, so growth of the files is never reported as negative freed space.
    if (freed)
        *freed = qMax<qint64>(0, before - sizeOnDisk());
    return true;
}

namespace
{

QString storePathIn(const QString &directory)
{
    return QDir(directory.isEmpty() ? BackupStore::defaultDirectory() : directory)
        .filePath(BackupStore::fileName());
}

// A connection of its own on a store file that may be damaged; nothing set up, nothing written.
class RawStore
{
  public:
    explicit RawStore(const QString &path) : m_name(newConnectionName())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.open())
            m_error = db.lastError().text();
        else
            QSqlQuery(db).exec(QStringLiteral("PRAGMA query_only = 1"));
    }
    ~RawStore() { dropConnection(m_name); }
    RawStore(const RawStore &) = delete;
    RawStore &operator=(const RawStore &) = delete;

    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // The first column of the first row, or an invalid variant on any failure.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(db());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }

  private:
    QString m_name;
    QString m_error;
};

// What a file's first 100 bytes say of it, as SQLite wrote them.
struct FileHeader {
    bool sqlite = false;
    quint32 pageSize = 0;
    quint32 pages = 0; // as the header counts them
    qint64 fileSize = 0;
    // The header promises pages times pageSize bytes. For example, 100 pages of 4096 bytes needs
    // 409600, so a 204800-byte file counts as truncated.
    bool truncated() const { return sqlite && qint64(pages) * pageSize > fileSize; }
};

FileHeader readHeader(const QString &path)
{
    FileHeader h;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return h;
    const QByteArray bytes = file.read(100);
    h.fileSize = file.size();
    // Anything shorter than 100 bytes, or without the 16-byte SQLite magic, is left as "not
    // SQLite", and truncated() is then false.
    if (bytes.size() < 100 || !bytes.startsWith(QByteArray("SQLite format 3\0", 16)))
        return h;
    const auto be = [&bytes](int at, int size) {
        quint32 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(bytes.at(at + i));
        return v;
    };
    // Page size is a big-endian 16-bit field at offset 16, where the value 1 stands for 65536,
    // which does not fit in 16 bits. The page count is a 32-bit field at offset 28.
    h.pageSize = be(16, 2) == 1 ? 65536 : be(16, 2);
    h.pages = be(28, 4);
    // A page size under 512 is not trusted, so a garbled header is never reported as truncated.
    h.sqlite = h.pageSize >= 512;
    return h;
}

// A truncated file still says in its header how many pages it had; SQLite then refuses even
// the pages that are there. A copy made for reading says how many are left.
void fitHeaderToFile(const QString &path)
{
    const FileHeader h = readHeader(path);
    if (!h.truncated())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    // For example, 204800 bytes at 4096 per page gives 50, written big-endian at offset 28.
    // recover calls this only on its scratch copy.
    const quint32 pages = quint32(h.fileSize / h.pageSize);
    const char count[4] = {char(pages >> 24), char(pages >> 16), char(pages >> 8), char(pages)};
    file.seek(28);
    file.write(count, 4);
}

// Reads the entry rows one at a time by rowid, so a damaged page costs only the rows on it;
// `read` gets each row read. Returns how many rows could not be read.
int forEachEntryRow(const RawStore &store, const QString &columns,
                    const std::function<void(const QSqlQuery &)> &read)
{
    // When the table's last page is damaged, MAX(rowid) fails and lastRow is -1. The scan then
    // goes on until 10000 rowids in a row have given nothing.
    QVariant last = store.value(QStringLiteral("SELECT MAX(rowid) FROM entries"));
    // Without the table's last page: on until a long stretch of nothing.
    constexpr qint64 kStretch = 10000;
    const qint64 lastRow = last.isValid() ? last.toLongLong() : -1;
    QSqlQuery q(store.db());
    q.prepare(QStringLiteral("SELECT %1 FROM entries WHERE rowid = ?").arg(columns));
    int unreadable = 0;
    qint64 sinceLastRead = 0; // rows missing or unreadable since the last row read
    int failedSinceLastRead = 0;
    // For example, with lastRow unknown and rows read up to 40, the loop stops after rowid 10040.
    // Failures inside that final stretch are taken back off the total below.
    for (qint64 row = 1; row <= lastRow || (lastRow < 0 && sinceLastRead < kStretch); ++row) {
        q.addBindValue(row);
        if (!q.exec() || !q.next()) {
            // A rowid with no row and no error is a gap, such as a deleted row, and is not counted
            // as unreadable; only errors are.
            if (q.lastError().isValid()) {
                ++unreadable;
                ++failedSinceLastRead;
            }
            ++sinceLastRead;
            continue;
        }
        sinceLastRead = 0;
        failedSinceLastRead = 0;
        read(q);
        // The statement is finished before it is bound again for the next rowid.
        q.finish();
    }
    // Without the last page the final stretch lies past the table's end, as far as is known.
    if (lastRow < 0)
        unreadable -= failedSinceLastRead;
    return unreadable;
}

const char *const kEntryColumns = "position, vt_id, name, state, mode, error, chunks, "
                                  "existed_before, rows_before, before_image, expected_image";

// "3–5、9"
QString rangesText(const QList<qint64> &sorted)
{
    // Expects ascending input. {3, 4, 5, 9} gives "3–5、9". A repeated value breaks a run: {3, 3,
    // 4} gives "3、3–4".
    QStringList parts;
    for (qsizetype i = 0; i < sorted.size();) {
        qsizetype j = i;
        while (j + 1 < sorted.size() && sorted.at(j + 1) == sorted.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(sorted.at(i))
                         : QStringLiteral("%1–%2").arg(sorted.at(i)).arg(sorted.at(j)));
        i = j + 1;
    }
    return parts.join(QStringLiteral("、"));
}

QString rangesText(const QList<int> &sorted)
{
    return rangesText(QList<qint64>(sorted.begin(), sorted.end()));
}

QString entryLabel(qint64 runId, const QVariant &vtId, int position)
{
    // The template id names the entry when it is known; otherwise the position is shown counted
    // from 1.
    return vtId.isNull()
               ? QStringLiteral("第 %1 次记录的第 %2 条").arg(runId).arg(position + 1)
               : QStringLiteral("第 %1 次记录中单据模版 %2").arg(runId).arg(vtId.toString());
}

} // namespace

StoreCheck BackupStore::check(const QString &directory)
{
    StoreCheck result;
    const QString path = storePathIn(directory);
    if (!QFileInfo::exists(path)) {
        result.opened = true; // nothing kept yet: nothing damaged
        return result;
    }
    const FileHeader header = readHeader(path);
    // A truncated file is reported on its own, without opening it; recover's copy is what gets a
    // corrected header.
    if (header.truncated()) {
        result.problems << QStringLiteral("文件被截断：应有 %1，只剩 %2。")
                               .arg(byteSizeText(qint64(header.pages) * header.pageSize),
                                    byteSizeText(header.fileSize));
        return result;
    }
    RawStore store(path);
    if (!store.error().isEmpty()) {
        result.problems << QStringLiteral("无法打开：%1").arg(store.error());
        return result;
    }
    QSqlQuery q(store.db());
    q.setForwardOnly(true);
    // Lines reading "ok" and those starting with "***" are skipped. Of the remaining lines the
    // first five are shown and the rest counted.
    if (!q.exec(QStringLiteral("PRAGMA integrity_check"))) {
        result.problems
            << QStringLiteral("无法作为 SQLite 数据库读出：%1").arg(q.lastError().text());
        return result;
    }
    // Set once the file reads as a database, so checkText can still report how many backups read
    // back in full.
    result.opened = true;
    QStringList structural;
    while (q.next()) {
        for (const QString &line : q.value(0).toString().split(QLatin1Char('\n'))) {
            if (line != QLatin1String("ok") && !line.startsWith(QLatin1String("***")))
                structural << line;
        }
    }
    if (q.lastError().isValid())
        structural << q.lastError().text();
    q.finish();
    constexpr int kShown = 5;
    for (const QString &line : structural.mid(0, kShown))
        result.problems << QStringLiteral("SQLite 完整性检查：%1").arg(line);
    if (structural.size() > kShown)
        result.problems
            << QStringLiteral("SQLite 完整性检查另有 %1 处问题。").arg(structural.size() - kShown);
    // A version that cannot be read comes back as 0 and passes this check.
    const int version = store.value(QStringLiteral("PRAGMA user_version")).toInt();
    if (version > kSchemaVersion)
        result.problems << QStringLiteral("备份文件来自更新版本的本工具（格式 %1）。").arg(version);
    result.runs = store.value(QStringLiteral("SELECT COUNT(*) FROM runs")).toInt();

    // Every kept pre-image read back: the fingerprints of what a run wrote too.
    int unreadable = 0;
    const int lostRows = forEachEntryRow(
        store, QStringLiteral("run_id, position, vt_id, before_image, expected_image"),
        [&](const QSqlQuery &row) {
            bool whole = true;
            for (int c : {3, 4})
                if (!row.value(c).isNull() && !deserialise(row.value(c).toByteArray()))
                    whole = false;
            // Only entries whose images all read back and that hold a pre-image are counted. The
            // first five damaged entries are named; the rest are counted below.
            if (whole && !row.value(3).isNull()) {
                ++result.backups;
            } else if (!whole && ++unreadable <= kShown) {
                result.problems << QStringLiteral("%1的备份无法读出。")
                                       .arg(entryLabel(row.value(0).toLongLong(), row.value(2),
                                                       row.value(1).toInt()));
            }
        });
    if (unreadable > kShown)
        result.problems
            << QStringLiteral("另有 %1 条单据模版的备份无法读出。").arg(unreadable - kShown);
    if (lostRows > 0)
        result.problems << QStringLiteral("%1 条单据模版的记录无法读出。").arg(lostRows);
    return result;
}

StoreRecovery BackupStore::recover(const QString &directory)
{
    StoreRecovery result;
    const QString dir = directory.isEmpty() ? defaultDirectory() : directory;
    const QString path = storePathIn(dir);
    if (!QFileInfo::exists(path)) {
        result.error = QStringLiteral("%1 不存在，无需恢复。").arg(QDir::toNativeSeparators(path));
        return result;
    }
    // Aside under a dated name, with its write-ahead log: the log belongs to that file alone.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The name carries the local time to the second. If two recoveries fall in the same second,
    // -2, -3 and so on is added until the name is free.
    QString aside = QDir(dir).filePath(QStringLiteral("backups-damaged-%1.sqlite").arg(stamp));
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside =
            QDir(dir).filePath(QStringLiteral("backups-damaged-%1-%2.sqlite").arg(stamp).arg(n));
    QStringList moved;
    // Restores only the files that were actually moved. Whatever now sits at the original path,
    // such as a fresh store, is removed first.
    auto moveBack = [&] {
        for (const QString &suffix : std::as_const(moved)) {
            QFile::remove(path + suffix);
            QFile::rename(aside + suffix, path + suffix);
        }
    };
    // Moves the main file, the log and the shared-memory file, whichever exist. A failed rename
    // moves back the ones already moved and stops.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!QFileInfo::exists(path + suffix))
            continue;
        if (!QFile::rename(path + suffix, aside + suffix)) {
            moveBack();
            result.error = QStringLiteral("无法把 %1 改名为 %2。")
                               .arg(QDir::toNativeSeparators(path + suffix),
                                    QDir::toNativeSeparators(aside + suffix));
            return result;
        }
        moved << suffix;
    }

    // Read from a copy (the file moved aside stays as it was), made readable where it can be.
    QTemporaryDir scratch(QDir(dir).filePath(QStringLiteral("recover-XXXXXX")));
    QString readFrom = aside;
    if (scratch.isValid()) {
        const QString copy = scratch.filePath(fileName());
        bool copied = true;
        for (const QString &suffix : std::as_const(moved))
            if (suffix != QLatin1String("-shm"))
                copied = copied && QFile::copy(aside + suffix, copy + suffix);
        // Only the copy gets the corrected page count, so the file moved aside keeps its bytes
        // unchanged.
        if (copied) {
            fitHeaderToFile(copy);
            readFrom = copy;
        }
    }

    QString failure;
    {
        // With the old file moved away, opening here creates a new, empty store at the usual path.
        // Both connections live only in this block, so they are dropped before files are moved
        // back on failure.
        BackupStore fresh(dir);
        RawStore damaged(readFrom);
        if (!fresh.open())
            failure = fresh.failureReason();
        QSqlDatabase out = QSqlDatabase::database(fresh.m_connection, false);
        // Every insert goes into one transaction on the fresh store; any failure rolls all of it
        // back.
        if (failure.isEmpty() && !out.transaction())
            failure = out.lastError().text();
        QSqlQuery insertRun(out), insertEntry(out);
        insertRun.prepare(QStringLiteral("INSERT INTO runs (%1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)")
                              .arg(QLatin1String(kRunColumns)));
        insertEntry.prepare(
            QStringLiteral("INSERT INTO entries (run_id, %1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)")
                .arg(QLatin1String(kEntryColumns)));

        // Rows are read one by one through the tables' own keys (not through an index that
        // may be the damaged part), so a damaged page costs only the rows on it.
        auto highest = [&](const QStringList &queries) {
            qint64 last = -1;
            for (const QString &sql : queries) {
                const QVariant v = damaged.value(sql);
                if (v.isValid())
                    last = qMax(last, v.toLongLong());
            }
            return last;
        };
        // The highest run id is the largest of whichever of the three queries still reads. When
        // none reads, lastRun stays -1 and the whole file is reported lost.
        const qint64 lastRun = highest({QStringLiteral("SELECT MAX(id) FROM runs"),
                                        QStringLiteral("SELECT seq FROM sqlite_sequence WHERE "
                                                       "name = 'runs'"),
                                        QStringLiteral("SELECT MAX(run_id) FROM entries")});
        if (failure.isEmpty() && lastRun < 0)
            result.lost << QStringLiteral(
                "备份文件无法作为 SQLite 数据库读出，其中的记录都无法保留。");
        QMap<qint64, RunRecord> runs;
        QSqlQuery runQuery(damaged.db());
        runQuery.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(kRunColumns));
        // Every id from 1 up to lastRun is tried, since a damaged index or page must not hide runs
        // beyond it.
        for (qint64 id = 1; failure.isEmpty() && id <= lastRun; ++id) {
            runQuery.addBindValue(id);
            const bool read = runQuery.exec();
            const bool found = read && runQuery.next();
            // A clean miss is a gap and is not reported, unless entries still name that run or
            // their count cannot be read.
            if (read && !found && !runQuery.lastError().isValid()) {
                // No such run (pruned, or never made), unless its entries say otherwise.
                const QVariant orphans = damaged.value(
                    QStringLiteral("SELECT COUNT(*) FROM entries WHERE run_id = %1").arg(id));
                if (!orphans.isValid() || orphans.toInt() > 0)
                    result.lost << QStringLiteral("第 %1 次记录无法读出。").arg(id);
                continue;
            }
            if (!found) {
                result.lost << QStringLiteral("第 %1 次记录无法读出。").arg(id);
                continue;
            }
            const RunRecord run = runFrom(runQuery);
            runQuery.finish();
            // Values are rebuilt in kRunColumns order with the original id, so entries' run_id and
            // other runs' undo_of still match.
            const QVariantList runValues{run.id,
                                         isoTime(run.started),
                                         run.finished.isValid() ? QVariant(isoTime(run.finished))
                                                                : QVariant(),
                                         run.server,
                                         run.source,
                                         run.target,
                                         run.origin,
                                         run.kind,
                                         run.undoOf ? QVariant(run.undoOf) : QVariant(),
                                         run.status,
                                         run.error.isEmpty() ? QVariant() : QVariant(run.error),
                                         run.entryCount,
                                         run.writtenCount};
            for (const QVariant &v : runValues)
                insertRun.addBindValue(v);
            if (!insertRun.exec()) {
                failure = insertRun.lastError().text();
                break;
            }
            runs.insert(run.id, run);
            result.keptRuns << run.id;
        }

        // Records the first insert failure. The entry callback and the fill-in loop check failure
        // and stop adding rows once it is set.
        auto insertEntryRow = [&](qint64 runId, const QVariantList &values) {
            insertEntry.addBindValue(runId);
            for (const QVariant &v : values)
                insertEntry.addBindValue(v);
            if (!insertEntry.exec())
                failure = insertEntry.lastError().text();
        };
        QHash<qint64, QSet<int>> seen;              // positions kept, by run
        QMap<qint64, QStringList> unreadableImages; // template ids, by run
        forEachEntryRow(damaged, QStringLiteral("run_id, %1").arg(QLatin1String(kEntryColumns)),
                        [&](const QSqlQuery &row) {
                            const qint64 runId = row.value(0).toLongLong();
                            QVariantList values;
                            // Columns 1 to 11 are kEntryColumns. In values, index 0 is position, 1
                            // is vt_id, 3 is state, 5 is error, and 9 and 10 are the two images.
                            for (int c = 1; c <= 11; ++c)
                                values << row.value(c);
                            const int position = values.at(0).toInt();
                            // Dropped: entries of runs that were not kept, positions outside 0 to
                            // entryCount − 1, and any repeat of a position already taken (the
                            // first row read wins).
                            if (!failure.isEmpty() || !runs.contains(runId) || position < 0 ||
                                position >= runs.value(runId).entryCount ||
                                seen[runId].contains(position))
                                return;
                            bool whole = true;
                            // Every image that reads back is written again through serialise, so
                            // format 1 images come out compressed.
                            for (int c : {9, 10}) {
                                if (values.at(c).isNull())
                                    continue;
                                const std::optional<TemplateImage> image =
                                    deserialise(values.at(c).toByteArray());
                                if (image)
                                    values[c] = serialise(*image);
                                else
                                    whole = false;
                            }
                            // A damaged image keeps its entry but marks it lost, clears both
                            // images and records the template id, so that entry can no longer be
                            // undone.
                            if (whole && !values.at(9).isNull()) {
                                ++result.keptBackups;
                            } else if (!whole) {
                                unreadableImages[runId] << values.at(1).toString();
                                values[3] = QStringLiteral("lost");
                                values[5] = QStringLiteral("恢复备份库时备份无法读出。");
                                values[9] = QVariant();
                                values[10] = QVariant();
                            }
                            insertEntryRow(runId, values);
                            seen[runId].insert(position);
                        });
        for (auto it = unreadableImages.cbegin(); it != unreadableImages.cend(); ++it)
            result.lost << QStringLiteral("第 %1 次记录中单据模版 %2 的备份无法读出，无法再撤销。")
                               .arg(QString::number(it.key()), it->join(QStringLiteral("、")));
        // Entries of a kept run that could not be read: listed as lost, in their place.
        for (auto it = runs.cbegin(); failure.isEmpty() && it != runs.cend(); ++it) {
            // Positions never seen get placeholder lost rows, so each kept run has as many entries
            // as its entry_count. For example, entryCount 5 and seen {0, 1, 4} gives gone {3, 4},
            // shown as "3–4".
            QList<int> gone;
            for (int position = 0; failure.isEmpty() && position < it->entryCount; ++position) {
                if (seen.value(it.key()).contains(position))
                    continue;
                gone << position + 1;
                insertEntryRow(it.key(),
                               {position, QVariant(), QVariant(), QStringLiteral("lost"),
                                QVariant(), QStringLiteral("恢复备份库时无法读出。"), QVariant(),
                                QVariant(), QVariant(), QVariant(), QVariant()});
            }
            if (!gone.isEmpty())
                result.lost << QStringLiteral("第 %1 次记录中有 %2 条单据模版的记录无法读出"
                                              "（第 %3 条），无法再撤销。")
                                   .arg(it.key())
                                   .arg(gone.size())
                                   .arg(rangesText(gone));
        }
        // All statements are finished before the commit, so none is still holding a result when
        // the transaction ends.
        runQuery.finish();
        insertRun.finish();
        insertEntry.finish();
        if (failure.isEmpty() && !out.commit())
            failure = out.lastError().text();
        if (!failure.isEmpty() && out.isOpen())
            out.rollback();
    }
    // The new store and its log are removed and the moved files put back. keptRuns and lost are
    // cleared so that only the error is reported.
    if (!failure.isEmpty()) {
        // Nothing changed after all: the damaged file goes back in its place.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        moveBack();
        result.error = QStringLiteral("恢复未完成，备份文件保持原样。\n原因：%1").arg(failure);
        result.keptRuns.clear();
        result.lost.clear();
        return result;
    }
    // movedTo names the file moved aside, which is left exactly as it was moved.
    result.ok = true;
    result.movedTo = aside;
    return result;
}

namespace
{

// "第 3–5、9 次"
QString runIdsText(const QList<RunRecord> &runs)
{
    QList<qint64> ids;
    for (const RunRecord &r : runs)
        ids << r.id;
    // Ids are sorted ascending, as rangesText expects.
    std::sort(ids.begin(), ids.end());
    return QStringLiteral("第 %1 次").arg(rangesText(ids));
}

// The day is shown in local time, although times are stored in UTC.
QString localDay(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString storeSizeText(const BackupStore &store)
{
    const qint64 free = store.freeSpace();
    QString text =
        QStringLiteral("备份库：%1，%2")
            .arg(QDir::toNativeSeparators(store.path()), byteSizeText(store.sizeOnDisk()));
    // The free-space part is added only when the disk could be queried.
    if (free >= 0)
        text += QStringLiteral("（所在磁盘剩余 %1）").arg(byteSizeText(free));
    return text;
}

QString retentionText(const RetentionPolicy &policy)
{
    return QStringLiteral("保留最近 %1 天的全部记录，且至少保留最近 %2 次；"
                          "仍保留的撤销所针对的记录也保留")
        .arg(policy.keepDays)
        .arg(policy.keepRuns);
}

QString prunePlanText(const PrunePlan &plan, const RetentionPolicy &policy)
{
    if (plan.runs.isEmpty())
        return QStringLiteral("没有需要清理的记录（%1）。").arg(retentionText(policy));
    // With runs oldest first, the two dates span from the earliest to the latest start.
    return QStringLiteral("清理将删除 %1 次记录（%2，%3 至 %4），其中 %5 条单据模版的备份，"
                          "约 %6（%7）。")
        .arg(plan.runs.size())
        .arg(runIdsText(plan.runs), localDay(plan.runs.first().started),
             localDay(plan.runs.last().started))
        .arg(plan.backups)
        .arg(byteSizeText(plan.bytes), retentionText(policy));
}

QString pruneDoneText(const PrunePlan &plan, qint64 freed, qint64 sizeAfter)
{
    // freed is the figure prune measured; sizeAfter comes from the caller.
    return QStringLiteral("已删除 %1 次记录（%2），其中 %3 条单据模版的备份；备份库释放了 %4，"
                          "现为 %5。")
        .arg(plan.runs.size())
        .arg(runIdsText(plan.runs))
        .arg(plan.backups)
        .arg(byteSizeText(freed), byteSizeText(sizeAfter));
}

QString checkText(const StoreCheck &check, const QString &path)
{
    const QString where = QDir::toNativeSeparators(path);
    if (check.ok())
        return QStringLiteral("备份库 %1 完好：%2 次记录，%3 条单据模版的备份均可完整读出。")
            .arg(where)
            .arg(check.runs)
            .arg(check.backups);
    QStringList lines{QStringLiteral("备份库 %1 已损坏：").arg(where)};
    for (const QString &p : check.problems)
        lines << QStringLiteral("  - %1").arg(p);
    // The readable-backups line appears only when the file could be read as a database at all.
    if (check.opened)
        lines << QStringLiteral("其余 %1 条单据模版的备份可以完整读出。").arg(check.backups);
    lines << QStringLiteral("确认后可把仍能读出的记录移到新的备份库：vtcopy-cli history "
                            "--recover，或复制记录窗口中的“恢复备份库”。");
    return lines.join(QLatin1Char('\n'));
}

QString recoveryText(const StoreRecovery &recovery)
{
    if (!recovery.ok)
        return recovery.error;
    QStringList lines{
        QStringLiteral("损坏的备份文件已移到 %1。").arg(QDir::toNativeSeparators(recovery.movedTo)),
        QStringLiteral("新的备份库保留了 %1 次记录，其中 %2 条单据模版的备份。")
            .arg(recovery.keptRuns.size())
            .arg(recovery.keptBackups)};
    if (recovery.lost.isEmpty()) {
        lines << QStringLiteral("能读出的内容都已保留，没有丢失。");
    } else {
        // At most twenty lost items are listed; the rest are reduced to a count.
        constexpr int kShown = 20;
        lines << QStringLiteral("以下内容无法保留：");
        for (const QString &l : recovery.lost.mid(0, kShown))
            lines << QStringLiteral("  - %1").arg(l);
        if (recovery.lost.size() > kShown)
            lines << QStringLiteral("  - 另有 %1 项。").arg(recovery.lost.size() - kShown);
    }
    return lines.join(QLatin1Char('\n'));
}

QString recoverConfirmationText(const QString &path)
{
    return QStringLiteral("将把备份文件 %1 改名移到一旁（名称中带今天的日期），并把其中仍能读出的"
                          "记录复制到新的备份库。无法读出的备份将无法再用来撤销。是否继续？")
        .arg(QDir::toNativeSeparators(path));
}
