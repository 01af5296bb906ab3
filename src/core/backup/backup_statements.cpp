#include "core/backup/backup_statements.h"

#include "core/copy/copy_statements.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMap>
#include <QRegularExpression>

namespace BackupSql
{
namespace
{

const QString kSeparator = QStringLiteral(";\n");
// SQL Server takes at most 1000 rows in one VALUES list; the same bound keeps a UNION ALL
// of single-row selects small enough to compile.
constexpr int kRowsPerInsert = 1000;

QString idList(const QList<qint32> &ids)
{
    QStringList parts;
    for (qint32 id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

QString qualified(const QString &database, const QString &table)
{
    return sqlDatabaseName(database) + QStringLiteral(".dbo.") + table;
}

QString column(const QString &alias, const QString &name)
{
    return alias.isEmpty() ? name : alias + QLatin1Char('.') + name;
}

// The SHA-1 of a value (20 bytes), 0x00 for NULL: the concatenation of a row's pieces can
// be read two ways only if a SHA-1 began or ended like another, which is as unlikely as a
// collision.
QString shortPiece(const QString &c)
{
    return QStringLiteral("ISNULL(HASHBYTES('SHA1',CAST(%1 AS varbinary(8000))),0x00)").arg(c);
}

// a+b+c... as nested parenthesised runs of at most 50 terms: the same bytes, and no
// concatenation so wide that a server's expression evaluator balks at it.
QString concatenation(QStringList terms)
{
    constexpr int kRun = 50;
    while (terms.size() > kRun) {
        QStringList runs;
        for (qsizetype i = 0; i < terms.size(); i += kRun)
            runs << QLatin1Char('(') + terms.mid(i, kRun).join(QLatin1Char('+')) + QLatin1Char(')');
        terms = runs;
    }
    return terms.join(QLatin1Char('+'));
}

// The SHA-1 of the 8000-byte piece k (0-based) of a long value; nothing past its end.
QString pieceHash(const QString &bytes, int k)
{
    if (k == 0)
        return QStringLiteral("HASHBYTES('SHA1',SUBSTRING(%1,1,8000))").arg(bytes);
    const qint64 from = qint64(k) * 8000;
    return QStringLiteral("CASE WHEN DATALENGTH(%1)>%2 THEN "
                          "HASHBYTES('SHA1',SUBSTRING(%1,%3,8000)) ELSE 0x END")
        .arg(bytes)
        .arg(from)
        .arg(from + 1);
}

// A long value: its length and the SHA-1 of each 8000-byte piece it has, hashed again so
// the piece stays 21 bytes. Pieces past the end add nothing, so any number of pieces that
// covers the value gives the same fingerprint. The first kInlinePieces pieces' hashes are
// hashed together directly; each further group of kGroupPieces is hashed on its own first,
// which keeps every HASHBYTES input within 8000 bytes however long the value.
QString longPiece(const QString &c, int chunks)
{
    const QString bytes = QStringLiteral("CAST(%1 AS varbinary(max))").arg(c);
    QStringList parts{QStringLiteral("CAST(DATALENGTH(%1) AS binary(4))").arg(bytes)};
    for (int k = 0; k < qMin(chunks, kInlinePieces); ++k)
        parts << pieceHash(bytes, k);
    for (int first = kInlinePieces; first < chunks; first += kGroupPieces) {
        QStringList group;
        for (int k = first; k < qMin(chunks, first + kGroupPieces); ++k)
            group << pieceHash(bytes, k);
        parts << QStringLiteral("CASE WHEN DATALENGTH(%1)>%2 THEN HASHBYTES('SHA1',%3) ELSE 0x END")
                     .arg(bytes)
                     .arg(qint64(first) * 8000)
                     .arg(concatenation(group));
    }
    return QStringLiteral("ISNULL(0x01+HASHBYTES('SHA1',%1),0x00)").arg(concatenation(parts));
}

QString longestExpression(const QString &table, const QString &alias, const ServerVersion &server)
{
    const QStringList longs = longColumns(table);
    if (longs.isEmpty())
        return QStringLiteral("0");
    QStringList parts;
    for (const QString &c : longs)
        parts << (server.hasHashBytes()
                      ? QStringLiteral("ISNULL(DATALENGTH(CAST(%1 AS varbinary(max))),0)")
                      : QStringLiteral("ISNULL(DATALENGTH(%1),0)"))
                     .arg(column(alias, c));
    return parts.join(QLatin1Char('+'));
}

// Without HASHBYTES (SQL Server 2000) a row's fingerprint is its image: every copied column's
// bytes as the server holds them, read as varbinary (a long value in pieces of
// kImagePieceUnits characters, or bytes for text). The columns that read it:
QStringList imageColumns(const QString &table, int chunks, const QString &alias)
{
    const QStringList longs = longColumns(table);
    QStringList columns;
    for (const QString &c : copyColumns(table)) {
        if (!longs.contains(c)) {
            columns << QStringLiteral("CAST(%1 AS varbinary(8000))").arg(column(alias, c));
            continue;
        }
        for (int k = 0; k < chunks; ++k)
            columns << QStringLiteral("CAST(SUBSTRING(%1,%2,%3) AS varbinary(8000))")
                           .arg(column(alias, c))
                           .arg(qint64(k) * kImagePieceUnits + 1)
                           .arg(kImagePieceUnits);
    }
    return columns;
}

void appendLength(QByteArray &image, qsizetype length)
{
    const quint32 n = quint32(length);
    image.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
}

quint32 takeLength(const QByteArray &image, qsizetype &at)
{
    if (at + 4 > image.size()) {
        at = image.size() + 1;
        return 0;
    }
    const auto b = [&](int k) { return quint32(quint8(image.at(at + k))); };
    const quint32 n = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    at += 4;
    return n;
}

// One row's image read back into its columns: per column NULL, or its pieces (one for a
// short column). False for bytes that are no image of this table.
bool splitImage(const QString &table, const QByteArray &image, QList<QList<QByteArray>> *cells,
                QList<bool> *nulls)
{
    qsizetype at = 0;
    for (int c = 0; c < copyColumns(table).size(); ++c) {
        if (at >= image.size())
            return false;
        const char flag = image.at(at++);
        QList<QByteArray> pieces;
        if (flag != 0) {
            const quint32 count = takeLength(image, at);
            for (quint32 k = 0; k < count && at <= image.size(); ++k) {
                const quint32 n = takeLength(image, at);
                if (at + qsizetype(n) > image.size())
                    return false;
                pieces << image.mid(at, n);
                at += n;
            }
        }
        nulls->append(flag == 0);
        cells->append(pieces);
    }
    return at == image.size();
}

// The condition that a row of `table` holds exactly `image`, compared on the server with
// IS NULL, DATALENGTH and binary literals (a binary comparison alone ignores trailing zeros),
// each length that of the bytes as read.
QString imageMatch(const QString &table, const QByteArray &image)
{
    QList<QList<QByteArray>> cells;
    QList<bool> nulls;
    if (!splitImage(table, image, &cells, &nulls))
        return QStringLiteral("1 = 0");
    const QStringList longs = longColumns(table);
    const QStringList columns = copyColumns(table);
    QStringList tests;
    for (int i = 0; i < columns.size(); ++i) {
        const QString &c = columns.at(i);
        if (nulls.at(i)) {
            tests << QStringLiteral("%1 IS NULL").arg(c);
            continue;
        }
        if (!longs.contains(c)) {
            const qint64 total = cells.at(i).value(0).size();
            // The bytes' length as read, not the column's: the same for every type.
            const QString bytes = QStringLiteral("CAST(%1 AS varbinary(8000))").arg(c);
            tests << QStringLiteral("DATALENGTH(%1) = %2").arg(bytes).arg(total);
            if (total > 0)
                tests << QStringLiteral("%1 = %2").arg(bytes, literal(cells.at(i).value(0)));
            continue;
        }
        // Each piece's bytes and length, and nothing after the last.
        const QList<QByteArray> &pieces = cells.at(i);
        for (int k = 0; k <= pieces.size(); ++k) {
            const QString bytes = QStringLiteral("CAST(SUBSTRING(%1,%2,%3) AS varbinary(8000))")
                                      .arg(c)
                                      .arg(qint64(k) * kImagePieceUnits + 1)
                                      .arg(kImagePieceUnits);
            tests << QStringLiteral("DATALENGTH(%1) = %2").arg(bytes).arg(pieces.value(k).size());
            if (k < pieces.size())
                tests << QStringLiteral("%1 = %2").arg(bytes, literal(pieces.at(k)));
        }
    }
    return QLatin1Char('(') + tests.join(QStringLiteral(" AND ")) + QLatin1Char(')');
}

// True when the rows of `table` for `id` are exactly `image` (as a multiset of fingerprints),
// reading them with update locks held to the end of the transaction.
QString holdsCondition(const QString &target, const QString &table, qint32 id, int chunks,
                       const TableImage &image, const ServerVersion &server)
{
    if (image.hashes.isEmpty())
        return QStringLiteral(
                   "NOT EXISTS (SELECT 1 FROM %1 WITH (UPDLOCK, HOLDLOCK) WHERE VT_ID = %2)")
            .arg(qualified(target, table), QString::number(id));
    QMap<QByteArray, int> counts;
    for (const QByteArray &h : image.hashes)
        ++counts[h];
    if (!server.hasHashBytes()) {
        // Each row matches one image at most: the counts per image and in all say that the
        // rows are exactly the images, each as often as before.
        QStringList aggregates{QStringLiteral("COUNT(*) AS n")};
        QStringList tests{QStringLiteral("s.n = %1").arg(image.hashes.size())};
        int d = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it, ++d) {
            aggregates << QStringLiteral("SUM(CASE WHEN %1 THEN 1 ELSE 0 END) AS d%2")
                              .arg(imageMatch(table, it.key()))
                              .arg(d);
            tests << QStringLiteral("s.d%1 = %2").arg(d).arg(it.value());
        }
        return QStringLiteral("EXISTS (SELECT 1 FROM (SELECT %1 FROM %2 WITH (UPDLOCK, HOLDLOCK) "
                              "WHERE VT_ID = %3) AS s WHERE %4)")
            .arg(aggregates.join(QStringLiteral(", ")), qualified(target, table),
                 QString::number(id), tests.join(QStringLiteral(" AND ")));
    }
    QStringList aggregates{QStringLiteral("COUNT(*) AS n")};
    QStringList tests{QStringLiteral("s.n = %1").arg(image.hashes.size())};
    if (!counts.isEmpty()) {
        QStringList list;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            list << literal(it.key());
        aggregates << QStringLiteral("SUM(CASE WHEN r.h IN (%1) THEN 1 ELSE 0 END) AS m")
                          .arg(list.join(QLatin1Char(',')))
                   << QStringLiteral("COUNT(DISTINCT r.h) AS k");
        tests << QStringLiteral("s.m = %1").arg(image.hashes.size())
              << QStringLiteral("s.k = %1").arg(counts.size());
        int d = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() < 2)
                continue;
            aggregates << QStringLiteral("SUM(CASE WHEN r.h = %1 THEN 1 ELSE 0 END) AS d%2")
                              .arg(literal(it.key()))
                              .arg(d);
            tests << QStringLiteral("s.d%1 = %2").arg(d).arg(it.value());
            ++d;
        }
    }
    return QStringLiteral("EXISTS (SELECT 1 FROM (SELECT %1 FROM (SELECT %2 AS h FROM %3 "
                          "WITH (UPDLOCK, HOLDLOCK) WHERE VT_ID = %4) AS r) AS s WHERE %5)")
        .arg(aggregates.join(QStringLiteral(", ")), rowHash(table, chunks),
             qualified(target, table), QString::number(id), tests.join(QStringLiteral(" AND ")));
}

// ---- the session's procedures

struct Procedure {
    QString params;
    QString body;
    // From the text: equal texts share a name, so the name cannot clash between tables.
    QString name() const
    {
        const QByteArray digest = QCryptographicHash::hash(
            (params + QLatin1Char('\n') + body).toUtf8(), QCryptographicHash::Sha1);
        return QStringLiteral("#vtcopy_") + QString::fromLatin1(digest.toHex().left(20));
    }
    // Dynamic SQL, because CREATE PROCEDURE must start a batch of its own; its text in pieces
    // of at most 4000 characters, the longest literal SQL Server 2000 takes as nvarchar.
    QString create() const
    {
        const QString n = name();
        QString text = QStringLiteral("CREATE PROCEDURE %1 %2 AS\n%3").arg(n, params, body);
        QStringList pieces;
        constexpr int kPiece = 4000;
        for (qsizetype at = 0; at < text.size(); at += kPiece) {
            QString piece = text.mid(at, kPiece);
            piece.replace(QLatin1Char('\''), QStringLiteral("''"));
            pieces << QStringLiteral("N'") + piece + QLatin1Char('\'');
        }
        return QStringLiteral("IF OBJECT_ID('tempdb..%1') IS NULL EXEC (%2)")
            .arg(n, pieces.join(QLatin1Char('+')));
    }
};

QString idParameters()
{
    QStringList params;
    for (int i = 1; i <= kProcedureIds; ++i)
        params << QStringLiteral("@i%1 int = NULL").arg(i);
    return params.join(QStringLiteral(", "));
}

QString idArguments()
{
    QStringList args;
    for (int i = 1; i <= kProcedureIds; ++i)
        args << QStringLiteral("@i%1").arg(i);
    return args.join(QLatin1Char(','));
}

QString call(const Procedure &procedure, const QString &arguments)
{
    return QStringLiteral("EXEC %1 %2").arg(procedure.name(), arguments);
}

QString printOf(const QString &table, int chunks, const ServerVersion &server)
{
    const QString p = QStringLiteral("p");
    return server.hasHashBytes() ? rowHash(table, chunks, p)
                                 : imageColumns(table, chunks, p).join(QLatin1Char(','));
}

// [VT_ID, fingerprint columns, longest] of a table's rows for the ids in `in`.
QString fingerprintText(const QString &database, const QString &table, const QString &in,
                        int chunks, const ServerVersion &server)
{
    return QStringLiteral("select p.VT_ID, %1, %2 from %3 as p where p.VT_ID in (%4)")
        .arg(printOf(table, chunks, server), longestExpression(table, QStringLiteral("p"), server),
             qualified(database, table), in);
}

// The read's statements for the ids in `in` (a list of numbers or of parameters).
QStringList readStatements(const QString &source, const QString &target, const QString &in,
                           int chunks, const ServerVersion &server)
{
    QStringList statements;
    if (!source.isEmpty())
        statements << QStringLiteral("select VT_ID, VT_TemplateMode from %1 where VT_ID in (%2)")
                          .arg(qualified(source, QStringLiteral("VoucherTemplates")), in);
    for (const QString &table : templateTables()) {
        QStringList columns;
        for (const QString &c : copyColumns(table))
            columns << column(QStringLiteral("p"), c);
        statements << QStringLiteral(
                          "select p.VT_ID, %1, %2, %3 from %4 as p where p.VT_ID in (%5)")
                          .arg(printOf(table, chunks, server),
                               longestExpression(table, QStringLiteral("p"), server),
                               columns.join(QLatin1Char(',')), qualified(target, table), in);
    }
    if (!source.isEmpty())
        for (const QString &table : templateTables())
            statements << fingerprintText(source, table, in, chunks, server);
    return statements;
}

Procedure readProcedure(const QString &source, const QString &target, int chunks,
                        const ServerVersion &server)
{
    return {idParameters(), QStringLiteral("SET NOCOUNT ON\n") +
                                readStatements(source, target, idArguments(), chunks, server)
                                    .join(QStringLiteral("\n"))};
}

Procedure fingerprintProcedure(const QString &database, const QString &table, int chunks,
                               const ServerVersion &server)
{
    return {idParameters(), QStringLiteral("SET NOCOUNT ON\n") +
                                fingerprintText(database, table, idArguments(), chunks, server)};
}

const QStringList kDigestParts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                               QStringLiteral("d"), QStringLiteral("e")};

