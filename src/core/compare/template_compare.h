#pragma once

#include "core/copy/copy_types.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>

class CancelToken;

// What a copy would do to one template in the target.
enum class CompareStatus {
    NotInSource, // no VoucherTemplates row in the source: the copy stops there
    NotCopied,   // a mode other than 0 or 1 (NULL included): the copy sends nothing
    New,         // no VoucherTemplates row in the target
    Same,        // the tables of its mode hold the same rows, byte for byte
    Overwrite,   // otherwise
};

QString compareStatusText(CompareStatus status);

// One of the four tables for one template: rows on both sides, and whether they differ as
// multisets of rows over the copied columns.
struct TableComparison {
    QString table;
    int sourceRows = 0;
    int targetRows = 0;
    bool written = false; // the template's mode replaces this table
    bool differs = false; // only looked at for tables that are written
};

// A VoucherTemplates column whose value the copy would change.
struct ColumnDifference {
    QString column;
    QVariant source;
    QVariant target;
};

struct TemplateComparison {
    qint32 id = 0;
    QString name; // the source's VT_Name, else the name the caller gave
    CompareStatus status = CompareStatus::NotInSource;
    QVariant mode;
    QList<TableComparison> tables; // the four tables, in copy order
    QList<ColumnDifference> columns;
};

struct CompareResult {
    bool ok = false;
    QString error;                       // why the compare could not be made
    QList<TemplateComparison> templates; // in the order asked for
    int count(CompareStatus status) const;
    // The ids the copy can leave alone.
    QSet<qint32> identicalIds() const;
};

// Compares the given templates of the source with the target the way the copy would replace
// them. Reads both account sets through one connection (to the target, as the copy) and a
// batch per kChunk templates; writes nothing. Where the server can hash (SQL Server 2005 and
// later) that batch brings only per-template digests, and the rows are read only for the
// templates the copy would overwrite; on SQL Server 2000 it brings both sides' rows.
class TemplateCompare
{
  public:
    TemplateCompare(QString server, QString password, QString source, QString target,
                    QList<CopyItem> items);

    // Called before each batch and at the end with the templates done and the total.
    void setProgress(std::function<void(int done, int total)> progress);
    // Cancelling stops the compare between batches and interrupts the one under way; the
    // result then fails with compareCancelledText().
    void setCancelToken(CancelToken *token);
    // A read that waits longer than this on another session's lock fails with
    // lockedByOthersText(), as the copy's statements do.
    void setLockTimeout(int seconds) { m_lockTimeoutSeconds = seconds; }

    CompareResult run();

    static constexpr int kChunk = 500;

  private:
    std::function<void(int, int)> m_progress;
    CancelToken *m_cancel = nullptr;
    QString m_server;
    QString m_password;
    QString m_source;
    QString m_target;
    QList<CopyItem> m_items;
    int m_lockTimeoutSeconds = kDefaultLockTimeoutSeconds;
};

// Compares one template whose rows are at hand, per table in templateTables() order (an
// import's package against the target's rows), as TemplateCompare does.
TemplateComparison compareTemplateRows(const CopyItem &item,
                                       const QList<QList<QVariantList>> &sourceTables,
                                       const QList<QList<QVariantList>> &targetTables);

// The batch that reads the rows of a chunk of templates from both sides (only their
// VoucherTemplates rows when headerOnly).
QString compareBatch(const QList<qint32> &ids, const QString &source, const QString &target,
                     bool headerOnly = false);

// The digest batch for a chunk: the source's [VT_ID, mode, name], then per copied table
// [VT_ID, source rows, target rows, state] (0 same, 1 different, 2 not decided by digests).
QString compareDigestBatch(const QList<qint32> &ids, const QString &source, const QString &target);
// Pieces of 8000 bytes of each long value the digests cover; longer ones have rows read.
constexpr int kDigestChunks = 4;

// Texts for the copy's confirmation box and the compare's messages.
QString compareCountsText(const CompareResult &result);
QString compareDetailsText(const CompareResult &result);
QString compareFailedText(const QString &error);
QString compareCancelledText();
QString compareProgressText(int done, int total);
// A value as the comparison shows it: NULL and empty text are told apart.
QString compareValueText(const QVariant &value);
