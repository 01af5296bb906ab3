/*
 * Defines the package file: an SQLite file holding a key/value table of origin fields, a table of
 * template ids in package order with each template's SHA-256 digest, and one table per
 * templateTables() entry holding the rows. PackageFile::write builds it in a temporary file
 * through writeSqlite, stamps a SHA-256 of the whole file over a fixed placeholder, and saves
 * through QSaveFile. PackageFile::read checks, in order, the SQLite header, application_id,
 * user_version, quick_check, the whole-file digest, each template's digest and a digest over the
 * origin and the template list. Values are normalised before hashing and before binding, so a
 * template digests alike before writing and after reading.
 */
#include "core/package/template_package.h"

#include "core/copy/copy_statements.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QtEndian>

#include <cstring>

namespace
{

const QString kVtName = QStringLiteral("VT_Name");
// The file's own digest is kept in the file: written over this placeholder once the rest is
// final, so a byte changed anywhere (free space included) is found.
const QByteArray kFileDigestPrefix("sha256:");
// "sha256:" plus 64 '-' has the length of "sha256:" plus 64 hex digits, so writing the real digest
// over it keeps the file's size and byte offsets.
const QByteArray kFileDigestPlaceholder = kFileDigestPrefix + QByteArray(64, '-');
const QString kVtMode = QStringLiteral("VT_TemplateMode");

// The five kinds of value a package keeps, which are also SQLite's: NULL, a 64-bit integer,
// a double, text and bytes. The data layer gives nothing else; anything else is kept as text.
QVariant normalised(const QVariant &value)
{
    // Invalid and null both become an invalid QVariant, which appendCell writes as 'N' and binding
    // stores as NULL.
    if (!value.isValid() || value.isNull())
        return QVariant();
    switch (value.metaType().id()) {
    // The integer kinds listed, bool included, widen to qint64, e.g. true becomes 1.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Empty bytes are not NULL: a null QByteArray would be bound as NULL.
        return QVariant(bytes.isNull() ? QByteArray("", 0) : bytes);
    }
    default: {
        const QString text = value.toString();
        // Empty text is not NULL either.
        return QVariant(text.isNull() ? QString(QLatin1String("")) : text);
    }
    }
}

// An 8-byte big-endian length, then the bytes, e.g. "ab" gives 00 00 00 00 00 00 00 02 61 62. The
// length keeps ("ab", "c") apart from ("a", "bc") in a hash input.
void appendField(QByteArray *out, const QByteArray &bytes)
{
    char length[8];
    qToBigEndian(quint64(bytes.size()), length);
    out->append(length, 8);
    out->append(bytes);
}

void appendCell(QByteArray *out, const QVariant &value)
{
    const QVariant v = normalised(value);
    if (!v.isValid()) {
        out->append('N');
        return;
    }
    switch (v.metaType().id()) {
    case QMetaType::LongLong: {
        char bytes[8];
        qToBigEndian(v.toLongLong(), bytes);
        out->append('I');
        appendField(out, QByteArray(bytes, 8));
        return;
    }
    case QMetaType::Double: {
        const double number = v.toDouble();
        quint64 bits = 0;
        // The bit pattern is hashed, not a printed number, so 0.0 and -0.0 hash differently and no
        // precision is lost.
        std::memcpy(&bits, &number, sizeof bits);
        char bytes[8];
        qToBigEndian(bits, bytes);
        out->append('D');
        appendField(out, QByteArray(bytes, 8));
        return;
    }
    case QMetaType::QByteArray:
        out->append('B');
        appendField(out, v.toByteArray());
        return;
    default:
        out->append('S');
        appendField(out, v.toString().toUtf8());
        return;
    }
}

