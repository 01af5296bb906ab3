/*
 * Draws a template's layout, or the change a copy makes to it, as a list of shapes in twips that
 * can later be painted at any resolution. place() turns a stored TemplateLayout into rectangles
 * for the page, title, body grid, header items and labels, and notes each part it cannot draw as
 * stored. SketchBuilder appends Box, Line and Text shapes to the Sketch while keeping a running
 * position, y going down and right tracking the widest point, as headings, panels, legend and
 * notes are stacked. Sketch::ofTemplate and Sketch::ofDifference drive that order and end with
 * finish(), which fixes the extent that pixelSize and paint rely on. paint maps twips to pixels at
 * 1440 per inch, and sketchImage and saveSketch use it for PNG, SVG and PDF output.
 */
#include "core/sketch/sketch.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

// Past this many twips (about 88 cm) a place or size is taken for a broken row, not a layout.
constexpr qint64 kLimit = 50000;
// Blank space around the whole sketch and the left edge of every note line (240 twips, a sixth of
// an inch).
constexpr qreal kMargin = 240;
constexpr qreal kGap = 480;       // between side-by-side panels
constexpr qreal kTextTwips = 180; // 9 points: headings, legend, notes
// Height of one line of 9-point text; every note line and legend entry moves y down by this.
constexpr qreal kLine = 270;
// Width given to a body column whose stored width is empty, out of range or not above 0, and the
// least width of a body grid built from its columns.
constexpr qint64 kDefaultColumn = 1200;
// Height of the body's header row and of each drawn grid row.
constexpr qreal kGridRow = 300;
// Change lines drawn under the picture; any more are counted in one extra line.
constexpr int kChangeLinesDrawn = 40;
// The same cap for the list of parts not drawn as stored.
constexpr int kOmittedLinesDrawn = 40;
// Largest side of a PNG in pixels; sketchImage lowers the zoom to stay within it.
constexpr int kMaxImageSide = 8000;
// How many cut body columns are named before the list ends with 等.
constexpr int kNamesListed = 8;
constexpr qreal kNoteWidth = 20000; // longer note lines are cut with "…"

// Unmarked outlines and note text.
const QColor kPlain(0x40, 0x40, 0x40);
// Hidden items, grid lines and the empty-body note.
const QColor kFaint(0xa8, 0xa8, 0xa8);
// Page and body frames that did not change.
const QColor kPage(0x90, 0x90, 0x90);
// Fill inside the page box.
const QColor kPaper(0xff, 0xff, 0xff);
// Fill of the whole extent, under every shape.
const QColor kCanvas(0xf4, 0xf4, 0xf4);

bool inRange(const Twips &t)
{
    // An empty Twips is out of range too, so a value that passes can be dereferenced.
    return t && *t >= -kLimit && *t <= kLimit;
}