QStringList tablesOf(const TemplateImage &image)
{
    QStringList tables;
    for (const TableImage &t : image.tables)
        tables << t.table;
    return tables;
}

// The test that the rows of `table` for @id, read with update locks held to the end of the
// transaction, are @n<k> rows whose fingerprints' 4-byte pieces add up to @a<k>..@e<k>
// (heldDigest()).
QString heldTest(const QString &target, const QString &table, int chunks, int k)
{
    QStringList sums{QStringLiteral("COUNT(*) AS n")};
    QStringList tests{QStringLiteral("s.n = @n%1").arg(k)};
    for (int i = 0; i < kDigestParts.size(); ++i) {
        const QString &part = kDigestParts.at(i);
        sums << QStringLiteral("ISNULL(SUM(CAST(SUBSTRING(r.h,%1,4) AS bigint)),0) AS %2")
                    .arg(4 * i + 1)
                    .arg(part);
        tests << QStringLiteral("s.%1 = @%1%2").arg(part).arg(k);
    }
    return QStringLiteral("EXISTS (SELECT 1 FROM (SELECT %1 FROM (SELECT %2 AS h FROM %3 "
                          "WITH (UPDLOCK, HOLDLOCK) WHERE VT_ID = @id) AS r) AS s WHERE %4)")
        .arg(sums.join(QStringLiteral(", ")), rowHash(table, chunks), qualified(target, table),
             tests.join(QStringLiteral(" AND ")));
}

