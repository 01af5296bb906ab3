#include "core/backup/backup_store.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace
{

constexpr int kBusyTimeoutMs = 10000;

QByteArray serialise(const TemplateImage &image)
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

std::optional<TemplateImage> deserialise(const QByteArray &bytes)
{
    if (bytes.isNull())
        return std::nullopt;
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
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return image;
}

QString rowCounts(const TemplateImage &image)
{
    QStringList parts;
    for (const TableImage &t : image.tables)
        parts << QStringLiteral("%1=%2").arg(t.table).arg(t.rows.size());
    return parts.join(QLatin1Char(';'));
}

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

QString isoTime(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime fromIso(const QVariant &value)
{
    if (value.isNull())
        return {};
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time;
}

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

const char *const kRunColumns = "id, started, finished, server, source, target, origin, kind, "
                                "undo_of, status, error, entry_count, written_count";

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

BackupStore::BackupStore(QString directory)
    : m_directory(directory.isEmpty() ? defaultDirectory() : std::move(directory))
{
    static QAtomicInteger<quint64> counter;
    m_connection = QStringLiteral("vtcopy-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

BackupStore::~BackupStore()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString BackupStore::path() const
{
    return QDir(m_directory).filePath(fileName());
}

bool BackupStore::isOpen() const
{
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

bool BackupStore::open()
{
    if (isOpen())
        return true;
    auto fail = [this](const QString &reason) {
        m_error = storeUnavailableText(reason);
        if (QSqlDatabase::contains(m_connection)) {
            {
                QSqlDatabase db = QSqlDatabase::database(m_connection, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(m_connection);
        }
        return false;
    };
    if (m_directory.isEmpty())
        return fail(QStringLiteral("找不到存放备份的文件夹。"));
    if (!QDir().mkpath(m_directory))
        return fail(
            QStringLiteral("无法创建文件夹 %1。").arg(QDir::toNativeSeparators(m_directory)));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("缺少 SQLite 数据库驱动（QSQLITE）。"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.open())
            return fail(db.lastError().text());
        QSqlQuery q(db);
        // A write right away: a read-only file or folder, or a full disk, shows here and not
        // in the middle of a copy.
        const QStringList setup{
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
        for (const QString &statement : setup) {
            if (!q.exec(statement)) {
                const QString reason = q.lastError().text();
                q.exec(QStringLiteral("ROLLBACK"));
                return fail(reason);
            }
        }
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return fail(q.lastError().text());
        const int version = q.value(0).toInt();
        if (version > kSchemaVersion)
            return fail(QStringLiteral("备份文件来自更新版本的本工具（格式 %1）。").arg(version));
        if (version < kSchemaVersion &&
            !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
            return fail(q.lastError().text());
    }
    m_error.clear();
    return true;
}

QList<RunRecord> BackupStore::runs() const
{
    QList<RunRecord> list;
    if (!isOpen())
        return list;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM runs ORDER BY id DESC").arg(kRunColumns))) {
        m_error = q.lastError().text();
        return list;
    }
    while (q.next())
        list << runFrom(q);
    return list;
}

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

QList<EntryRecord> BackupStore::entries(qint64 runId) const
{
    QList<EntryRecord> list;
    if (!isOpen())
        return list;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT position, vt_id, name, state, mode, error, "
                             "before_image IS NOT NULL, existed_before, rows_before "
                             "FROM entries WHERE run_id = ? ORDER BY position"));
    q.addBindValue(runId);
    if (!q.exec()) {
        m_error = q.lastError().text();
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
    return list;
}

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

qint64 BackupStore::beginRun(const RunRecord &run, const QList<EntryRecord> &entries)
{
    if (!isOpen()) {
        m_error = storeUnavailableText(QStringLiteral("备份文件没有打开。"));
        return 0;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        m_error = storeUnavailableText(db.lastError().text());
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
    q.addBindValue(run.undoOf ? QVariant(run.undoOf) : QVariant());
    q.addBindValue(int(entries.size()));
    bool ok = q.exec();
    QString failure = ok ? QString() : q.lastError().text();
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
    if (!ok || !db.commit()) {
        m_error = storeUnavailableText(ok ? db.lastError().text() : failure);
        db.rollback();
        return 0;
    }
    return id;
}

bool BackupStore::saveBackups(qint64 runId, const QList<Backup> &backups)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!isOpen() || !db.transaction()) {
        m_error = storeUnavailableText(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE entries SET state = 'pending', mode = ?, chunks = ?, "
                             "existed_before = ?, rows_before = ?, before_image = ?, "
                             "expected_image = ? WHERE run_id = ? AND position = ?"));
    for (const Backup &b : backups) {
        q.addBindValue(b.mode.isValid() ? QVariant(modeToBlob(b.mode)) : QVariant());
        q.addBindValue(b.before.chunks);
        q.addBindValue(b.before.existed() ? 1 : 0);
        q.addBindValue(rowCounts(b.before));
        q.addBindValue(serialise(b.before));
        q.addBindValue(serialise(b.expected));
        q.addBindValue(runId);
        q.addBindValue(b.position);
        if (!q.exec() || q.numRowsAffected() != 1) {
            m_error = storeUnavailableText(q.lastError().text());
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        m_error = storeUnavailableText(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

bool BackupStore::setEntryStates(qint64 runId, const QList<int> &positions, const QString &state,
                                 const QString &error)
{
    if (positions.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!isOpen() || !db.transaction()) {
        m_error = storeUnavailableText(db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "UPDATE entries SET state = ?, error = ? WHERE run_id = ? AND position = ?"));
    for (int position : positions) {
        q.addBindValue(state);
        q.addBindValue(error.isEmpty() ? QVariant() : QVariant(error));
        q.addBindValue(runId);
        q.addBindValue(position);
        if (!q.exec()) {
            m_error = storeUnavailableText(q.lastError().text());
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        m_error = storeUnavailableText(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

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
        m_error = storeUnavailableText(q.lastError().text());
        return false;
    }
    return true;
}

QString storeUnavailableText(const QString &reason)
{
    return QStringLiteral("无法使用本机的备份记录，为保证被覆盖的单据模版可以恢复，本次复制未执行，"
                          "目标账套未作任何改动。\n原因：%1")
        .arg(reason);
}
