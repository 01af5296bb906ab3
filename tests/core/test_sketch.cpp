// The template sketch, checked by what it drew: the texts of its SVG (with their places and
// colours), the changes it reports and what it says it left out.
#include "core/data/record_set.h"
#include "core/sketch/sketch.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace
{

struct DrawnText {
    QString text;
    double x = 0;
    double y = 0;
    QString fill;
};

// The <text> elements of the sketch's SVG, in drawing order.
QList<DrawnText> drawnTexts(const Sketch &sketch, const QString &dir)
{
    // Every call writes sketch.svg in dir, replacing what an earlier call left there; the file is
    // read back before returning, so one directory serves several sketches in turn.
    const QString path = dir + QStringLiteral("/sketch.svg");
    QString error;
    // The position checks assume this scale of 1.0, under which 500 twips show as 500 / 15 pixels;
    // on failure the error is logged and an empty list comes back, so the counts that follow fail.
    if (!saveSketch(sketch, path, 1.0, &error)) {
        qWarning() << error;
        return {};
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&file);
    QList<DrawnText> texts;
    while (!xml.atEnd()) {
        // Text elements are taken at any depth of the document, in the order they appear.
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("text")) {
            DrawnText t;
            // Attributes are read before readElementText, which moves the reader past the
            // element's end tag.
            t.x = xml.attributes().value(QLatin1String("x")).toDouble();
            t.y = xml.attributes().value(QLatin1String("y")).toDouble();
            t.fill = xml.attributes().value(QLatin1String("fill")).toString();
            t.text = xml.readElementText();
            texts << t;
        }
    }
    return texts;
}

// Only the strings, in drawing order, for counting and membership checks.
QStringList textsOf(const QList<DrawnText> &drawn)
{
    QStringList texts;
    for (const DrawnText &t : drawn)
        texts << t.text;
    return texts;
}

// Whether a line of text was drawn: a text of mixed scripts may come as several elements, one
// after the other on the same baseline.
bool drawnLine(const QList<DrawnText> &drawn, const QString &line)
{
    // From each start i, consecutive elements sharing the y of element i are joined and compared
    // with line after each one; the run stops as soon as the joined text is no longer a prefix.
    // Example: pieces "ab", "c" on one baseline match "abc" at the second step, while a first
    // piece "x" ends its run at once.
    for (int i = 0; i < drawn.size(); ++i) {
        QString joined;
        // y is compared exactly, with no tolerance, so pieces of one line must carry the same y
        // value.
        for (int j = i; j < drawn.size() && drawn.at(j).y == drawn.at(i).y; ++j) {
            joined += drawn.at(j).text;
            if (joined == line)
                return true;
            if (!line.startsWith(joined))
                break;
        }
    }
    return false;
}

// Every element whose whole text equals text, in drawing order; pieces of a split line are not
// joined here.
QList<DrawnText> withText(const QList<DrawnText> &drawn, const QString &text)
{
    QList<DrawnText> found;
    for (const DrawnText &t : drawn)
        if (t.text == text)
            found << t;
    return found;
}

// A layout item with a 2000 × 300 twip box at (x, y) and the font state all fixture items share;
// body items get x and y of 0, and their order across the body is set by tab.
LayoutItem item(qint32 number, const QString &caption, qint64 x, qint64 y, bool body = false,
                qint64 tab = 0)
{
    LayoutItem i;
    i.number = number;
    i.caption = caption;
    i.body = body;
    i.tabIndex = tab;
    // The box fields are optional, which lets tests reset them to make NULL geometry; here all
    // four are set.
    i.box = {x, y, 2000, 300};
    i.fontState = QStringLiteral("宋体,9,0,0,0");
    return i;
}

// A fixed label with a 1400 × 300 twip box at (x, y); border is stored as given.
LayoutLabel label(const QString &text, qint64 x, qint64 y, bool border = false)
{
    LayoutLabel l;
    l.text = text;
    l.box = {x, y, 1400, 300};
    l.fontState = QStringLiteral("宋体,9,0,0,0");
    l.border = border;
    return l;
}

