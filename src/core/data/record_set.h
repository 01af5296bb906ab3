#pragma once

#include <QStringList>
#include <QVariant>
#include <QVector>

// One result set, read whole from a forward-only query, with a current row.
class RecordSet
{
  public:
    QStringList fieldNames;
    QVector<QVector<QVariant>> rows;

    int recordCount() const { return int(rows.size()); }
    // Past the last row (always on an empty set).
    bool isEof() const { return position >= rows.size(); }
    int currentRow() const { return int(position); }
    void setCurrentRow(int row) { position = qBound(qsizetype(0), qsizetype(row), rows.size()); }
    void moveNext()
    {
        if (!isEof())
            ++position;
    }
    void moveFirst() { position = 0; }

    // The current row's value at a column position; invalid at EOF.
    QVariant fields(int column) const;
    QVariant value(int row, int column) const;
    // Case-insensitive, as SQL Server names columns; -1 when absent.
    int fieldIndex(const QString &name) const;

  private:
    qsizetype position = 0;
};