// A family for Chinese text where the stored face is missing.
QString chineseFamily()
{
    // Looked up once; empty when no installed family supports Simplified Chinese, and then it is
    // left out of every fallback list.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// Fonts are cached by family and the three style flags only; the size is set per shape from its
// fontTwips, so it is not part of the key.
QFont fontFor(const FontState &state)
{
    static QMutex mutex;
    static QHash<QString, QFont> cache;
    const QString key = QStringLiteral("%1|%2%3%4")
                            .arg(state.family)
                            .arg(int(state.bold))
                            .arg(int(state.italic))
                            .arg(int(state.underline));
    // The cache is shared by every call, so the lookup and the insert are done under the lock.
    QMutexLocker lock(&mutex);
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QFont font;
    QStringList families;
    // Fallback order: the stored face, common Song faces, then whatever Chinese family the system
    // has, so Chinese captions still render when the stored face is missing.
    if (!state.family.isEmpty())
        families << state.family;
    families << QStringLiteral("SimSun") << QStringLiteral("宋体")
             << QStringLiteral("AR PL UMing CN");
    if (!chineseFamily().isEmpty())
        families << chineseFamily();
    font.setFamilies(families);
    font.setBold(state.bold);
    font.setItalic(state.italic);
    font.setUnderline(state.underline);
    cache.insert(key, font);
    return font;
}

QFont plainFont(bool bold = false)
{
    // A default FontState has no family, so the fallback list alone picks the face.
    FontState state;
    state.bold = bold;
    return fontFor(state);
}

// A text's width in twips at a size in twips.
qreal textWidth(const QString &text, const QFont &font, qreal sizeTwips)
{
    QFont f = font;
    // With the pixel size equal to the size in twips, the metrics count one pixel per twip and the
    // advance comes out in twips; the size is at least 1.
    f.setPixelSize(qMax(1, qRound(sizeTwips)));
    return QFontMetricsF(f).horizontalAdvance(text);
}

QString itemName(const LayoutItem &item)
{
    return item.captionNull ? QStringLiteral("项目 %1（标题为空）").arg(item.number)
                            : QStringLiteral("项目 %1「%2」").arg(item.number).arg(item.caption);
}

QString labelName(const LayoutLabel &label)
{
    return label.textNull ? QStringLiteral("标签（文字为空）")
                          : QStringLiteral("标签「%1」").arg(label.text);
}

// Where each part of one template goes, in the template's own twips.
struct Placed {
    struct Element {
        int index = -1; // in items / labels
        QRectF rect;
        bool degenerate = false; // width or height not above 0: drawn as a line
    };
    bool hasPage = false;
    QRectF page;
    bool hasTitle = false;
    QRectF title;
    bool hasBody = false;
    QRectF body;
    int bodyRows = 0;
    QList<Element> columns; // body items in TabIndex order
    QList<Element> items;   // header items
    QList<Element> labels;
    QStringList omitted;
    // Union of everything placed, in the template's own twips; null until the first include.
    QRectF bounds;

    void include(const QRectF &r)
    {
        // Normalized and given at least 1 twip each way, so a zero-width element still widens the
        // bounds and they are never null after an include.
        const QRectF n = r.normalized();
        const QRectF grown(n.topLeft(), QSizeF(qMax(n.width(), 1.0), qMax(n.height(), 1.0)));
        bounds = bounds.isNull() ? grown : bounds.united(grown);
    }
};

// A stored box as a rectangle, or why it cannot be drawn.
bool placeBox(const StoredBox &box, QRectF *rect, bool *degenerate, QString *why)
{
    // False, with *why, only when the box cannot be drawn; true with *why set means drawn but not
    // as stored.
    if (!box.complete()) {
        *why = QStringLiteral("位置或大小为空 %1，未画出").arg(boxText(box));
        return false;
    }
    if (!inRange(box.x) || !inRange(box.y) || !inRange(box.width) || !inRange(box.height)) {
        *why = QStringLiteral("位置或大小超出范围 %1，未画出").arg(boxText(box));
        return false;
    }
    *degenerate = *box.width <= 0 || *box.height <= 0;
    *rect = QRectF(*box.x, *box.y, qMax<qint64>(*box.width, 0), qMax<qint64>(*box.height, 0));
    // A width or height below 0 is drawn as 0: width -100 with height 300 becomes a vertical line
    // at x.
    if (*degenerate)
        *why = QStringLiteral("宽或高不大于 0 %1，画成一条线").arg(boxText(box));
    return true;
}

Placed place(const TemplateLayout &layout)
{
    Placed p;
    // The page is drawn only when both sizes are usable and above 0; otherwise the bounds come
    // from the content alone.
    if (inRange(layout.width) && inRange(layout.height) && *layout.width > 0 &&
        *layout.height > 0) {
        p.hasPage = true;
        p.page = QRectF(0, 0, *layout.width, *layout.height);
        p.include(p.page);
    } else {
        p.omitted << QStringLiteral("页面宽高为空或无效（%1 × %2），按内容的范围画出")
                         .arg(layout.width ? QString::number(*layout.width)
                                           : QStringLiteral("NULL"),
                              layout.height ? QString::number(*layout.height)
                                            : QStringLiteral("NULL"));
    }

    for (int i = 0; i < layout.items.size(); ++i) {
        const LayoutItem &item = layout.items.at(i);
        // Body items become grid columns below, not boxes at their stored place.
        if (item.body)
            continue;
        Placed::Element e{i, {}, false};
        QString why;
        const bool drawn = placeBox(item.box, &e.rect, &e.degenerate, &why);
        // A degenerate box is both drawn and noted.
        if (!why.isEmpty())
            p.omitted << itemName(item) + QStringLiteral("：") + why;
        if (drawn) {
            p.items << e;
            p.include(e.rect);
        }
        if (item.captionNull)
            p.omitted << QStringLiteral("项目 %1：标题为空，框中没有文字").arg(item.number);
    }
    for (int i = 0; i < layout.labels.size(); ++i) {
        const LayoutLabel &label = layout.labels.at(i);
        Placed::Element e{i, {}, false};
        QString why;
        const bool drawn = placeBox(label.box, &e.rect, &e.degenerate, &why);
        if (!why.isEmpty())
            p.omitted << labelName(label) + QStringLiteral("：") + why;
        if (drawn) {
            p.labels << e;
            p.include(e.rect);
        }
    }

    const QString titleText = layout.title;
    // A NULL or empty title is neither drawn nor part of the bounds.
    if (!layout.titleNull && !titleText.isEmpty()) {
        const FontState font = parseFontState(layout.titleFontState);
        // Points become twips at 20 per point; the box is the text width plus one size of padding
        // and 1.6 sizes tall, so 16 points gives size 320 and a box 512 tall.
        const qreal size = font.points * 20;
        const qreal w = textWidth(titleText, fontFor(font), size) + size;
        if (inRange(layout.titleLeft) && inRange(layout.titleTop)) {
            p.title = QRectF(*layout.titleLeft, *layout.titleTop, w, size * 1.6);
        } else {
            // Without a usable position the title sits at the top, centred on the page, or
            // starting at x 0 when there is no page.
            const qreal centre = p.hasPage ? p.page.width() / 2 : w / 2;
            p.title = QRectF(centre - w / 2, 0, w, size * 1.6);
            p.omitted << QStringLiteral("标题位置为空或超出范围（%1, %2），画在页面上方")
                             .arg(layout.titleLeft ? QString::number(*layout.titleLeft)
                                                   : QStringLiteral("NULL"),
                                  layout.titleTop ? QString::number(*layout.titleTop)
                                                  : QStringLiteral("NULL"));
        }
        p.hasTitle = true;
        p.include(p.title);
    }

    // The body grid: its columns are the body items in TabIndex order.
    QList<int> columns;
    for (int i = 0; i < layout.items.size(); ++i)
        if (layout.items.at(i).body)
            columns << i;
    // Columns with a TabIndex come first, in TabIndex order with ties by item number; those
    // without follow by number; stable_sort keeps layout order on full ties.
    std::stable_sort(columns.begin(), columns.end(), [&layout](int a, int b) {
        const LayoutItem &x = layout.items.at(a), &y = layout.items.at(b);
        if (x.tabIndex.has_value() != y.tabIndex.has_value())
            return x.tabIndex.has_value();
        return x.tabIndex != y.tabIndex ? *x.tabIndex < *y.tabIndex : x.number < y.number;
    });
    const StoredBox &b = layout.body;
    // The stored body is used only when all four parts are usable and its size is above 0.
    const bool bodyStored = b.complete() && inRange(b.x) && inRange(b.y) && inRange(b.width) &&
                            inRange(b.height) && *b.width > 0 && *b.height > 0;
    if (bodyStored) {
        p.hasBody = true;
        p.body = QRectF(*b.x, *b.y, *b.width, *b.height);
    } else if (!columns.isEmpty() || b.x || b.y || b.width || b.height) {
        qint64 total = 0;
        for (int i : columns) {
            const Twips w = layout.items.at(i).box.width;
            // Widths 2000, empty and 1500 give 4700; the grid is then at least kDefaultColumn and
            // at most kLimit wide and six grid rows (1800) tall.
            total += inRange(w) && *w > 0 ? *w : kDefaultColumn;
        }
        // Put one grid row below everything placed so far, at the page's left edge when there is a
        // page.
        const qreal top = p.bounds.isNull() ? 0 : p.bounds.bottom() + kGridRow;
        const qreal left = p.hasPage ? 0 : (p.bounds.isNull() ? 0 : p.bounds.left());
        const qreal width = qMin<qreal>(qMax<qint64>(total, kDefaultColumn), kLimit);
        p.hasBody = true;
        p.body = QRectF(left, top, width, kGridRow * 6);
        p.omitted << QStringLiteral("表体区域为空或无效 %1，表体画在表头项目下方").arg(boxText(b));
    }
    if (p.hasBody) {
        p.include(p.body);
        // Rows that fit under the header row, capped by a stored maximum above 0 and kept within 0
        // to 200: height 1800 gives floor(1500 / 300) = 5, and BodyMaxRows 3 gives 3.
        const qreal fit = std::floor((p.body.height() - kGridRow) / kGridRow);
        const qint64 stored = layout.bodyMaxRows.value_or(0);
        p.bodyRows = int(qBound<qreal>(0, stored > 0 ? qMin<qreal>(stored, fit) : fit, 200));
        qreal x = p.body.left();
        QStringList cut;
        for (int i : columns) {
            const LayoutItem &item = layout.items.at(i);
            qint64 w = kDefaultColumn;
            if (inRange(item.box.width) && *item.box.width > 0)
                w = *item.box.width;
            else
                p.omitted << itemName(item) + QStringLiteral("：列宽为空或无效（%1），按 %2 画出")
                                                  .arg(item.box.width
                                                           ? QString::number(*item.box.width)
                                                           : QStringLiteral("NULL"))
                                                  .arg(kDefaultColumn);
            // Cut only when it starts at or past the body's right edge; a column starting inside
            // is drawn whole even where it runs past. A bad width is noted before this check.
            if (x >= p.body.right()) {
                cut << itemName(item);
                continue;
            }
            // Columns fill the header row at the body's top, one after another from its left edge.
            p.columns << Placed::Element{i, QRectF(x, p.body.top(), w, kGridRow), false};
            x += w;
        }
        if (!cut.isEmpty())
            p.omitted << QStringLiteral("表体有 %1 列在表体宽度之外，未画出：%2%3")
                             .arg(cut.size())
                             .arg(cut.mid(0, kNamesListed).join(QStringLiteral("、")),
                                  cut.size() > kNamesListed ? QStringLiteral("等") : QString());
        // The last column is the right-most, so including it covers any columns running past the
        // body.
        if (!p.columns.isEmpty())
            p.include(p.columns.last().rect);
    }
    // With nothing placed at all, a 2 × 1 inch area keeps the sketch from having no size.
    if (p.bounds.isNull())
        p.bounds = QRectF(0, 0, 2880, 1440);
    return p;
}

// How one element is marked: its colour and line come from the change kinds.
struct Mark {
    int kinds = 0;
    bool oldPlace = false; // where a moved element was, drawn in the overlay
};

// Change kinds of the page, the title and the body area.
struct FrameMarks {
    int page = 0;
    int title = 0;
    int body = 0;
};

} // namespace