// A print template: title, three header items and a hidden one, a body of three columns whose
// TabIndex order is not their number order, two fixed labels.
TemplateLayout fixture(const QString &database = QStringLiteral("ACCSET_001_2026"))
{
    // Callers vary only the database name, so two calls give layouts that diffLayouts finds equal
    // until a test edits one side.
    TemplateLayout t;
    t.id = 11;
    t.database = database;
    t.name = QStringLiteral("采购订单打印模版");
    t.mode = 1;
    t.print = true;
    // A 9000 × 6000 twip page: the body runs from y 1800 to 4800 and the labels from 5200 to 5500,
    // so every part lies inside it.
    t.width = 9000;
    t.height = 6000;
    t.title = QStringLiteral("采购订单");
    t.titleNull = false;
    t.titleTop = 200;
    t.titleLeft = 3500;
    t.titleFontState = QStringLiteral("宋体,14,1,0,0");
    t.body = {60, 1800, 8800, 3000};
    t.bodyMaxRows = 8;
    t.items << item(1, QStringLiteral("单据号"), 200, 900)
            << item(2, QStringLiteral("日期"), 2600, 900)
            << item(3, QStringLiteral("供应商"), 5000, 900)
            << item(4, QStringLiteral("备注"), 200, 1300);
    // Index 3 is item 4, 备注, which the sketch must draw marked as hidden.
    t.items[3].hidden = true;
    // Numbers 5, 6 and 7 carry tab indexes 2, 0 and 1, so the heads run 6, 7, 5 from left to
    // right: 存货编码, 单价, 数量.
    t.items << item(5, QStringLiteral("数量"), 0, 0, true, 2)
            << item(6, QStringLiteral("存货编码"), 0, 0, true, 0)
            << item(7, QStringLiteral("单价"), 0, 0, true, 1);
    t.labels << label(QStringLiteral("制单人："), 300, 5200)
             << label(QStringLiteral("审核人："), 4300, 5200, true);
    return t;
}

// The first item change with this number, skipping label changes; null when the item has no change
// at all.
const LayoutChange *changeOf(const LayoutDiff &diff, qint32 number)
{
    for (const LayoutChange &c : diff.changes)
        if (!c.label && c.item == number)
            return &c;
    return nullptr;
}

} // namespace

// Lets QTest data columns carry a TemplateLayout, as brokenRowsDrawWhatTheyCan_data needs.
Q_DECLARE_METATYPE(TemplateLayout)

class TestSketch : public QObject
{
    Q_OBJECT

  private slots:
    void drawsEachPartOnce();
    void marksWhatTheCopyChanges();
    void missingTargetIsAllAdded();
    void brokenRowsDrawWhatTheyCan_data();
    void brokenRowsDrawWhatTheyCan();
    void savesTheThreeFormats();
    void readsTheRowsOfItsMode();
    void batchTakesTheIdAsANumber();
};

void TestSketch::drawsEachPartOnce()
{
    QTemporaryDir dir;
    // The untouched fixture must leave nothing out.
    const Sketch sketch = Sketch::ofTemplate(fixture());
    QVERIFY(sketch.omitted().isEmpty());
    const QStringList texts = textsOf(drawnTexts(sketch, dir.path()));
    // Each must be exactly one element: a count of 2 means a part drawn twice, 0 that it was lost
    // or split over several elements.
    for (const QString once : {"采购订单", "单据号", "日期", "供应商", "数量", "存货编码", "单价",
                               "制单人：", "审核人：", "备注（隐藏）"})
        QVERIFY2(texts.count(once) == 1, qPrintable(QStringLiteral("%1 drawn %2 times in %3")
                                                        .arg(once)
                                                        .arg(texts.count(once))
                                                        .arg(texts.join(QLatin1Char('|')))));
    // The hidden item is there, marked; never bare as if shown.
    QCOMPARE(texts.count(QStringLiteral("备注")), 0);
    // Column heads left to right in TabIndex order.
    QStringList heads;
    // The order is read from the SVG's element order, not from x, so the heads must also be drawn
    // in TabIndex order.
    for (const QString &t : texts)
        if (t == QStringLiteral("数量") || t == QStringLiteral("存货编码") ||
            t == QStringLiteral("单价"))
            heads << t;
    QCOMPARE(heads, QStringList({"存货编码", "单价", "数量"}));
}

