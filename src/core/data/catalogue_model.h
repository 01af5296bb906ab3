#pragma once

#include "core/data/record_set.h"

#include <QAbstractTableModel>

// The catalogue the grid shows: a record set with a current row, of which the grid shows the
// columns VT_ID and VT_Name, found by name in whatever the query returned.
class CatalogueModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit CatalogueModel(QObject *parent = nullptr);

    void setRecordSet(const RecordSet &set);
    const RecordSet &recordSet() const { return m_set; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Record-set movement; every change of the current row is signalled.
    int recordCount() const { return m_set.recordCount(); }
    bool isEof() const { return m_set.isEof(); }
    int currentRow() const { return m_set.currentRow(); }
    void setCurrentRow(int row);
    void moveNext();
    void moveFirst();
    // The current row's value at a column position of the query (0 is VT_ID, 1 VT_Name in the
    // catalogue's own queries).
    QVariant fields(int column) const { return m_set.fields(column); }
    // The current row's VT_ID and VT_Name, by name.
    QVariant currentId() const;
    QVariant currentName() const;

  signals:
    // row == recordCount() when past the last row.
    void currentRowChanged(int row);

  private:
    RecordSet m_set;
    int m_idColumn = -1;
    int m_nameColumn = -1;
};