// Covers the format number, each origin field, then each template's id and digest in package
// order. Changing a field, or reordering, adding or dropping a template, changes it. read
// recomputes it with the file's own format number.
QString originDigest(const TemplatePackage &package, int format)
{
    QByteArray data("vtcopy-package\n");
    const PackageOrigin &o = package.origin;
    for (const QString &field :
         {QString::number(format), o.server, o.database, o.installationVersion, o.productVersion,
          o.exportedAt.toUTC().toString(Qt::ISODateWithMs), o.toolVersion})
        appendField(&data, field.toUtf8());
    for (const PackagedTemplate &t : package.templates) {
        appendField(&data, QByteArray::number(t.id));
        appendField(&data, t.digest());
    }
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString quotedName(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A QSQLITE connection of its own, removed with this object.
class SqliteFile
{
  public:
    // Each instance takes a connection name from an atomic counter, so several open files, on
    // several threads too, never share a QSqlDatabase connection name.
    SqliteFile(const QString &path, bool readOnly)
    {
        static QAtomicInteger<int> counter = 0;
        m_name = QStringLiteral("vtcopy-package-%1").arg(counter.fetchAndAddRelaxed(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_open = db.open();
        if (!m_open)
            m_error = db.lastError().text();
    }
    ~SqliteFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

  private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

QString notPackageText(const QString &path)
{
    return QStringLiteral("%1 不是单据模版包文件（.vtpl），未作任何改动。")
        .arg(QFileInfo(path).fileName());
}

QString damagedText(const QString &path, const QString &detail)
{
    return QStringLiteral("单据模版包文件 %1 已损坏或被改动过（%2），不能使用，未作任何改动。")
        .arg(QFileInfo(path).fileName(), detail);
}

bool exec(QSqlQuery &query, const QString &sql)
{
    return query.exec(sql);
}

bool writeSqlite(const TemplatePackage &package, const QString &path, QString *error)
{
    SqliteFile file(path, false);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    QSqlDatabase db = file.db();
    QSqlQuery q(db);
    auto fail = [&](const QSqlQuery &query) {
        *error = query.lastError().text();
        return false;
    };
    // A temporary file: it is copied into place whole, so it needs no journal.
    const QStringList setup{
        QStringLiteral("PRAGMA journal_mode=OFF"),
        QStringLiteral("PRAGMA synchronous=OFF"),
        QStringLiteral("PRAGMA application_id=%1").arg(PackageFile::kApplicationId),
        QStringLiteral("PRAGMA user_version=%1").arg(PackageFile::kFormatVersion),
        QStringLiteral("CREATE TABLE package(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE templates(position INTEGER PRIMARY KEY, vt_id INTEGER NOT "
                       "NULL UNIQUE, digest TEXT NOT NULL)")};
    for (const QString &sql : setup)
        if (!exec(q, sql))
            return fail(q);
    // Columns without a declared type keep each value exactly as it was bound.
    for (const QString &table : templateTables()) {
        // An INTEGER PRIMARY KEY takes ascending values in insert order, and read's ORDER BY
        // row_no restores the rows' order from it.
        QStringList columns{QStringLiteral("row_no INTEGER PRIMARY KEY")};
        for (const QString &c : copyColumns(table))
            columns << quotedName(c);
        if (!exec(q, QStringLiteral("CREATE TABLE %1(%2)")
                         .arg(quotedName(table), columns.join(QStringLiteral(", ")))))
            return fail(q);
    }
    // One transaction, so the inserts are not each committed on their own.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    const PackageOrigin &o = package.origin;
    // file_digest is stored as a value holding the placeholder, so its bytes appear in the file
    // for write to find and replace.
    const QList<QPair<QString, QString>> keys{
        {QStringLiteral("format"), QString::number(PackageFile::kFormatVersion)},
        {QStringLiteral("server"), o.server},
        {QStringLiteral("database"), o.database},
        {QStringLiteral("installation_version"), o.installationVersion},
        {QStringLiteral("product_version"), o.productVersion},
        {QStringLiteral("exported_at"), o.exportedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("tool_version"), o.toolVersion},
        {QStringLiteral("digest"), originDigest(package, PackageFile::kFormatVersion)},
        {QStringLiteral("file_digest"), QString::fromLatin1(kFileDigestPlaceholder)}};
    q.prepare(QStringLiteral("INSERT INTO package(key, value) VALUES (?, ?)"));
    for (const auto &kv : keys) {
        q.addBindValue(kv.first);
        // A null string is bound as empty text because the value column is NOT NULL.
        q.addBindValue(kv.second.isNull() ? QString(QLatin1String("")) : kv.second);
        if (!q.exec())
            return fail(q);
    }
    // position is the index in package.templates; read orders by it, and vt_id is UNIQUE, so a
    // duplicate id fails the write.
    q.prepare(QStringLiteral("INSERT INTO templates(position, vt_id, digest) VALUES (?, ?, ?)"));
    for (int i = 0; i < package.templates.size(); ++i) {
        const PackagedTemplate &t = package.templates.at(i);
        q.addBindValue(i);
        q.addBindValue(t.id);
        q.addBindValue(QString::fromLatin1(t.digest().toHex()));
        if (!q.exec())
            return fail(q);
    }
    for (const QString &table : templateTables()) {
        const QStringList columns = copyColumns(table);
        QStringList names, marks;
        for (const QString &c : columns) {
            names << quotedName(c);
            marks << QStringLiteral("?");
        }
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT INTO %1(%2) VALUES (%3)")
                                .arg(quotedName(table), names.join(QLatin1Char(',')),
                                     marks.join(QLatin1Char(',')))))
            return fail(insert);
        // All templates' rows share one table per table name; read sorts them back by their first
        // column.
        for (const PackagedTemplate &t : package.templates) {
            const PackageTable *rows = t.table(table);
            if (!rows)
                continue;
            for (const QVariantList &row : rows->rows) {
                for (int c = 0; c < columns.size(); ++c)
                    insert.bindValue(c, normalised(row.value(c)));
                if (!insert.exec())
                    return fail(insert);
            }
        }
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

} // namespace

// Taken from the first row of VoucherTemplates; an empty string when that table or row is absent.
QString PackagedTemplate::name() const
{
    const PackageTable *header = table(QStringLiteral("VoucherTemplates"));
    if (!header || header->rows.isEmpty())
        return QString();
    // If VT_Name is not among the columns, the index is -1, value(-1) is invalid and the name is
    // empty.
    const int column = int(copyColumns(header->table).indexOf(kVtName));
    return header->rows.first().value(column).toString();
}

QVariant PackagedTemplate::mode() const
{
    // An invalid QVariant when the header table or its row is absent.
    const PackageTable *header = table(QStringLiteral("VoucherTemplates"));
    if (!header || header->rows.isEmpty())
        return QVariant();
    const int column = int(copyColumns(header->table).indexOf(kVtMode));
    return header->rows.first().value(column);
}

// The first table with that name, or null.
const PackageTable *PackagedTemplate::table(const QString &name) const
{
    for (const PackageTable &t : tables)
        if (t.table == name)
            return &t;
    return nullptr;
}

// For every table of templateTables() it hashes the name, the column list, the row count, each
// row's cell count and its cells. A template lacking a table hashes like one with that table
// empty, and a change to copyColumns changes every digest.
QByteArray PackagedTemplate::digest() const
{
    QByteArray data("vtcopy-template\n");
    appendField(&data, QByteArray::number(id));
    for (const QString &name : templateTables()) {
        const QStringList columns = copyColumns(name);
        appendField(&data, name.toUtf8());
        appendField(&data, columns.join(QLatin1Char(',')).toUtf8());
        const PackageTable *t = table(name);
        const QList<QVariantList> rows = t ? t->rows : QList<QVariantList>();
        appendField(&data, QByteArray::number(rows.size()));
        for (const QVariantList &row : rows) {
            appendField(&data, QByteArray::number(row.size()));
            for (const QVariant &cell : row)
                appendCell(&data, cell);
        }
    }
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QList<CopyItem> TemplatePackage::items() const
{
    QList<CopyItem> list;
    for (const PackagedTemplate &t : templates)
        list << CopyItem{t.id, t.name()};
    return list;
}

// A linear search; the first template with the id, or null.
const PackagedTemplate *TemplatePackage::find(qint32 id) const
{
    for (const PackagedTemplate &t : templates)
        if (t.id == id)
            return &t;
    return nullptr;
}

namespace PackageFile
{

bool write(const TemplatePackage &package, const QString &path, QString *error)
{
    auto failed = [&](const QString &reason) {
        *error = QStringLiteral("无法写入单据模版包文件 %1：%2").arg(path, reason);
        return false;
    };
    // Opened and closed only to reserve a name that SQLite then opens; the file is removed when
    // `temporary` goes out of scope.
    QTemporaryFile temporary;
    if (!temporary.open())
        return failed(temporary.errorString());
    temporary.close();
    QString reason;
    if (!writeSqlite(package, temporary.fileName(), &reason))
        return failed(reason);

    QFile built(temporary.fileName());
    if (!built.open(QIODevice::ReadOnly))
        return failed(built.errorString());
    // The whole built file is read into memory for the digest.
    QByteArray bytes = built.readAll();
    if (built.error() != QFileDevice::NoError)
        return failed(built.errorString());
    const qsizetype at = bytes.indexOf(kFileDigestPlaceholder);
    // The placeholder must occur exactly once: a second occurrence inside the data would make its
    // position ambiguous, so the write fails.
    if (at < 0 || bytes.indexOf(kFileDigestPlaceholder, at + 1) >= 0)
        return failed(QStringLiteral("找不到文件校验值的位置"));
    // Hashed with the placeholder in place; read restores the placeholder before hashing, so both
    // hash the same bytes.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    bytes.replace(at, kFileDigestPlaceholder.size(), kFileDigestPrefix + digest);
    // QSaveFile writes elsewhere and replaces `path` only on commit, so an existing file stays as
    // it was when a step fails.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return failed(out.errorString());
    }
    if (!out.commit())
        return failed(out.errorString());
    return true;
}

std::optional<TemplatePackage> read(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *error = QStringLiteral("找不到单据模版包文件 %1。").arg(path);
        return std::nullopt;
    }
    {
        // QSQLITE would take any file; the header tells an SQLite file from anything else.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("无法读取单据模版包文件 %1：%2").arg(path, file.errorString());
            return std::nullopt;
        }
        // The 16 bytes are SQLite's header string with its terminating NUL; anything else is not a
        // package.
        if (file.read(16) != QByteArray("SQLite format 3", 16)) {
            *error = notPackageText(path);
            return std::nullopt;
        }
    }
    // Opened read-only, so reading never changes the file.
    SqliteFile file(path, true);
    if (!file.isOpen()) {
        *error = damagedText(path, file.error());
        return std::nullopt;
    }
    QSqlDatabase db = file.db();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    auto pragma = [&](const QString &name, bool *ok) -> QVariant {
        *ok = q.exec(QStringLiteral("PRAGMA ") + name) && q.next();
        return *ok ? q.value(0) : QVariant();
    };
    bool ok = false;
    const qint64 application = pragma(QStringLiteral("application_id"), &ok).toLongLong();
    if (!ok) {
        *error = damagedText(path, q.lastError().text());
        return std::nullopt;
    }
    if (application != kApplicationId) {
        *error = notPackageText(path);
        return std::nullopt;
    }
    // A newer format asks for a newer tool. A failed read leaves format 0, which the next check
    // rejects through format < 1.
    const int format = pragma(QStringLiteral("user_version"), &ok).toInt();
    if (ok && format > kFormatVersion) {
        *error = QStringLiteral("单据模版包文件 %1 的格式是第 %2 版，比本工具能读的第 %3 版新，"
                                "请用新版的 vtcopy 导入。未作任何改动。")
                     .arg(info.fileName())
                     .arg(format)
                     .arg(kFormatVersion);
        return std::nullopt;
    }
    // quick_check returns the single value "ok" when it finds no problem.
    const QVariant check = pragma(QStringLiteral("quick_check"), &ok);
    if (!ok || format < 1 || check.toString() != QLatin1String("ok")) {
        *error = damagedText(path, ok ? check.toString() : q.lastError().text());
        return std::nullopt;
    }
    auto damaged = [&](const QString &detail) {
        *error = damagedText(path, detail);
        return std::nullopt;
    };

    TemplatePackage package;
    QHash<QString, QString> keys;
    if (!q.exec(QStringLiteral("SELECT key, value FROM package")))
        return damaged(q.lastError().text());
    while (q.next())
        keys.insert(q.value(0).toString(), q.value(1).toString());
    {
        // The whole file against its digest, with the digest put back to the placeholder.
        const QByteArray stored = keys.value(QStringLiteral("file_digest")).toLatin1();
        QFile whole(path);
        if (!whole.open(QIODevice::ReadOnly))
            return damaged(whole.errorString());
        QByteArray bytes = whole.readAll();
        // The stored value must be "sha256:" plus 64 characters and must occur exactly once in the
        // file; otherwise the file counts as having no digest.
        const qsizetype at =
            stored.size() == kFileDigestPlaceholder.size() && stored.startsWith(kFileDigestPrefix)
                ? bytes.indexOf(stored)
                : -1;
        if (at < 0 || bytes.indexOf(stored, at + 1) >= 0)
            return damaged(QStringLiteral("没有文件校验值"));
        // The placeholder is put back, so the hash covers the bytes as write hashed them; a byte
        // changed anywhere, free pages included, gives a different hash.
        bytes.replace(at, stored.size(), kFileDigestPlaceholder);
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() !=
            stored.mid(kFileDigestPrefix.size()))
            return damaged(QStringLiteral("文件内容与其校验值不符"));
    }
    PackageOrigin &o = package.origin;
    o.server = keys.value(QStringLiteral("server"));
    o.database = keys.value(QStringLiteral("database"));
    o.installationVersion = keys.value(QStringLiteral("installation_version"));
    o.productVersion = keys.value(QStringLiteral("product_version"));
    o.exportedAt =
        QDateTime::fromString(keys.value(QStringLiteral("exported_at")), Qt::ISODateWithMs);
    o.toolVersion = keys.value(QStringLiteral("tool_version"));

    QList<QByteArray> digests;
    QHash<qint32, int> positions;
    // ORDER BY position restores package order; digests[i] belongs to templates[i].
    if (!q.exec(QStringLiteral("SELECT vt_id, digest FROM templates ORDER BY position")))
        return damaged(q.lastError().text());
    while (q.next()) {
        PackagedTemplate t;
        t.id = q.value(0).toInt();
        // One empty table per templateTables() entry, so tables[k] lines up with the loop over k
        // below.
        for (const QString &table : templateTables())
            t.tables << PackageTable{table, {}};
        positions.insert(t.id, int(package.templates.size()));
        package.templates << t;
        digests << QByteArray::fromHex(q.value(1).toString().toLatin1());
    }
    for (int k = 0; k < templateTables().size(); ++k) {
        const QString table = templateTables().at(k);
        const QStringList columns = copyColumns(table);
        QStringList names;
        for (const QString &c : columns)
            names << quotedName(c);
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY row_no")
                        .arg(names.join(QLatin1Char(',')), quotedName(table))))
            return damaged(q.lastError().text());
        while (q.next()) {
            QVariantList row;
            row.reserve(columns.size());
            // Normalised as in write, so the digests recomputed below see the same kinds of value.
            for (int c = 0; c < columns.size(); ++c)
                row << normalised(q.value(c));
            const auto it = positions.constFind(row.value(0).toInt());
            // The first column must be an integer naming a listed template; any other row marks
            // the file damaged.
            if (row.value(0).metaType().id() != QMetaType::LongLong || it == positions.cend())
                return damaged(QStringLiteral("%1 中有不属于任何单据模版的行").arg(table));
            package.templates[*it].tables[k].rows << row;
        }
        // Catches an error that ended the row loop early, which next() alone would mistake for the
        // last row.
        if (q.lastError().isValid())
            return damaged(q.lastError().text());
    }
    for (int i = 0; i < package.templates.size(); ++i) {
        // Each template's digest is recomputed from the rows just read and must equal the stored
        // one.
        if (package.templates.at(i).digest() != digests.at(i))
            return damaged(
                QStringLiteral("单据模版 %1 的内容与校验值不符").arg(package.templates.at(i).id));
    }
    // Checked last, because it covers the templates' recomputed digests as well as the origin
    // fields.
    if (keys.value(QStringLiteral("digest")) != originDigest(package, format))
        return damaged(QStringLiteral("来源信息或单据模版清单与校验值不符"));
    return package;
}

} // namespace PackageFile