void TestSketch::marksWhatTheCopyChanges()
{
    // Both sides start equal apart from the database; each edit below produces one change of one
    // kind.
    TemplateLayout target = fixture(QStringLiteral("ACCSET_002_2026"));
    TemplateLayout source = fixture();
    // 日期 500 twips further right in the source; 供应商 only in the source; 单据号 only in the
    // target; 数量 renamed; 单价 in another font; a label moved.
    source.items[1].box.x = *source.items[1].box.x + 500;
    // 供应商 is renumbered 3 → 30 in the source only, so 30 counts as added and 3, left only in the
    // target, as removed.
    source.items[2].number = 30;
    // 单据号 is renumbered 1 → 40 in the target only, so 1 counts as added and 40 as removed.
    target.items[0].number = 40;
    // Index 4 is item 5 and index 6 is item 7; index 0 of the labels is 制单人：, moved from y 5200 to
    // 5600.
    source.items[4].caption = QStringLiteral("采购数量");
    source.items[6].fontState = QStringLiteral("黑体,12,1,0,0");
    source.labels[0].box.y = 5600;

    const LayoutDiff diff = diffLayouts(source, target);
    // kinds is compared whole, so each change must carry only its own kind.
    QCOMPARE(changeOf(diff, 2)->kinds, int(ChangeMoved));
    QCOMPARE(changeOf(diff, 30)->kinds, int(ChangeAdded));
    QCOMPARE(changeOf(diff, 40)->kinds, int(ChangeRemoved));
    QCOMPARE(changeOf(diff, 5)->kinds, int(ChangeCaption));
    QCOMPARE(changeOf(diff, 7)->kinds, int(ChangeFont));
    // Item 6 is untouched and has no entry at all, not an entry with empty kinds.
    QVERIFY(!changeOf(diff, 6));
    int labelsMoved = 0;
    // Labels are found by caption, and exactly one must be the moved 制单人：.
    for (const LayoutChange &c : diff.changes)
        labelsMoved += c.label && c.kinds == ChangeMoved && c.caption == QStringLiteral("制单人：");
    QCOMPARE(labelsMoved, 1);
    QCOMPARE(diff.count(ChangeAdded), 2); // 供应商 and 单据号 as item 1 of the source
    // Removed: item 3, renumbered away in the source, and item 40.
    QCOMPARE(diff.count(ChangeRemoved), 2);

    QTemporaryDir dir;
    const Sketch overlay = Sketch::ofDifference(source, target, Sketch::Arrangement::Overlay);
    const QList<DrawnText> drawn = drawnTexts(overlay, dir.path());
    // The moved item at its new place and its old one, 500 twips (33⅓ pixels at 96 dpi) apart.
    const QList<DrawnText> moved = withText(drawn, QStringLiteral("日期"));
    // One 日期 at 2600 and one at 3100 twips on the same baseline; their order is not fixed, hence
    // the absolute difference, with 1.5 pixels allowed for rounding.
    QCOMPARE(moved.size(), 2);
    QVERIFY2(qAbs(qAbs(moved.at(0).x - moved.at(1).x) - 500.0 / 15) < 1.5,
             qPrintable(QStringLiteral("%1 %2").arg(moved.at(0).x).arg(moved.at(1).x)));
    QCOMPARE(moved.at(0).y, moved.at(1).y);
    // Added, removed and changed ones each in the colour the legend gives them.
    const QString added = Sketch::markColor(ChangeAdded).name();
    const QString removed = Sketch::markColor(ChangeRemoved).name();
    // value(0) gives an empty DrawnText when nothing matched, so a missing text fails on its fill
    // instead of crashing.
    QCOMPARE(withText(drawn, QStringLiteral("供应商")).value(0).fill, added);
    QCOMPARE(withText(drawn, QStringLiteral("采购数量")).value(0).fill,
             Sketch::markColor(ChangeCaption).name());
    QCOMPARE(withText(drawn, QStringLiteral("单价")).value(0).fill,
             Sketch::markColor(ChangeFont).name());
    QVERIFY(withText(drawn, QStringLiteral("单据号")).size() == 2); // added as 1, removed as 40
    QStringList fills;
    for (const DrawnText &t : withText(drawn, QStringLiteral("单据号")))
        fills << t.fill;
    // Each colour must appear on one of the two 单据号; which one carries which is not checked.
    QVERIFY(fills.contains(added) && fills.contains(removed));
    // Both legend lines must be drawn, each as one whole element.
    QVERIFY(textsOf(drawn).contains(QStringLiteral("新增：只在源账套，复制带来")));
    QVERIFY(textsOf(drawn).contains(QStringLiteral("删除：只在目标账套，复制删去")));
    // Reported in words too.
    QVERIFY2(overlay.changes().contains(QStringLiteral(
                 "移动：项目 2「日期」(2600, 900, 2000 × 300) → (3100, 900, 2000 × 300)")),
             qPrintable(overlay.changes().join('\n')));
    QVERIFY(overlay.changes().contains(QStringLiteral("新增：项目 30「供应商」")));

    // Side by side: each side drawn whole, at the same scale, the second to the right.
    const QList<DrawnText> sides = drawnTexts(
        Sketch::ofDifference(source, target, Sketch::Arrangement::SideBySide), dir.path());
    const QList<DrawnText> both = withText(sides, QStringLiteral("日期"));
    QCOMPARE(both.size(), 2);
    const QList<DrawnText> titles = withText(sides, QStringLiteral("采购订单"));
    QCOMPARE(titles.size(), 2);
    // The title sits at the same place in both layouts, so the gap between its two copies is the
    // panel offset.
    const double panel = titles.at(1).x - titles.at(0).x;
    QVERIFY(panel > 0);
    // The source panel is drawn first, with 日期 at 3100, and the target to its right, with 日期 at
    // 2600, so the two are panel − 500 / 15 pixels apart; a panel of 620 pixels gives 586.67.
    QVERIFY(qAbs(both.at(1).x - both.at(0).x - (panel - 500.0 / 15)) < 1.5);
}

