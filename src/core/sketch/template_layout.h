#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class Connection;
class RecordSet;
struct TemplateImage;

// A stored number as the sketch reads it: absent when NULL or not a number. 64 bits, so that
// sums of absurd stored values cannot overflow.
using Twips = std::optional<qint64>;

// A box in twips (1/1440 inch) as stored; any part may be NULL.
struct StoredBox {
    Twips x, y, width, height;
    bool complete() const { return x && y && width && height; }
    bool operator==(const StoredBox &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const StoredBox &o) const { return !(*this == o); }
};

// One row of VoucherItems (display) or VoucherItems_Prn (print).
struct LayoutItem {
    qint32 number = 0; // CardItemNum
    QString caption;   // CardItemName, or PrintCaption on a print template
    bool captionNull = false;
    bool body = false;   // CardSection 'B': a column of the body grid
    bool hidden = false; // ShowIt = 0
    Twips tabIndex;
    StoredBox box; // COX, COY, Width, Height
    QString fontState;
};

// One row of VoucherFiexdLabel.
struct LayoutLabel {
    QString text;
    bool textNull = false;
    StoredBox box; // X, Y, Width, Height
    QString fontState;
    bool border = false; // nBorder other than 0
};

// What the sketch draws of one template: the page, title, body area, items and labels.
struct TemplateLayout {
    qint32 id = 0;
    QString database;
    QString name;
    QVariant mode;
    bool print = false; // drawn from the print tables (mode 1)
    Twips width, height;
    QString title;
    bool titleNull = true;
    Twips titleTop, titleLeft;
    QString titleFontState;
    StoredBox body; // VT_BodyLeft, VT_BodyTop, VT_BodyWidth, VT_BodyHeight
    Twips bodyMaxRows;
    QList<LayoutItem> items;
    QList<LayoutLabel> labels;
};

// A FontState text ("宋体,9,0,0,0": name, points, bold, italic, underline) taken apart; a
// missing or unreadable part keeps its default.
struct FontState {
    QString family;
    double points = 9;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const FontState &o) const
    {
        return family == o.family && points == o.points && bold == o.bold && italic == o.italic &&
               underline == o.underline;
    }
};
FontState parseFontState(const QString &text);

// The batch that reads one template's rows for the sketch from each of the databases: per
// database four result sets (header, display items, print items, labels). The id goes in as
// a number and the names as bracketed identifiers.
QString layoutBatch(qint32 id, const QStringList &databases);

// One database's four result sets as a layout; nullopt when the header has no row.
std::optional<TemplateLayout> layoutFromRows(qint32 id, const QString &database,
                                             const RecordSet &header, const RecordSet &items,
                                             const RecordSet &printItems, const RecordSet &labels);

// The layouts of template id in each database, read in one batch through connection.
struct LayoutRead {
    bool ok = false;
    QString error;
    QList<std::optional<TemplateLayout>> layouts; // one per database, nullopt: no such template
};
LayoutRead readLayouts(Connection &connection, qint32 id, const QStringList &databases);

// A template as a run's backup keeps it (how the target held it before the copy); nullopt
// when the backup holds no VoucherTemplates row (the template was not there).
std::optional<TemplateLayout> layoutFromImage(qint32 id, const QString &database,
                                              const TemplateImage &image);
