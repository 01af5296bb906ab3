/*
 * Reads a RecordSet's cells by position. Any row or column out of range gives an invalid QVariant,
 * which is how fields() answers at EOF.
 */
#include "core/data/record_set.h"

QVariant RecordSet::fields(int column) const
{
    return value(int(position), column);
}

QVariant RecordSet::value(int row, int column) const
{
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows.at(row).size())
        return {};
    return rows.at(row).at(column);
}

int RecordSet::fieldIndex(const QString &name) const
{
    for (int i = 0; i < fieldNames.size(); ++i) {
        if (fieldNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