void TestSketch::missingTargetIsAllAdded()
{
    const TemplateLayout source = fixture();
    // With no target, every item and label counts as added: the fixture has 7 items and 2 labels,
    // so 9.
    const LayoutDiff diff = diffLayouts(source, std::nullopt);
    QVERIFY(diff.targetMissing);
    QCOMPARE(diff.count(ChangeAdded), int(source.items.size() + source.labels.size()));
    const Sketch sketch = Sketch::ofDifference(source, std::nullopt, Sketch::Arrangement::Overlay);
    // The whole-template note comes first among the changes.
    QCOMPARE(sketch.changes().value(0),
             QStringLiteral("目标账套中没有此单据模版：复制将整个新增。"));
    QTemporaryDir dir;
    QCOMPARE(withText(drawnTexts(sketch, dir.path()), QStringLiteral("单据号")).value(0).fill,
             Sketch::markColor(ChangeAdded).name());
}

void TestSketch::brokenRowsDrawWhatTheyCan_data()
{
    QTest::addColumn<TemplateLayout>("layout");
    QTest::addColumn<QStringList>("drawn");    // captions that must be drawn
    QTest::addColumn<QStringList>("notDrawn"); // captions that must not be drawn
    QTest::addColumn<QString>("omitted");      // what the note says, "" for nothing

    // With no items or labels, only the title is drawn and nothing is left out.
    TemplateLayout none = fixture();
    none.items.clear();
    none.labels.clear();
    QTest::newRow("no items") << none << QStringList{"采购订单"} << QStringList{} << QString();

    // The body moves down to y 4000, below every header item.
    TemplateLayout many = fixture();
    many.items.clear();
    many.body = {60, 4000, 8800, 3000};
    // 300 items on a 4-column grid, 2200 twips across and 40 down: item n + 1 sits at (100 + (n
    // mod 4)·2200, 600 + (n div 4)·40), so item 300 is at (6700, 3560). Items 201–300 are body
    // columns with tab indexes 100 down to 1.
    for (int n = 0; n < 300; ++n)
        many.items << item(n + 1, QStringLiteral("项%1").arg(n + 1), 100 + (n % 4) * 2200,
                           600 + (n / 4) * 40, n >= 200, 300 - n);
    QTest::newRow("300 items") << many << QStringList{"项1", "项200", "项300"} << QStringList{}
                               << QStringLiteral("表体有");

    // A zero width is reported by number and caption, yet the caption is still drawn.
    TemplateLayout zero = fixture();
    zero.items[0].box.width = 0;
    QTest::newRow("width 0") << zero << QStringList{"单据号"} << QStringList{}
                             << QStringLiteral("项目 1「单据号」：宽或高不大于 0");

    // At 10,000,000 twips 日期 and the label 制单人： are left out; the other item and label still show,
    // and only the note for 日期 is matched.
    TemplateLayout far = fixture();
    far.items[1].box.x = 10000000;
    far.labels[0].box.y = -10000000;
    QTest::newRow("10,000,000 twips")
        << far << QStringList{"单据号", "审核人："} << QStringList{"日期", "制单人："}
        << QStringLiteral("项目 2「日期」：位置或大小超出范围 (10000000, 900, 2000 × 300)");

    // A negative place within range is drawn and not reported.
    TemplateLayout negative = fixture();
    negative.items[0].box.x = -400;
    QTest::newRow("negative place")
        << negative << QStringList{"单据号"} << QStringList{} << QString();

    TemplateLayout nulls = fixture();
    // A NULL y leaves 供应商 out, reported with NULL in place of its y; the NULL caption and NULL
    // label text leave nothing to draw for item 1 and 审核人：.
    nulls.items[2].box.y.reset();
    nulls.items[0].captionNull = true;
    nulls.items[0].caption.clear();
    nulls.labels[1].textNull = true;
    nulls.labels[1].text.clear();
    QTest::newRow("NULL geometry and captions")
        << nulls << QStringList{"日期"} << QStringList{"供应商", "单据号"}
        << QStringLiteral("项目 3「供应商」：位置或大小为空 (5000, NULL, 2000 × 300)，未画出");

    TemplateLayout bare = fixture();
    // A NULL width with a 10,000,000 twip height is reported as an invalid page, yet header items
    // and body columns are drawn; the empty body has all four fields NULL, and the NULL title is
    // not drawn.
    bare.width.reset();
    bare.height = 10000000;
    bare.body = {};
    bare.titleLeft.reset();
    bare.titleNull = true;
    bare.title.clear();
    QTest::newRow("NULL page, body and title")
        << bare << QStringList{"单据号", "存货编码"} << QStringList{"采购订单"}
        << QStringLiteral("页面宽高为空或无效（NULL × 10000000）");
}