QColor Sketch::markColor(int kinds)
{
    // The first bit in this order decides, so an item both moved and refonted takes the moved
    // colour; 0 gives kPlain.
    if (kinds & ChangeAdded)
        return QColor(0x1a, 0x96, 0x41);
    if (kinds & ChangeRemoved)
        return QColor(0xd7, 0x19, 0x1c);
    if (kinds & ChangeMoved)
        return QColor(0xe6, 0x6a, 0x00);
    if (kinds & (ChangeCaption | ChangeBorder))
        return QColor(0x7b, 0x32, 0x94);
    if (kinds & ChangeFont)
        return QColor(0x1f, 0x5f, 0xbf);
    return kPlain;
}

class SketchBuilder
{
  public:
    // Appends shapes straight to the Sketch in drawing order, so later shapes paint over earlier
    // ones.
    explicit SketchBuilder(Sketch &sketch) : s(sketch) {}

    void text(const QRectF &rect, const QString &value, const QFont &font, qreal size,
              const QColor &color, int flags = Qt::AlignLeft | Qt::AlignVCenter)
    {
        Sketch::Shape shape;
        shape.kind = Sketch::Shape::Text;
        shape.rect = rect;
        shape.text = value;
        shape.font = font;
        shape.fontTwips = size;
        shape.color = color;
        shape.flags = flags;
        s.m_shapes << shape;
    }