// Returns 1 when every table of `tables` holds for @id what its digest (@n<k>, @a<k>..@e<k>,
// k counting the tables from 1) says; 0 at the first that does not.
Procedure checkProcedure(const QString &target, const QStringList &tables, int chunks)
{
    QStringList params{QStringLiteral("@id int")};
    QStringList body{QStringLiteral("SET NOCOUNT ON")};
    for (int k = 1; k <= tables.size(); ++k) {
        params << QStringLiteral("@n%1 int").arg(k);
        for (const QString &part : kDigestParts)
            params << QStringLiteral("@%1%2 bigint").arg(part).arg(k);
        body << QStringLiteral("IF NOT %1 RETURN 0")
                    .arg(heldTest(target, tables.at(k - 1), chunks, k));
    }
    body << QStringLiteral("RETURN 1");
    return {params.join(QStringLiteral(", ")), body.join(QLatin1Char('\n'))};
}

// The sets of tables whose check the session has as a procedure: those of the modes (a
// backup holds the tables of its template's mode).
QList<QStringList> checkedTableSets()
{
    return {tablesForMode(0), tablesForMode(1)};
}

// The copy of a template of `mode`: each copy statement run as its own text, the id written
// into it as the copy statements write it. A statement that fails rolls back the transaction
// (the caller then gets error 266 and stops before its COMMIT).
Procedure writeProcedure(const QString &source, const QString &target, int mode)
{
    const QStringList statements =
        statementsForMode(BuildCopyStatements(QString(), source, target), mode);
    QStringList body{QStringLiteral("SET NOCOUNT ON"), QStringLiteral("SET XACT_ABORT ON"),
                     QStringLiteral("DECLARE @k nvarchar(11)"),
                     QStringLiteral("SET @k = CAST(@id AS nvarchar(11))")};
    for (QString statement : statements) {
        // Every copy statement ends with the id.
        statement.replace(QLatin1Char('\''), QStringLiteral("''"));
        body << QStringLiteral("EXEC (N'%1' + @k)").arg(statement)
             << QStringLiteral("IF @@ERROR <> 0 BEGIN ROLLBACK TRANSACTION RETURN 1 END");
    }
    body << QStringLiteral("RETURN 0");
    return {QStringLiteral("@id int"), body.join(QLatin1Char('\n'))};
}

