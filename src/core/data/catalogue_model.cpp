/*
 * Shows a RecordSet as a two-column grid of VT_ID and VT_Name, found by name when setRecordSet
 * resets the model, so the query may place them anywhere. The record set's cursor is the model's
 * current row; every move goes through setCurrentRow, which emits currentRowChanged only when the
 * row really changes.
 */
#include "core/data/catalogue_model.h"

CatalogueModel::CatalogueModel(QObject *parent) : QAbstractTableModel(parent) {}

void CatalogueModel::setRecordSet(const RecordSet &set)
{
    beginResetModel();
    m_set = set;
    m_set.moveFirst();
    m_idColumn = m_set.fieldIndex(QStringLiteral("VT_ID"));
    m_nameColumn = m_set.fieldIndex(QStringLiteral("VT_Name"));
    endResetModel();
    // Emitted unconditionally, because the whole set was replaced even if the first row's number
    // is the same as before.
    emit currentRowChanged(m_set.currentRow());
}

int CatalogueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_set.recordCount();
}

int CatalogueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CatalogueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int column = index.column() == 0 ? m_idColumn : m_nameColumn;
    const QVariant value = m_set.value(index.row(), column);
    return value.isNull() ? QVariant() : value;
}

QVariant CatalogueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return {};
    return section == 0 ? QStringLiteral("ID") : QStringLiteral("模板名称");
}

void CatalogueModel::setCurrentRow(int row)
{
    const int before = m_set.currentRow();
    m_set.setCurrentRow(row);
    // Compared with the row the set ended on, not the one asked for, so a move that leaves it in
    // place emits nothing.
    if (m_set.currentRow() != before)
        emit currentRowChanged(m_set.currentRow());
}

void CatalogueModel::moveNext()
{
    setCurrentRow(m_set.currentRow() + 1);
}

void CatalogueModel::moveFirst()
{
    setCurrentRow(0);
}

QVariant CatalogueModel::currentId() const
{
    return m_set.fields(m_idColumn);
}

QVariant CatalogueModel::currentName() const
{
    return m_set.fields(m_nameColumn);
}