    // Leaves the shape's kind at its default; an invalid fill colour means no brush in paint.
    void box(const QRectF &rect, const QColor &color, Qt::PenStyle style, qreal width,
             const QColor &fill = QColor())
    {
        Sketch::Shape shape;
        shape.rect = rect;
        shape.color = color;
        shape.style = style;
        shape.penWidth = width;
        shape.fill = fill;
        s.m_shapes << shape;
    }

    void line(QPointF from, QPointF to, const QColor &color, Qt::PenStyle style, qreal width)
    {
        Sketch::Shape shape;
        shape.kind = Sketch::Shape::Line;
        // QRectF(from, to) is kept unnormalized, so paint's topLeft and bottomRight give back from
        // and to even for a line running up or left.
        shape.rect = QRectF(from, to);
        shape.color = color;
        shape.style = style;
        shape.penWidth = width;
        s.m_shapes << shape;
    }

    // A line of 9-point text at the running position below everything drawn so far.
    void noteLine(const QString &value, const QColor &color = kPlain, bool bold = false)
    {
        const QFont font = plainFont(bold);
        QString shown = value;
        // The width includes one text size of padding; a line wider than kNoteWidth is cut with an
        // ellipsis and drawn kNoteWidth plus padding wide.
        qreal w = textWidth(value, font, kTextTwips) + kTextTwips;
        if (w > kNoteWidth) {
            QFont measured = font;
            measured.setPixelSize(qRound(kTextTwips));
            shown = QFontMetricsF(measured).elidedText(value, Qt::ElideRight, kNoteWidth);
            w = kNoteWidth + kTextTwips;
        }
        text(QRectF(kMargin, y, w, kLine), shown, font, kTextTwips, color);
        right = qMax(right, kMargin + w);
        y += kLine;
    }

    // Draws one template's placed parts with their offset; marks says how each is marked.
    void panel(const TemplateLayout &layout, const Placed &p, QPointF offset,
               const std::function<Mark(bool label, int index)> &marks, bool onlyMarked = false,
               const FrameMarks &frames = {})
    {
        auto at = [offset](const QRectF &r) { return r.translated(offset); };
        auto frameColor = [](int kinds) { return kinds ? Sketch::markColor(kinds) : kPage; };
        // onlyMarked skips the page, title, body frame and grid, and every element whose mark has
        // no kinds; the overlay uses it to draw only what the target loses or had elsewhere.
        if (!onlyMarked) {
            if (p.hasPage)
                box(at(p.page), frameColor(frames.page), Qt::SolidLine, frames.page ? 2 : 1,
                    kPaper);
            if (p.hasTitle) {
                const FontState font = parseFontState(layout.titleFontState);
                text(at(p.title), layout.title, fontFor(font), font.points * 20,
                     frames.title ? Sketch::markColor(frames.title) : kPlain,
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip);
            }
        }
        if (p.hasBody && !onlyMarked) {
            box(at(p.body), frameColor(frames.body), Qt::SolidLine, frames.body ? 2 : 1);
            if (p.columns.isEmpty())
                text(at(QRectF(p.body.left(), p.body.top(), p.body.width(), kGridRow))
                         .adjusted(30, 0, 0, 0),
                     QStringLiteral("表体（没有列）"), plainFont(), kTextTwips, kFaint);
            const qreal headBottom = p.body.top() + kGridRow;
            for (int r = 1; r <= p.bodyRows; ++r) {
                // A dotted line at the bottom of each row under the header row: with the body top
                // at 0 and 5 rows, at 600, 900, up to 1800.
                const qreal ry = headBottom + r * kGridRow;
                line(at(QRectF(p.body.left(), ry, 0, 0)).topLeft(),
                     at(QRectF(p.body.right(), ry, 0, 0)).topLeft(), kFaint, Qt::DotLine, 1);
            }
        }
        for (const Placed::Element &c : p.columns) {
            const LayoutItem &item = layout.items.at(c.index);
            const Mark mark = marks(false, c.index);
            if (onlyMarked && !mark.kinds)
                continue;
            element(at(c.rect), item.caption, item.hidden, parseFontState(item.fontState), mark,
                    false, true);
            // The column's line down the grid.
            const QRectF r = at(c.rect);
            // Runs down to the body's bottom, which is why the overlay's old-place panel still
            // carries a body.
            line(r.topRight(), QPointF(r.right(), at(p.body).bottom()), kFaint, Qt::DotLine, 1);
        }
        for (const Placed::Element &e : p.items) {
            const LayoutItem &item = layout.items.at(e.index);
            const Mark mark = marks(false, e.index);
            if (onlyMarked && !mark.kinds)
                continue;
            // Header items always get a solid outline; labels only when their border flag is set.
            element(at(e.rect), item.caption, item.hidden, parseFontState(item.fontState), mark,
                    e.degenerate, true);
        }
        for (const Placed::Element &e : p.labels) {
            const LayoutLabel &label = layout.labels.at(e.index);
            const Mark mark = marks(true, e.index);
            if (onlyMarked && !mark.kinds)
                continue;
            element(at(e.rect), label.text, false, parseFontState(label.fontState), mark,
                    e.degenerate, label.border);
        }
    }