// The check where the server hashes: one call of the session's procedure for these tables,
// its answer in @held<position> (positions differ within a batch).
QString heldCheck(const QString &target, qint32 id, int position, const TemplateImage &before)
{
    const QString held = QStringLiteral("@held%1").arg(position);
    QStringList args{QString::number(id)};
    for (const TableImage &table : before.tables) {
        args << QString::number(table.hashes.size());
        for (qint64 sum : heldDigest(table))
            args << QString::number(sum);
    }
    return QStringList{QStringLiteral("DECLARE %1 int").arg(held),
                       QStringLiteral("EXEC %1 = %2 %3")
                           .arg(held,
                                checkProcedure(target, tablesOf(before), before.chunks).name(),
                                args.join(QLatin1Char(','))),
                       QStringLiteral("IF ISNULL(%1, 0) <> 1 BEGIN ROLLBACK TRANSACTION "
                                      "RAISERROR(%2, 16, 1) RETURN END")
                           .arg(held, literal(changedText(id)))}
        .join(kSeparator);
}

} // namespace

QList<SessionProcedure> sessionProcedures(const QString &source, const QString &target, int chunks,
                                          const ServerVersion &server)
{
    QList<Procedure> procedures{readProcedure(source, target, chunks, server)};
    for (const QString &table : templateTables()) {
        procedures << fingerprintProcedure(target, table, chunks, server);
    }
    if (server.hasHashBytes())
        for (const QStringList &tables : checkedTableSets())
            procedures << checkProcedure(target, tables, chunks);
    if (!source.isEmpty())
        for (int mode : {0, 1})
            procedures << writeProcedure(source, target, mode);
    QList<SessionProcedure> out;
    for (const Procedure &p : procedures)
        out << SessionProcedure{p.name(), p.create()};
    return out;
}