void TestSketch::brokenRowsDrawWhatTheyCan()
{
    QFETCH(TemplateLayout, layout);
    QFETCH(QStringList, drawn);
    QFETCH(QStringList, notDrawn);
    QFETCH(QString, omitted);

    QTemporaryDir dir;
    // Each broken layout must render alone, as overlay source and as side-by-side target into a
    // non-null image of at most 8000 pixels a side; texts and notes are checked only on the
    // template sketch.
    for (const Sketch &sketch :
         {Sketch::ofTemplate(layout),
          Sketch::ofDifference(layout, fixture(), Sketch::Arrangement::Overlay),
          Sketch::ofDifference(fixture(), layout, Sketch::Arrangement::SideBySide)}) {
        const QImage image = sketchImage(sketch, 1.0);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() <= 8000 && image.height() <= 8000);
    }
    const Sketch sketch = Sketch::ofTemplate(layout);
    const QList<DrawnText> pieces = drawnTexts(sketch, dir.path());
    const QStringList texts = textsOf(pieces);
    for (const QString &caption : drawn)
        QVERIFY2(texts.contains(caption), qPrintable(caption));
    for (const QString &caption : notDrawn)
        QVERIFY2(!texts.contains(caption), qPrintable(caption));
    // An empty expected note means nothing may be omitted; otherwise the expected text is matched
    // as a substring of all notes joined, and the first note must appear in the SVG, even split
    // over pieces on one baseline.
    if (omitted.isEmpty()) {
        QVERIFY2(sketch.omitted().isEmpty(), qPrintable(sketch.omitted().join(QLatin1Char('\n'))));
    } else {
        const QString all = sketch.omitted().join(QLatin1Char('\n'));
        QVERIFY2(all.contains(omitted), qPrintable(all));
        // Said in the picture as well as to the caller.
        QVERIFY(drawnLine(pieces, sketch.omitted().first()));
    }
}