    void element(const QRectF &rect, const QString &caption, bool hidden, const FontState &font,
                 const Mark &mark, bool degenerate, bool border)
    {
        QColor color = mark.kinds ? Sketch::markColor(mark.kinds) : kPlain;
        Qt::PenStyle style = border ? Qt::SolidLine : Qt::DotLine;
        qreal width = mark.kinds ? 2 : 1;
        QColor fill;
        // Hidden items are grey and dashed only when unmarked; a mark's colour wins over that.
        if (hidden && !mark.kinds) {
            color = kFaint;
            style = Qt::DashLine;
        }
        // A removal is always dashed, whatever its border.
        if (mark.kinds & ChangeRemoved)
            style = Qt::DashLine;
        // An old place is a thin dotted outline with no fill, set apart from the filled current
        // place.
        if (mark.oldPlace) {
            style = Qt::DotLine;
            width = 1.5;
        } else if (mark.kinds) {
            // A faint fill in the mark's colour (alpha 36 of 255) keeps the caption readable.
            fill = color;
            fill.setAlpha(36);
        }
        box(rect, color, style, width, fill);
        QString shown = caption;
        if (hidden)
            shown += QStringLiteral("（隐藏）");
        // Legend swatches pass an empty caption and get the box alone.
        if (shown.isEmpty())
            return;
        // Plain visible captions are black; hidden, old-place and marked ones take the box's
        // colour.
        const QColor textColor = hidden || mark.oldPlace ? color : (mark.kinds ? color : Qt::black);
        int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        // A degenerate box has no room for its text, so clipping is turned off and the caption
        // shows beside the line.
        if (degenerate)
            flags |= Qt::TextDontClip;
        text(rect.adjusted(30, 0, 0, 0), shown, fontFor(font), font.points * 20, textColor, flags);
    }

    void legend(bool overlay)
    {
        struct Entry {
            int kinds;
            QString text;
            bool oldPlace;
        };
        QList<Entry> entries{
            {ChangeAdded, QStringLiteral("新增：只在源账套，复制带来"), false},
            {ChangeRemoved, QStringLiteral("删除：只在目标账套，复制删去"), false},
            {ChangeMoved, QStringLiteral("移动或改变大小"), false},
            {ChangeCaption, QStringLiteral("标题、文字、显示或边框改变"), false},
            {ChangeFont, QStringLiteral("字体改变"), false},
        };
        // In the overlay the old-place entry comes right after the moved one.
        if (overlay)
            entries.insert(3, {ChangeMoved, QStringLiteral("移动前的位置（目标账套）"), true});
        const QFont font = plainFont();
        for (const Entry &e : entries) {
            // Each swatch is 480 twips wide, inset 45 twips from the top and bottom of its line.
            QRectF swatch(kMargin, y + 45, 480, kLine - 90);
            element(swatch, QString(), false, FontState(), Mark{e.kinds, e.oldPlace}, false, true);
            const qreal w = textWidth(e.text, font, kTextTwips) + kTextTwips;
            text(QRectF(kMargin + 600, y, w, kLine), e.text, font, kTextTwips, kPlain);
            right = qMax(right, kMargin + 600 + w);
            y += kLine;
        }
        // The hidden-item swatch is drawn like an unmarked hidden element: grey and dashed.
        QRectF swatch(kMargin, y + 45, 480, kLine - 90);
        box(swatch, kFaint, Qt::DashLine, 1);
        const QString hidden = QStringLiteral("灰色虚线、“（隐藏）”：隐藏的项目（ShowIt = 0）");
        text(QRectF(kMargin + 600, y, textWidth(hidden, font, kTextTwips) + kTextTwips, kLine),
             hidden, font, kTextTwips, kPlain);
        y += kLine;
    }

    void notes()
    {
        if (!s.m_changes.isEmpty()) {
            // Each list starts half a line below what comes before it.
            y += kLine / 2;
            noteLine(QStringLiteral("复制将改变的地方（%1 处）：").arg(s.m_changes.size()), kPlain,
                     true);
            for (int i = 0; i < s.m_changes.size() && i < kChangeLinesDrawn; ++i)
                noteLine(s.m_changes.at(i));
            if (s.m_changes.size() > kChangeLinesDrawn)
                noteLine(QStringLiteral("……另有 %1 处未列出")
                             .arg(s.m_changes.size() - kChangeLinesDrawn));
        }
        if (!s.m_omitted.isEmpty()) {
            y += kLine / 2;
            noteLine(QStringLiteral("未画出或未按所存画出的（%1 处）：").arg(s.m_omitted.size()),
                     Sketch::markColor(ChangeRemoved), true);
            for (int i = 0; i < s.m_omitted.size() && i < kOmittedLinesDrawn; ++i)
                noteLine(s.m_omitted.at(i));
            if (s.m_omitted.size() > kOmittedLinesDrawn)
                noteLine(QStringLiteral("……另有 %1 处未列出")
                             .arg(s.m_omitted.size() - kOmittedLinesDrawn));
        }
    }