QString fingerprintSelect(const QString &database, const QString &table, const QList<qint32> &ids,
                          int chunks, const ServerVersion &server)
{
    if (ids.size() <= kProcedureIds)
        return call(fingerprintProcedure(database, table, chunks, server), idList(ids));
    return fingerprintText(database, table, idList(ids), chunks, server);
}

QList<qint64> heldDigest(const TableImage &image)
{
    // SUBSTRING(h, 4k+1, 4) as bigint: those bytes big-endian, unsigned (fewer past the end).
    QList<qint64> sums(kDigestParts.size(), 0);
    for (const QByteArray &h : image.hashes) {
        for (qsizetype k = 0; k < sums.size(); ++k) {
            quint64 piece = 0;
            for (qsizetype b = 4 * k; b < qMin<qsizetype>(h.size(), 4 * k + 4); ++b)
                piece = piece << 8 | quint8(h.at(b));
            sums[k] += qint64(piece);
        }
    }
    return sums;
}

QStringList longColumns(const QString &table)
{
    if (table == QLatin1String("VoucherTemplates"))
        return {QStringLiteral("VT_Memo"), QStringLiteral("varPrintSetting")};
    return {};
}

int chunksFor(qint64 bytes, const ServerVersion &server)
{
    // An image's pieces hold kImagePieceUnits characters: as many bytes of text at least.
    const qint64 piece = server.hasHashBytes() ? 8000 : kImagePieceUnits;
    return int(qMax<qint64>(1, (bytes + piece - 1) / piece));
}