void TestSketch::savesTheThreeFormats()
{
    QTemporaryDir dir;
    const Sketch sketch = Sketch::ofTemplate(fixture());
    // The format follows the suffix regardless of case (a.PDF); each file must begin with its
    // format's signature bytes.
    const QList<QPair<QString, QByteArray>> formats{
        {"a.png", "\x89PNG"}, {"a.svg", "<?xml"}, {"a.PDF", "%PDF"}};
    for (const auto &[name, magic] : formats) {
        QString error;
        QVERIFY2(saveSketch(sketch, dir.filePath(name), 1.5, &error), qPrintable(error));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.read(magic.size()) == magic, qPrintable(name));
    }
    QString error;
    // Other suffixes are refused with a message naming the three accepted ones, and no file is
    // left behind.
    QVERIFY(!saveSketch(sketch, dir.filePath("a.jpg"), 1, &error));
    QVERIFY(error.contains(QStringLiteral(".png、.svg 或 .pdf")));
    QVERIFY(!QFile::exists(dir.filePath("a.jpg")));
    error.clear();
    // A missing directory is not created, and the save fails with a write error.
    QVERIFY(!saveSketch(sketch, dir.filePath("no/such/dir/a.png"), 1, &error));
    QVERIFY(error.contains(QStringLiteral("无法写入")));
}

void TestSketch::readsTheRowsOfItsMode()
{
    RecordSet header;
    // Index 1 of the header row is the mode: 1 here gives a print template, 0 below a display one.
    header.rows << QVector<QVariant>{QStringLiteral("打印"),
                                     1,
                                     9000,
                                     6000,
                                     QStringLiteral("标题"),
                                     200,
                                     300,
                                     QStringLiteral("宋体,14,1,0,0"),
                                     60,
                                     1200,
                                     8800,
                                     3600,
                                     20};
    // Index 1 of an item row is the name and index 2 the print caption.
    auto itemRow = [](int number, const QVariant &name, const QVariant &print) {
        return QVector<QVariant>{number, name, print, QStringLiteral("T"),           0, 1, 100,
                                 200,    2000, 300,   QStringLiteral("宋体,9,0,0,0")};
    };
    RecordSet display, print, labels;
    display.rows << itemRow(1, QStringLiteral("显示"), QStringLiteral("不用"));
    print.rows << itemRow(2, QStringLiteral("名称"), QStringLiteral("打印标题"))
               << itemRow(1, QStringLiteral("只有名称"), QVariant(QMetaType(QMetaType::QString)));
    // The trailing 1 is read as the label's border.
    labels.rows << QVector<QVariant>{1, 2, 3, 4, QStringLiteral("制单人："), QString(), 1};

    const auto layout = layoutFromRows(7, QStringLiteral("DB"), header, display, print, labels);
    QVERIFY(layout && layout->print);
    QCOMPARE(layout->items.size(), 2);
    // Rows arrive as 2, 1 and come out sorted 1, 2; item 1 has a NULL print caption and takes its
    // name.
    QCOMPARE(layout->items.at(0).caption, QStringLiteral("只有名称")); // sorted by number
    QVERIFY(layout->items.at(0).hidden);
    QCOMPARE(layout->items.at(1).caption, QStringLiteral("打印标题"));
    QCOMPARE(layout->labels.size(), 1);
    QVERIFY(layout->labels.at(0).border);

    // Display mode takes the display rows with their names and no labels.
    header.rows[0][1] = 0; // a display template: its items, no labels
    const auto shown = layoutFromRows(7, QStringLiteral("DB"), header, display, print, labels);
    QVERIFY(shown && !shown->print);
    QCOMPARE(shown->items.size(), 1);
    QCOMPARE(shown->items.at(0).caption, QStringLiteral("显示"));
    QVERIFY(shown->labels.isEmpty());

    // Without a header row there is no layout, although item and label rows exist.
    QVERIFY(!layoutFromRows(7, QStringLiteral("DB"), RecordSet(), display, print, labels));
}

void TestSketch::batchTakesTheIdAsANumber()
{
    // A closing bracket in the database name comes out doubled inside the brackets, so the whole
    // name stays one identifier, and the id is written as a plain number.
    const QString batch = layoutBatch(-32768, {QStringLiteral("ACC]1; drop table x--")});
    QVERIFY(batch.contains(QStringLiteral("[ACC]]1; drop table x--].dbo.VoucherItems_Prn "
                                          "where VT_ID = -32768")));
    // The batch holds exactly four select statements.
    QCOMPARE(batch.count(QStringLiteral("select ")), 4);
}

QTEST_MAIN(TestSketch)
#include "test_sketch.moc"