    // The extent starts at the origin and keeps one margin past the right-most and lowest point;
    // it must come after all shapes, since pixelSize and paint read it.
    void finish() { s.m_extent = QRectF(0, 0, right + kMargin, y + kMargin); }

    Sketch &s;
    qreal y = kMargin;
    qreal right = 0;
};

namespace
{

QString heading(const TemplateLayout &layout)
{
    return QStringLiteral("%1 · 编号 %2 · %3 · %4")
        .arg(layout.name.isEmpty() ? QStringLiteral("（无名称）") : layout.name)
        .arg(layout.id)
        .arg(layout.database,
             layout.print ? QStringLiteral("打印模版") : QStringLiteral("显示模版"));
}

FrameMarks frameMarks(const TemplateLayout &s, const std::optional<TemplateLayout> &t)
{
    FrameMarks m;
    // Without a target every frame is new; otherwise a changed body box or row maximum both count
    // as moved.
    if (!t)
        return {ChangeAdded, ChangeAdded, ChangeAdded};
    if (s.width != t->width || s.height != t->height)
        m.page |= ChangeMoved;
    if (s.title != t->title || s.titleNull != t->titleNull)
        m.title |= ChangeCaption;
    if (s.titleLeft != t->titleLeft || s.titleTop != t->titleTop)
        m.title |= ChangeMoved;
    if (!(parseFontState(s.titleFontState) == parseFontState(t->titleFontState)))
        m.title |= ChangeFont;
    if (s.body != t->body || s.bodyMaxRows != t->bodyMaxRows)
        m.body |= ChangeMoved;
    return m;
}

QStringList prefixed(const QString &prefix, const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << prefix + line;
    return out;
}

} // namespace

Sketch Sketch::ofTemplate(const TemplateLayout &layout)
{
    Sketch sketch;
    SketchBuilder b(sketch);
    const Placed p = place(layout);
    sketch.m_omitted = p.omitted;
    b.noteLine(heading(layout), kPlain, true);
    b.y += kLine / 2;
    // Maps the bounds' top-left onto (kMargin, y), so content at negative coordinates still lands
    // inside the picture.
    const QPointF offset(kMargin - p.bounds.left(), b.y - p.bounds.top());
    b.panel(layout, p, offset, [](bool, int) { return Mark{}; });
    b.right = qMax(b.right, kMargin + p.bounds.width());
    // The running position moves past the drawing so the notes go below it.
    b.y += p.bounds.height();
    b.notes();
    b.finish();
    return sketch;
}