int maxChunks(const ServerVersion &server)
{
    // Two long columns in pieces beside the others, within a select's 4096 columns.
    return server.hasHashBytes() ? kMaxChunks : 1950;
}

qint64 maxLongBytes(const ServerVersion &server)
{
    return qint64(maxChunks(server)) * (server.hasHashBytes() ? 8000 : kImagePieceUnits);
}

int fingerprintWidth(const QString &table, int chunks, const ServerVersion &server)
{
    return server.hasHashBytes() ? 1 : int(imageColumns(table, chunks, QString()).size());
}

QByteArray fingerprint(const QString &table, const QVariantList &cells, const ServerVersion &server)
{
    if (server.hasHashBytes())
        return cells.value(0).toByteArray();
    // Per column: 0 for NULL, else 1, the number of non-empty pieces and each piece with its
    // length. Empty pieces (past a value's end) are left out, so reads with more pieces
    // give the same image.
    const QStringList longs = longColumns(table);
    QByteArray image;
    int at = 0;
    for (const QString &c : copyColumns(table)) {
        const int width =
            longs.contains(c)
                ? int(cells.size() - (copyColumns(table).size() - longs.size())) / int(longs.size())
                : 1;
        const QVariantList pieces = cells.mid(at, width);
        at += width;
        if (pieces.value(0).isNull()) {
            image.append('\0');
            continue;
        }
        image.append('\1');
        QList<QByteArray> kept;
        for (const QVariant &p : pieces)
            if (!p.toByteArray().isEmpty() || (kept.isEmpty() && width == 1))
                kept << p.toByteArray();
        appendLength(image, kept.size());
        for (const QByteArray &p : kept) {
            appendLength(image, p.size());
            image.append(p);
        }
    }
    return image;
}

