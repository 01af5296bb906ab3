#pragma once

#include "core/copy/copy_run.h"

class CancelToken;

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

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
// batch per kChunk templates; writes nothing.
class TemplateCompare
{
  public:
    TemplateCompare(QString server, QString password, QString source, QString target,
                    QList<CopyItem> items);

    // A read that waits longer than this on another session's lock fails with
    // lockedByOthersText(), as the copy's statements do.
    void setLockTimeout(int seconds) { m_lockTimeoutSeconds = seconds; }
    // Checked between batches; interrupts the read under way.
    void setCancelToken(CancelToken *token) { m_cancel = token; }

    CompareResult run();

    static constexpr int kChunk = 500;

  private:
    QString m_server;
    QString m_password;
    QString m_source;
    QString m_target;
    QList<CopyItem> m_items;
    int m_lockTimeoutSeconds = CopyRun::kDefaultLockTimeoutSeconds;
    CancelToken *m_cancel = nullptr;
};

// The batch that reads the rows of a chunk of templates from both sides.
QString compareBatch(const QList<qint32> &ids, const QString &source, const QString &target);

// Texts for the copy's confirmation box and the compare's messages.
QString compareCountsText(const CompareResult &result);
QString compareDetailsText(const CompareResult &result);
QString compareFailedText(const QString &error);
// A value as the comparison shows it: NULL and empty text are told apart.
QString compareValueText(const QVariant &value);