Sketch Sketch::ofDifference(const TemplateLayout &source,
                            const std::optional<TemplateLayout> &target, Arrangement arrangement)
{
    Sketch sketch;
    SketchBuilder b(sketch);
    const LayoutDiff diff = diffLayouts(source, target);
    sketch.m_changes = layoutDiffLines(diff, source, target);
    const Placed ps = place(source);
    const Placed pt = target ? place(*target) : Placed{};
    // The prefixes tell which side each note comes from.
    sketch.m_omitted = prefixed(QStringLiteral("源账套 "), ps.omitted);
    if (target)
        sketch.m_omitted << prefixed(QStringLiteral("目标账套 "), pt.omitted);
    // Both sides at one scale over one area, so that the same place is the same spot.
    QRectF bounds = ps.bounds;
    if (target)
        bounds = bounds.united(pt.bounds);

    // Each side's marks come from its own index into the same diff.
    auto sourceMark = [&diff](bool label, int index) {
        const LayoutChange *c = diff.forSource(label, index);
        return Mark{c ? c->kinds : 0, false};
    };
    auto targetMark = [&diff](bool label, int index) {
        const LayoutChange *c = diff.forTarget(label, index);
        return Mark{c ? c->kinds : 0, false};
    };

    b.noteLine(heading(source) + (target ? QStringLiteral(" → ") + target->database
                                         : QStringLiteral(" → （目标账套中没有）")),
               kPlain, true);
    b.y += kLine / 2;
    // Two panels one shared bounds width apart plus kGap; both use the shared bounds, so equal
    // coordinates land on the same spot within each panel.
    if (arrangement == Arrangement::SideBySide) {
        const QString left = QStringLiteral("源账套 %1（复制带来的）").arg(source.database);
        const QString right = target ? QStringLiteral("目标账套 %1（复制前）").arg(target->database)
                                     : QStringLiteral("目标账套中没有此单据模版");
        const QFont font = plainFont(true);
        b.text(QRectF(kMargin, b.y, bounds.width(), kLine), left, font, kTextTwips, kPlain);
        const qreal secondX = kMargin + bounds.width() + kGap;
        b.text(QRectF(secondX, b.y, bounds.width(), kLine), right, font, kTextTwips, kPlain);
        b.y += kLine;
        // Both panels get the same frame marks, so a changed page, title or body is coloured on
        // both sides.
        const FrameMarks frames = frameMarks(source, target);
        b.panel(source, ps, QPointF(kMargin - bounds.left(), b.y - bounds.top()), sourceMark, false,
                frames);
        if (target)
            b.panel(*target, pt, QPointF(secondX - bounds.left(), b.y - bounds.top()), targetMark,
                    false, frames);
        b.right = qMax(b.right, secondX + bounds.width());
    } else {
        const QPointF offset(kMargin - bounds.left(), b.y - bounds.top());
        // What the target loses or had elsewhere goes under the source's drawing.
        if (target) {
            auto at = [offset](const QRectF &r) { return r.translated(offset); };
            // Target page and body frames that differ are drawn first, dotted, so the source's
            // frames and elements paint over them.
            if (pt.hasPage && (!ps.hasPage || pt.page != ps.page))
                b.box(at(pt.page), markColor(ChangeMoved), Qt::DotLine, 1.5);
            if (pt.hasBody && (!ps.hasBody || pt.body != ps.body))
                b.box(at(pt.body), markColor(ChangeMoved), Qt::DotLine, 1.5);
        }
        b.panel(source, ps, offset, sourceMark, false, frameMarks(source, target));
        if (target) {
            auto at = [offset](const QRectF &r) { return r.translated(offset); };
            // The target's title is drawn in the moved colour when it is missing from the source,
            // sits elsewhere or has other text.
            if (pt.hasTitle && (!ps.hasTitle || pt.title.topLeft() != ps.title.topLeft() ||
                                target->title != source.title)) {
                const FontState font = parseFontState(target->titleFontState);
                b.text(at(pt.title), target->title, fontFor(font), font.points * 20,
                       markColor(ChangeMoved), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip);
            }
            // Removed header items and labels where they are now; moved ones at their old place,
            // tied to the new one by a line.
            auto oldPlace = [&](bool label, int index) {
                // Removals keep their own kinds and are drawn where they are; moved entries become
                // old places; every other target element gets no kinds and is skipped by
                // onlyMarked.
                const LayoutChange *c = diff.forTarget(label, index);
                if (!c)
                    return Mark{};
                if (c->kinds & ChangeRemoved)
                    return Mark{c->kinds, false};
                if (c->kinds & ChangeMoved)
                    return Mark{ChangeMoved, true};
                return Mark{};
            };
            Placed old = pt;
            // Page and title are left out; the target title was handled above.
            old.hasPage = old.hasTitle = false;
            // Body columns have their place in the source's grid; only removed ones are added
            // after it.
            QList<Placed::Element> removedColumns;
            // Removed columns start at the right of the source's last column, else at the body's
            // left edge, so they follow the source's grid instead of covering it: source columns
            // ending at 5000 put removed widths 1200 and 800 at 5000 and 6200.
            qreal x = ps.columns.isEmpty() ? (ps.hasBody ? ps.body.left() : 0)
                                           : ps.columns.last().rect.right();
            const qreal top = ps.hasBody ? ps.body.top() : (pt.hasBody ? pt.body.top() : 0);
            for (const Placed::Element &c : pt.columns) {
                const LayoutChange *change = diff.forTarget(false, c.index);
                if (change && change->kinds & ChangeRemoved) {
                    removedColumns
                        << Placed::Element{c.index, QRectF(x, top, c.rect.width(), kGridRow)};
                    x += c.rect.width();
                }
            }
            old.columns = removedColumns;
            // A body is kept so each removed column's line runs to the grid's bottom; its frame
            // and rows are not drawn because of onlyMarked.
            old.hasBody = ps.hasBody || pt.hasBody;
            old.body = ps.hasBody ? ps.body : pt.body;
            b.panel(*target, old, offset, oldPlace, true);
            // Lines join only header items and labels that were drawn on both sides; a moved body
            // column is not in the lists searched, so it gets no line.
            for (const LayoutChange &c : diff.changes) {
                if (!(c.kinds & ChangeMoved) || c.sourceIndex < 0 || c.targetIndex < 0)
                    continue;
                const QList<Placed::Element> &from = c.label ? pt.labels : pt.items;
                const QList<Placed::Element> &to = c.label ? ps.labels : ps.items;
                auto find = [](const QList<Placed::Element> &list, int index) {
                    for (const Placed::Element &e : list)
                        if (e.index == index)
                            return &e;
                    return static_cast<const Placed::Element *>(nullptr);
                };
                const Placed::Element *a = find(from, c.targetIndex);
                const Placed::Element *z = find(to, c.sourceIndex);
                if (a && z)
                    b.line(at(a->rect).center(), at(z->rect).center(), markColor(ChangeMoved),
                           Qt::SolidLine, 1);
            }
        }
        // The overlay is one bounds wide.
        b.right = qMax(b.right, kMargin + bounds.width());
    }
    // Half a line separates the drawing from the legend.
    b.y += bounds.height() + kLine / 2;
    b.legend(arrangement == Arrangement::Overlay);
    b.notes();
    b.finish();
    return sketch;
}

QSize Sketch::pixelSize(double dpi, double zoom) const
{
    // Pixels per twip at 1440 twips per inch: an extent 14400 wide at 96 dpi and zoom 1 gives 960
    // pixels; sides round up and are at least 1.
    const double scale = dpi * zoom / 1440.0;
    return QSize(qMax(1, int(std::ceil(m_extent.width() * scale))),
                 qMax(1, int(std::ceil(m_extent.height() * scale))));
}