QString rowHash(const QString &table, int chunks, const QString &alias)
{
    const QStringList longs = longColumns(table);
    QStringList pieces;
    for (const QString &c : copyColumns(table))
        pieces << (longs.contains(c) ? longPiece(column(alias, c), chunks)
                                     : shortPiece(column(alias, c)));
    return QStringLiteral("HASHBYTES('SHA1',%1)").arg(pieces.join(QLatin1Char('+')));
}

QString sizeBatch(const QString &target, const QList<qint32> &ids)
{
    constexpr int kIdsPerStatement = 1000;
    QStringList statements;
    for (const QString &table : templateTables()) {
        QStringList lengths;
        for (const QString &c : copyColumns(table))
            lengths << QStringLiteral("ISNULL(DATALENGTH(%1),0)").arg(c);
        for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement)
            statements << QStringLiteral("select count(*), sum(cast(%1 as bigint)) from %2 "
                                         "where VT_ID in (%3)")
                              .arg(lengths.join(QLatin1Char('+')), qualified(target, table),
                                   idList(ids.mid(from, kIdsPerStatement)));
    }
    return statements.join(kSeparator);
}

int readResultCount(bool withSource)
{
    const int tables = int(templateTables().size());
    return withSource ? 1 + 2 * tables : tables;
}

QString readBatch(const QString &source, const QString &target, const QList<qint32> &ids,
                  int chunks, const ServerVersion &server)
{
    if (ids.size() <= kProcedureIds)
        return call(readProcedure(source, target, chunks, server), idList(ids));
    return readStatements(source, target, idList(ids), chunks, server).join(kSeparator);
}

