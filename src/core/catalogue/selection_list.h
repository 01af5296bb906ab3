#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

class CatalogueModel;

// One template picked for copying. The list box shows `text`; `id` is kept beside it so that
// duplicate checks and the copy run use the full 32-bit identifier, never the text.
struct SelectionEntry {
    qint64 id = 0;
    QString name; // null when VT_Name is NULL
    QString text;

    // "<VT_ID>     <VT_Name>"; a NULL name adds nothing.
    static QString textFor(qint64 id, const QVariant &name);
    static SelectionEntry make(qint64 id, const QVariant &name);

    bool operator==(const SelectionEntry &other) const
    {
        return id == other.id && name == other.name && text == other.text;
    }
};

// The templates chosen for copying, in the order they were taken (list box `LstYx`).
class SelectionList : public QAbstractListModel
{
    Q_OBJECT
  public:
    enum Roles { IdRole = Qt::UserRole + 1 };

    enum class Outcome {
        Added,            // at least one entry appended (or ">>" ran to the end)
        AlreadyListed,    // ">" refused: the current row is listed
        DuplicateStopped, // ">>" stopped on a listed row; rows taken before it stay
        AtEof,            // ">" past the last row: nothing happens, nothing is shown
        NoIdentifier,     // the current row has no numeric VT_ID: taken no further
    };
    Q_ENUM(Outcome)

    // Refusal texts, shown with an OK button only and no icon.
    static inline const QString MessageTitle = QStringLiteral("信息提示");
    static inline const QString AlreadyListedMessage =
        QStringLiteral("该模版已选入，请选择其他单据模版！");
    static inline const QString DuplicateStoppedMessage =
        QStringLiteral("模版重复选入，请选择其他单据模版！");
    // The message an outcome shows, or an empty text when it shows none.
    static QString messageFor(Outcome outcome);

    explicit SelectionList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    qint64 idAt(int row) const;
    QString textAt(int row) const;
    const QList<SelectionEntry> &entries() const { return m_entries; }

    // ">": append the catalogue's current row and move it one row on.
    Outcome takeCurrent(CatalogueModel *catalogue);
    // ">>": append the current row and every row after it, stopping at the first listed one
    // (the catalogue stays there); at the end the catalogue returns to its first row.
    Outcome takeRest(CatalogueModel *catalogue);
    // "<": remove the selected entry (-1 when none) and return the row to select next: the
    // last entry, or -1 when the list is empty or nothing was removed. The catalogue returns to its
    // first row unless it is past the last one.
    int removeAt(int selectedRow, CatalogueModel *catalogue);
    // "<<": remove every entry; the catalogue returns to its first row.
    void clear(CatalogueModel *catalogue);

  private:
    QList<SelectionEntry> m_entries;
    QSet<qint64> m_ids;
};
