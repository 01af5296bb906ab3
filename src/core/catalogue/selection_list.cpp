/*
 * Keeps the ordered list of templates picked from the catalogue as a flat Qt list model, with a
 * set of identifiers beside the entries so duplicates are refused without scanning. The take
 * methods read the catalogue's current row, turn VT_ID into a number and move the catalogue cursor
 * on; removing and clearing move it back to its first row. m_entries and m_ids are always changed
 * together between the model's begin and end notifications, so the set holds exactly the listed
 * identifiers.
 */
#include "core/catalogue/selection_list.h"

#include "core/data/catalogue_model.h"

#include <optional>

namespace
{

// VT_ID arrives as whatever integer type the driver chose; compare it as a number.
std::optional<qint64> identifierOf(const QVariant &value)
{
    // A NULL or non-numeric VT_ID gives no value, which the take methods report as NoIdentifier
    // instead of listing an id of 0.
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

} // namespace

QString SelectionEntry::textFor(qint64 id, const QVariant &name)
{
    // Example: id 12 with the name Invoice gives 12, five spaces, Invoice; with a NULL name the
    // text ends after the five spaces.
    QString text = QString::number(id) + QStringLiteral("     ");
    if (!name.isNull())
        text += name.toString();
    return text;
}

SelectionEntry SelectionEntry::make(qint64 id, const QVariant &name)
{
    return SelectionEntry{id, name.isNull() ? QString() : name.toString(), textFor(id, name)};
}

QString SelectionList::messageFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::AlreadyListed:
        return AlreadyListedMessage;
    case Outcome::DuplicateStopped:
        return DuplicateStoppedMessage;
    case Outcome::Added:
    case Outcome::AtEof:
    case Outcome::NoIdentifier:
        break;
    }
    return {};
}

SelectionList::SelectionList(QObject *parent) : QAbstractListModel(parent) {}

int SelectionList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant SelectionList::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another model and any index with a parent, since the list has one level
    // only.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SelectionEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case IdRole:
        return entry.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> SelectionList::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    return names;
}

qint64 SelectionList::idAt(int row) const
{
    // value() yields a default entry for a row out of range, so idAt gives 0 and textAt an empty
    // text instead of failing.
    return m_entries.value(row).id;
}

QString SelectionList::textAt(int row) const
{
    return m_entries.value(row).text;
}

SelectionList::Outcome SelectionList::takeCurrent(CatalogueModel *catalogue)
{
    // Past the last row nothing is added and the cursor stays where it is.
    if (catalogue->isEof())
        return Outcome::AtEof;
    const std::optional<qint64> id = identifierOf(catalogue->currentId());
    if (!id)
        return Outcome::NoIdentifier;
    // A listed id leaves the catalogue on the refused row.
    if (m_ids.contains(*id))
        return Outcome::AlreadyListed;

    const int row = count();
    beginInsertRows({}, row, row);
    m_entries.append(SelectionEntry::make(*id, catalogue->currentName()));
    m_ids.insert(*id);
    endInsertRows();
    catalogue->moveNext();
    return Outcome::Added;
}

SelectionList::Outcome SelectionList::takeRest(CatalogueModel *catalogue)
{
    // Collected first and inserted in one go, so a long catalogue costs the view one update.
    QList<SelectionEntry> taken;
    QSet<qint64> takenIds;
    auto outcome = Outcome::Added;
    while (!catalogue->isEof()) {
        const std::optional<qint64> id = identifierOf(catalogue->currentId());
        if (!id) {
            outcome = Outcome::NoIdentifier;
            break;
        }
        // takenIds also catches an id repeated within this same pass, which m_ids does not hold
        // yet.
        if (m_ids.contains(*id) || takenIds.contains(*id)) {
            outcome = Outcome::DuplicateStopped;
            break;
        }
        taken.append(SelectionEntry::make(*id, catalogue->currentName()));
        takenIds.insert(*id);
        catalogue->moveNext();
    }

    if (!taken.isEmpty()) {
        beginInsertRows({}, count(), count() + int(taken.size()) - 1);
        m_entries.append(taken);
        m_ids.unite(takenIds);
        endInsertRows();
    }
    // Only a pass that reached the end rewinds. Example: with ids 1, 2, 3 and 2 already listed, 1
    // is appended, the catalogue stays on 2 and DuplicateStopped is returned.
    if (outcome == Outcome::Added)
        catalogue->moveFirst();
    return outcome;
}

int SelectionList::removeAt(int selectedRow, CatalogueModel *catalogue)
{
    // Example: removing row 1 of three entries leaves two, and row 1, now the last, is returned;
    // removing the only entry gives count() - 1, which is -1.
    const bool removing = selectedRow >= 0 && selectedRow < count();
    if (removing) {
        beginRemoveRows({}, selectedRow, selectedRow);
        m_ids.remove(m_entries.takeAt(selectedRow).id);
        endRemoveRows();
    }
    if (!catalogue->isEof())
        catalogue->moveFirst();
    // Nothing was selected, so nothing becomes selected.
    return removing ? count() - 1 : -1;
}

void SelectionList::clear(CatalogueModel *catalogue)
{
    // An empty list sends no reset notification, but the catalogue is rewound either way.
    if (!m_entries.isEmpty()) {
        beginResetModel();
        m_entries.clear();
        m_ids.clear();
        endResetModel();
    }
    catalogue->moveFirst();
}