QString templateTransaction(const QString &target, qint32 id, int position,
                            const TemplateImage &before, const QStringList &writes,
                            const ServerVersion &server)
{
    QStringList parts{QStringLiteral("BEGIN TRANSACTION")};
    QStringList conditions;
    if (server.hasHashBytes() && checkedTableSets().contains(tablesOf(before)))
        parts << heldCheck(target, id, position, before);
    else
        for (const TableImage &table : before.tables)
            conditions << QStringLiteral("NOT (%1)")
                              .arg(holdsCondition(target, table.table, id, before.chunks, table,
                                                  server));
    if (!conditions.isEmpty())
        parts << QStringLiteral("IF %1 BEGIN ROLLBACK TRANSACTION RAISERROR(%2, 16, 1) RETURN END")
                     .arg(conditions.join(QStringLiteral(" OR ")), literal(changedText(id)));
    // XACT_ABORT (set on the connection) ends the batch on most errors; these guards stop it
    // before COMMIT on the others.
    for (const QString &w : writes)
        parts << w << QStringLiteral("IF @@ERROR <> 0 RETURN");
    // What the writes left, read under the transaction's own locks with the expression every
    // check uses: what undo later looks for, whatever the target's column types made of it.
    for (const TableImage &table : before.tables)
        parts << fingerprintSelect(target, table.table, {id}, before.chunks, server);
    parts << QStringLiteral("COMMIT TRANSACTION")
          << QStringLiteral("SELECT %1, @@TRANCOUNT").arg(position);
    return parts.join(kSeparator);
}

QStringList copyWrites(qint32 id, const QString &source, const QString &target, int mode)
{
    if (tablesForMode(mode).isEmpty())
        return {};
    return {call(writeProcedure(source, target, mode), QString::number(id))};
}

QStringList restoreWrites(qint32 id, const QString &target, const TemplateImage &image,
                          const ServerVersion &server,
                          const std::function<QString(const QVariant &)> &literalOf)
{
    QStringList writes;
    // Items and labels go before their header row, as in the copy.
    for (auto it = image.tables.crbegin(); it != image.tables.crend(); ++it)
        writes << QStringLiteral("delete from %1 Where VT_ID = %2")
                      .arg(qualified(target, it->table), QString::number(id));
    // Several rows in one statement: a VALUES list from SQL Server 2008 on, before it
    // INSERT ... SELECT ... UNION ALL SELECT ....
    const bool values = server.hasMultiRowValues();
    for (const TableImage &table : image.tables) {
        const QString head = QStringLiteral("insert %1(%2) ")
                                 .arg(qualified(target, table.table),
                                      copyColumns(table.table).join(QLatin1Char(',')));
        for (qsizetype from = 0; from < table.rows.size(); from += kRowsPerInsert) {
            QStringList rows;
            for (qsizetype r = from; r < qMin(table.rows.size(), from + kRowsPerInsert); ++r) {
                QStringList cells;
                for (const QVariant &v : table.rows.at(r))
                    cells << (literalOf ? literalOf(v) : literal(v));
                const QString list = cells.join(QLatin1Char(','));
                rows << (values ? QLatin1Char('(') + list + QLatin1Char(')')
                                : QStringLiteral("select ") + list);
            }
            writes << head + (values ? QStringLiteral("values ") + rows.join(QLatin1Char(','))
                                     : rows.join(QStringLiteral(" union all ")));
        }
    }
    return writes;
}

QString literal(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("NULL");
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime:
        return QLatin1Char('\'') +
               value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QLatin1Char('\'');
    default: {
        QString text = value.toString();
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QStringLiteral("N'") + text + QLatin1Char('\'');
    }
    }
}

QString changedText(qint32 id)
{
    return QStringLiteral("单据模版 %1 在备份之后已被他人改动，该模版未作任何改动，请重新复制。")
        .arg(id);
}

qint32 changedId(const QString &serverMessage)
{
    static const QRegularExpression pattern(
        QStringLiteral("单据模版 (-?\\d+) 在备份之后已被他人改动"));
    const QRegularExpressionMatch m = pattern.match(serverMessage);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace BackupSql
