#pragma once

#include "core/backup/backup_store.h"
#include "core/data/server_version.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// SQL texts of the copy with backups and of undo. A row's fingerprint is computed by the
// server with one expression, the same in every read and every check, so two fingerprints
// are equal exactly when the rows hold the same bytes (SHA-1 aside).
namespace BackupSql
{

// 8000-byte pieces of the long columns that a fingerprint covers unless told more.
constexpr int kDefaultChunks = 1;
// A long value's fingerprint hashes its first pieces together directly (the form backups
// made by earlier versions hold) and then groups of pieces, each group hashed on its own, so
// that no HASHBYTES input passes 8000 bytes (the limit before SQL Server 2016).
constexpr int kInlinePieces = 300;
constexpr int kGroupPieces = 390;
// 4 + 20 * (kInlinePieces + groups) <= 8000: about 283 MB in one value.
constexpr int kMaxChunks = kInlinePieces + 90 * kGroupPieces;

// The text/ntext columns, hashed piece by piece; every other column holds at most 8000 bytes.
QStringList longColumns(const QString &table);

// The fingerprint of a row of `table` (columns of the copy statements), qualified by alias
// when not empty.
QString rowHash(const QString &table, int chunks, const QString &alias = QString());

// The most pieces a read covers, and the long values' bytes in one row that makes: a
// fingerprint's input within 8000 bytes; an image's columns within the 4096 of a select.
int maxChunks(const ServerVersion &server);
qint64 maxLongBytes(const ServerVersion &server);

// Pieces needed for a long value of this many bytes.
int chunksFor(qint64 bytes, const ServerVersion &server);

// A piece of a long value in a row's image (servers without HASHBYTES): characters of
// ntext, bytes of text; either way at most 8000 bytes.
constexpr int kImagePieceUnits = 4000;
// The columns after VT_ID that carry a row's fingerprint in readBatch(): the hash, or
// without HASHBYTES the row's image in pieces.
int fingerprintWidth(const QString &table, int chunks, const ServerVersion &server);
// A row's fingerprint from those columns: the server's hash, or without HASHBYTES the
// row's image (every column's bytes, exact), which the check then compares column by column.
QByteArray fingerprint(const QString &table, const QVariantList &cells,
                       const ServerVersion &server);

// Temporary procedures of the session (#vtcopy_...), so that the long fingerprint
// expressions and the copy's statements go to the server once per connection instead of once
// per template. A procedure's name is derived from its text: the same text, the same name;
// different tables, databases or pieces, different names.
struct SessionProcedure {
    QString name;
    QString create; // creates it unless the session has it: one statement, for any batch
};
// What the statements below call for a read of `target` (and `source`, when not empty) with
// `chunks` pieces: the read, the fingerprints of the target's rows, the checks before each
// write and the copy's writes. The read's batch creates those its session lacks (temporary
// procedures vanish with the session).
QList<SessionProcedure> sessionProcedures(const QString &source, const QString &target, int chunks,
                                          const ServerVersion &server);
// Ids one call of a procedure takes: a batch of the runner at most. More ids are read with
// the statements spelled out.
constexpr int kProcedureIds = 25;

// The fingerprints of `table`'s rows in `database` for the ids: [VT_ID, fingerprint columns,
// longest long value in bytes] per row (no locks). With at most kProcedureIds ids, a call of
// the session's procedure (sessionProcedures() of that database as target, these chunks);
// otherwise the SELECT itself.
QString fingerprintSelect(const QString &database, const QString &table, const QList<qint32> &ids,
                          int chunks, const ServerVersion &server);

// What the check before a write compares per table where the server hashes: the number of
// rows and five sums of the 4-byte pieces of their fingerprints (equal for equal multisets of
// fingerprints, whatever their order, SHA-1 and such sums aside).
QList<qint64> heldDigest(const TableImage &image);

// One round trip that reads, for the ids: (when source is not empty) the modes in the source
// [VT_ID, VT_TemplateMode]; then per table of templateTables() the target's rows
// [VT_ID, fingerprint columns, longest long value in bytes, columns...]; then (when source is
// not empty) per table the source's [VT_ID, fingerprint columns, longest long value]. Reads
// take no locks. With at most kProcedureIds ids, a call of the session's procedure.
QString readBatch(const QString &source, const QString &target, const QList<qint32> &ids,
                  int chunks, const ServerVersion &server);
int readResultCount(bool withSource);

// Per table and slice of ids, [rows, bytes of their values] the target holds for the ids.
QString sizeBatch(const QString &target, const QList<qint32> &ids);

// The statements of one template's transaction: a check that the target still holds `before`
// in its tables (locking the rows it reads until the commit), failing with changedText(id);
// then `writes`; then per table of `before` what the target now holds for the id, read as
// readBatch() reads the source [VT_ID, fingerprint columns, longest long value] with
// `before.chunks` pieces (which must cover the longest value written); then the commit and a
// marker row [position, @@TRANCOUNT]. Where the server hashes, the check calls the session's
// procedures (see sessionProcedures()).
QString templateTransaction(const QString &target, qint32 id, int position,
                            const TemplateImage &before, const QStringList &writes,
                            const ServerVersion &server);

// The copy's writes for a mode: a call of the session's procedure that runs the deletes and
// insert-selects of the copy statements, each as its own text with the id in it, and rolls
// back the transaction when one fails (see sessionProcedures() with the source).
QStringList copyWrites(qint32 id, const QString &source, const QString &target, int mode);
// Undo's writes: the tables of `image` emptied for the id, then its rows inserted, several rows
// to a statement in the form the server's version takes; each value written by `literalOf`
// (default: literal()).
QStringList restoreWrites(qint32 id, const QString &target, const TemplateImage &image,
                          const ServerVersion &server,
                          const std::function<QString(const QVariant &)> &literalOf = {});

// A value as a T-SQL literal (NULL, number, N'text', 0x...).
QString literal(const QVariant &value);

// The message a check raises; changedId() finds the id in a server message (or 0).
QString changedText(qint32 id);
qint32 changedId(const QString &serverMessage);

} // namespace BackupSql