void Sketch::paint(QPainter &painter, double dpi, double zoom) const
{
    const double scale = dpi * zoom / 1440.0;
    // Pen widths are in 96-dpi pixels at 100% and grow with dpi and zoom: width 1 becomes 3.125 at
    // 300 dpi.
    const double pen = zoom * dpi / 96.0;
    auto map = [scale](const QRectF &r) {
        return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(map(m_extent), kCanvas);
    for (const Shape &shape : m_shapes) {
        switch (shape.kind) {
        case Shape::Box: {
            QPen p(shape.color, shape.penWidth * pen, shape.style);
            // A non-cosmetic pen's width is transformed along with any transform the caller set on
            // the painter.
            p.setCosmetic(false);
            painter.setPen(p);
            painter.setBrush(shape.fill.isValid() ? QBrush(shape.fill) : Qt::NoBrush);
            painter.drawRect(map(shape.rect));
            break;
        }
        case Shape::Line:
            painter.setPen(QPen(shape.color, shape.penWidth * pen, shape.style));
            painter.drawLine(map(shape.rect).topLeft(), map(shape.rect).bottomRight());
            break;
        case Shape::Text: {
            QFont font = shape.font;
            // The font size is scaled like the rectangles.
            const int pixels = qRound(shape.fontTwips * scale);
            if (pixels < 1)
                break; // too small to read at this zoom
            font.setPixelSize(pixels);
            painter.setFont(font);
            painter.setPen(shape.color);
            painter.drawText(map(shape.rect), shape.flags, shape.text);
            break;
        }
        }
    }
    painter.restore();
}

QImage sketchImage(const Sketch &sketch, double zoom, QString *note)
{
    constexpr double dpi = 96;
    const QSize size = sketch.pixelSize(dpi, zoom);
    const int side = qMax(size.width(), size.height());
    if (side > kMaxImageSide) {
        // The larger side is brought to kMaxImageSide - 2, leaving room for pixelSize rounding up:
        // a 12000-pixel side at 100% gives 66.65%, shown as 100% → 67%.
        const double lowered = zoom * (kMaxImageSide - 2) / side;
        if (note)
            *note = QStringLiteral("图片过大，缩放由 %1% 降为 %2%")
                        .arg(qRound(zoom * 100))
                        .arg(qRound(lowered * 100));
        zoom = lowered;
    }
    QImage image(sketch.pixelSize(dpi, zoom), QImage::Format_ARGB32_Premultiplied);
    // A null image, e.g. one too large to allocate, is returned as it is and nothing is painted.
    if (image.isNull())
        return image;
    // 96 dpi in dots per metre, 96 / 0.0254 ≈ 3780.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    // QImage memory starts undefined, and the canvas fill may not cover the rounded-up edge
    // pixels.
    image.fill(Qt::white);
    QPainter painter(&image);
    sketch.paint(painter, dpi, zoom);
    return image;
}

bool sketchFormatKnown(const QString &path)
{
    // The suffix is compared lower-cased, so .PNG is accepted too.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("svg") ||
           suffix == QLatin1String("pdf");
}

bool saveSketch(const Sketch &sketch, const QString &path, double zoom, QString *error)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!sketchFormatKnown(path)) {
        *error = QStringLiteral("不认识的文件类型“%1”：只能导出 .png、.svg 或 .pdf。").arg(suffix);
        return false;
    }
    // Written whole to a temporary file and put in place at the end: a failure leaves no
    // half a picture under the user's name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("无法写入 %1：%2").arg(path, file.errorString());
        return false;
    }
    bool drawn = true;
    if (suffix == QLatin1String("png")) {
        // The PNG gets the same zoom cap as sketchImage; the note about lowering it is not kept
        // here.
        const QImage image = sketchImage(sketch, zoom);
        drawn = !image.isNull() && image.save(&file, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        constexpr int dpi = 96;
        QSvgGenerator generator;
        generator.setOutputDevice(&file);
        // One SVG unit per pixel: the view box equals the pixel size at 96 dpi.
        generator.setResolution(dpi);
        const QSize size = sketch.pixelSize(dpi, zoom);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        generator.setTitle(QStringLiteral("单据模版版式"));
        QPainter painter;
        drawn = painter.begin(&generator);
        if (drawn) {
            sketch.paint(painter, dpi, zoom);
            drawn = painter.end();
        }
    } else {
        QPdfWriter writer(&file);
        constexpr int dpi = 300;
        writer.setResolution(dpi);
        const QSize size = sketch.pixelSize(dpi, zoom);
        // The page is the sketch's own size in millimetres, pixels × 25.4 / 300, with no margins.
        writer.setPageSize(QPageSize(QSizeF(size.width() * 25.4 / dpi, size.height() * 25.4 / dpi),
                                     QPageSize::Millimeter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setTitle(QStringLiteral("单据模版版式"));
        QPainter painter;
        drawn = painter.begin(&writer);
        if (drawn) {
            sketch.paint(painter, dpi, zoom);
            drawn = painter.end();
        }
    }
    if (!drawn) {
        // The temporary file is dropped, so nothing replaces the file at path.
        file.cancelWriting();
        *error = QStringLiteral("无法画出 %1。").arg(path);
        return false;
    }
    // Only commit puts the new file in place; if it fails the old file, if any, stays.
    if (!file.commit()) {
        *error = QStringLiteral("无法写入 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}
