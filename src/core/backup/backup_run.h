#pragma once

#include "core/backup/backup_store.h"
#include "core/copy/copy_types.h"
#include "core/data/connection.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class CancelToken;

// The steps that the copy with backups and undo share: reading templates with their
// fingerprints, sending several templates' transactions in one round trip, and finding out
// what a batch whose connection dropped did commit.
namespace BackupRun
{

// A template as one read saw it.
struct ReadTemplate {
    bool inSource = false;
    QVariant mode;
    TemplateImage target; // all four tables
    TemplateImage source; // fingerprints only, all four tables
};

struct ReadResult {
    bool ok = false;
    QString error;
    QHash<qint32, ReadTemplate> templates;
};

// One round trip (two when long values need more pieces). Source empty: target only.
ReadResult read(Connection &connection, const QString &source, const QString &target,
                const QList<qint32> &ids, int minimumChunks);

// `image` narrowed to `tables`, in that order.
TemplateImage only(const TemplateImage &image, const QStringList &tables);
// Fingerprints only.
TemplateImage fingerprints(const TemplateImage &image);
// The same tables with the same rows (as multisets of fingerprints).
bool sameRows(const TemplateImage &a, const TemplateImage &b);
QStringList tablesOf(const TemplateImage &image);

struct Transaction {
    int position = 0;
    qint32 id = 0;
    QString sql;
    // The tables whose rows the transaction reads back before its commit (in this order) and
    // the pieces of long values that read covers (BackupSql::templateTransaction).
    QStringList tables;
    int chunks = 0;
};

struct WriteResult {
    QList<int> confirmed; // positions whose commit the server confirmed, in order
    // Of those, what the target held once each had written, as its transaction read it back;
    // a position is missing when that read did not cover every byte written.
    QHash<int, TemplateImage> written;
    int failedPosition = -1; // first position not confirmed, -1 when all were
    QString error;
    bool connectionLost = false; // the unconfirmed ones may or may not have committed
};

// Sends the transactions in one batch; the batch stops at the first that fails.
WriteResult write(Connection &connection, const QList<Transaction> &transactions,
                  CancelToken *cancel);

// Session settings of a run's target connection.
QString sessionSettings(int lockTimeoutSeconds);

// A transaction whose commit the server did not confirm.
struct Unconfirmed {
    qint32 id = 0;
    TemplateImage before;   // what its check found in the target
    TemplateImage expected; // what it was meant to write (fingerprints; may be empty)
};

// After a dropped connection: which of `pending` (by position) did commit, by what the target
// now holds, read through a new connection. Empty when that fails too.
QSet<int> committedAfterLoss(const LoginTarget &login, const QString &target,
                             const QHash<int, Unconfirmed> &pending);

// The most room the store needs for the backups of `templates` templates whose rows (in the
// four tables) hold `valueBytes` bytes of values: uncompressed images, fingerprints, the entry
// rows and the write-ahead log's head room. Zero templates and bytes: the head room alone.
qint64 backupBound(qint64 valueBytes, qint64 rows, qint64 templates);

// Reads (one round trip, no locks) how many rows and bytes of values the target holds for the
// ids, and returns backupBound() of them; -1 with *error when the read fails.
qint64 readBackupBound(Connection &connection, const QString &target, const QList<qint32> &ids,
                       QString *error);

// A long value past what a fingerprint covers on this server.
QString tooLongText(const ServerVersion &server);
QString commitNotConfirmedText();
QString notInSourceText();

} // namespace BackupRun
