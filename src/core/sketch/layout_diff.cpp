/*
 * Compares a source template layout with the target's copy of it and turns the result into Chinese
 * lines for the user. diffLayouts pairs items by item number and labels by text, first at the same
 * place and then the nearest, and keeps one LayoutChange per item or label that differs, holding
 * its kind bits and its index on each side; unpaired target entries follow as removals.
 * layoutChangeText and layoutDiffLines read those indexes back into the layouts, so they must be
 * given the same source and target the diff was built from. Each line shows the target's value
 * first and the source's after the arrow, the state before and after the copy.
 */
#include "core/sketch/layout_diff.h"

#include <QHash>

#include <algorithm>

namespace
{

// An empty Twips shows as NULL, so a missing value never reads like 0 in a message.
QString twipsText(const Twips &t)
{
    return t ? QString::number(*t) : QStringLiteral("NULL");
}

// Text is quoted in 「」, so empty text reads 「」 and stays apart from NULL.
QString shownText(const QString &text, bool null)
{
    return null ? QStringLiteral("NULL") : QStringLiteral("「%1」").arg(text);
}

// Where an item sits: a header item by its box; a body column by its order and width.
bool itemMoved(const LayoutItem &s, const LayoutItem &t)
{
    // Moving between header and body always counts as moved.
    if (s.body != t.body)
        return true;
    // A body column's x and y are not compared: its place in the grid comes from TabIndex order,
    // so only its order and width can move it.
    if (s.body)
        return s.tabIndex != t.tabIndex || s.box.width != t.box.width;
    return s.box != t.box;
}

// Page, title and body-area differences become whole lines, each in the form target value → source
// value.
void compareTemplate(const TemplateLayout &s, const TemplateLayout &t, QStringList *lines)
{
    if (s.width != t.width || s.height != t.height)
        *lines << QStringLiteral("页面：%1 × %2 → %3 × %4")
                      .arg(twipsText(t.width), twipsText(t.height), twipsText(s.width),
                           twipsText(s.height));
    if (s.title != t.title || s.titleNull != t.titleNull)
        *lines << QStringLiteral("标题：%1 → %2")
                      .arg(shownText(t.title, t.titleNull), shownText(s.title, s.titleNull));
    if (s.titleLeft != t.titleLeft || s.titleTop != t.titleTop)
        *lines << QStringLiteral("标题位置：(%1, %2) → (%3, %4)")
                      .arg(twipsText(t.titleLeft), twipsText(t.titleTop), twipsText(s.titleLeft),
                           twipsText(s.titleTop));
    // Fonts are compared after parseFontState, so two FontState strings that parse to the same
    // font are not a change.
    if (!(parseFontState(s.titleFontState) == parseFontState(t.titleFontState)))
        *lines << QStringLiteral("标题字体：%1 → %2").arg(t.titleFontState, s.titleFontState);
    if (s.body != t.body)
        *lines << QStringLiteral("表体区域：%1 → %2").arg(boxText(t.body), boxText(s.body));
    if (s.bodyMaxRows != t.bodyMaxRows)
        *lines << QStringLiteral("表体最大行数：%1 → %2")
                      .arg(twipsText(t.bodyMaxRows), twipsText(s.bodyMaxRows));
}

// Returns the ChangeMoved, ChangeCaption and ChangeFont bits that apply, 0 when nothing differs;
// hiding or showing an item counts as a caption change.
int compareItems(const LayoutItem &s, const LayoutItem &t)
{
    int kinds = 0;
    if (itemMoved(s, t))
        kinds |= ChangeMoved;
    if (s.caption != t.caption || s.captionNull != t.captionNull || s.hidden != t.hidden)
        kinds |= ChangeCaption;
    if (!(parseFontState(s.fontState) == parseFontState(t.fontState)))
        kinds |= ChangeFont;
    return kinds;
}

// Label text is not compared, because labels are only paired when their texts are equal.
int compareLabels(const LayoutLabel &s, const LayoutLabel &t)
{
    int kinds = 0;
    if (s.box != t.box)
        kinds |= ChangeMoved;
    if (!(parseFontState(s.fontState) == parseFontState(t.fontState)))
        kinds |= ChangeFont;
    if (s.border != t.border)
        kinds |= ChangeBorder;
    return kinds;
}

QString labelKey(const LayoutLabel &l, bool withPlace)
{
    // A NULL text becomes a control character, so it never pairs with a label whose text is empty.
    QString key = (l.textNull ? QStringLiteral("\x01") : l.text);
    // \x1f keeps the text apart from the place, e.g. "合计\x1f2600,600"; an empty coordinate reads
    // NULL and pairs only with another empty one.
    if (withPlace)
        key += QLatin1Char('\x1f') + twipsText(l.box.x) + QLatin1Char(',') + twipsText(l.box.y);
    return key;
}

// Manhattan distance between top-left corners, a missing coordinate taken as 0; e.g. (100, 200) to
// (400, 50) gives 300 + 150 = 450.
qint64 distance(const LayoutLabel &a, const LayoutLabel &b)
{
    const qint64 dx = a.box.x.value_or(0) - b.box.x.value_or(0);
    const qint64 dy = a.box.y.value_or(0) - b.box.y.value_or(0);
    return qAbs(dx) + qAbs(dy);
}

// Words come in a fixed order whatever the bits, joined with 、; e.g. ChangeFont | ChangeMoved
// gives 移动、字体.
QString kindsText(int kinds)
{
    QStringList words;
    if (kinds & ChangeAdded)
        words << QStringLiteral("新增");
    if (kinds & ChangeRemoved)
        words << QStringLiteral("删除");
    if (kinds & ChangeMoved)
        words << QStringLiteral("移动");
    if (kinds & ChangeCaption)
        words << QStringLiteral("标题");
    if (kinds & ChangeFont)
        words << QStringLiteral("字体");
    if (kinds & ChangeBorder)
        words << QStringLiteral("边框");
    return words.join(QStringLiteral("、"));
}

} // namespace

QString boxText(const StoredBox &box)
{
    return QStringLiteral("(%1, %2, %3 × %4)")
        .arg(twipsText(box.x), twipsText(box.y), twipsText(box.width), twipsText(box.height));
}

// A change counts when it has any bit of kind, so one both moved and refonted counts under each
// kind.
int LayoutDiff::count(LayoutChangeKind kind) const
{
    return int(std::count_if(changes.begin(), changes.end(),
                             [kind](const LayoutChange &c) { return c.kinds & kind; }));
}

// Searches the whole list on each call and returns the first hit; the label flag must match too,
// since item and label indexes overlap.
const LayoutChange *LayoutDiff::forSource(bool label, int index) const
{
    for (const LayoutChange &c : changes)
        if (c.label == label && c.sourceIndex == index)
            return &c;
    return nullptr;
}

// Same search by the target index; a change only in the source never matches, its targetIndex
// being -1.
const LayoutChange *LayoutDiff::forTarget(bool label, int index) const
{
    for (const LayoutChange &c : changes)
        if (c.label == label && c.targetIndex == index)
            return &c;
    return nullptr;
}

LayoutDiff diffLayouts(const TemplateLayout &source, const std::optional<TemplateLayout> &target)
{
    LayoutDiff diff;
    // With no target, comparing against an empty layout makes every source item and label
    // ChangeAdded and leaves nothing removed; page, title and body changes are skipped.
    diff.targetMissing = !target;
    const TemplateLayout empty;
    const TemplateLayout &t = target ? *target : empty;
    if (target)
        compareTemplate(source, t, &diff.templateChanges);

    // insert replaces, so when two target items share a number only the later index is kept; the
    // earlier one is never paired and is reported removed.
    QHash<qint32, int> targetItems;
    for (int i = 0; i < t.items.size(); ++i)
        targetItems.insert(t.items.at(i).number, i);
    QList<bool> itemMatched(t.items.size(), false);
    for (int i = 0; i < source.items.size(); ++i) {
        const LayoutItem &s = source.items.at(i);
        LayoutChange change{false, s.number, i, -1, 0, s.caption};
        const int k = targetItems.value(s.number, -1);
        // A number that appears twice in the source pairs once; the second source item with it is
        // reported added.
        if (k < 0 || itemMatched.at(k)) {
            change.kinds = ChangeAdded;
        } else {
            itemMatched[k] = true;
            change.targetIndex = k;
            change.kinds = compareItems(s, t.items.at(k));
        }
        // Unchanged entries leave no record, which is why forSource and forTarget return nullptr
        // for them.
        if (change.kinds)
            diff.changes << change;
    }

    // Labels: the same text at the same place first, then the same text anywhere (nearest).
    QList<int> labelMatch(source.labels.size(), -1);
    QList<bool> labelTaken(t.labels.size(), false);
    for (bool withPlace : {true, false}) {
        // Rebuilt on each pass from the labels still free, so the second pass only offers what the
        // first left over.
        QMultiHash<QString, int> byKey;
        // Inserting from the last index down makes values() return candidates in rising index
        // order, so with equal distances the strict < below keeps the lowest target index.
        for (int k = t.labels.size() - 1; k >= 0; --k)
            if (!labelTaken.at(k))
                byKey.insert(labelKey(t.labels.at(k), withPlace), k);
        for (int i = 0; i < source.labels.size(); ++i) {
            if (labelMatch.at(i) >= 0)
                continue;
            int best = -1;
            for (int k : byKey.values(labelKey(source.labels.at(i), withPlace))) {
                // byKey was built before this loop, so an earlier source label in this pass may
                // already hold this target label.
                if (labelTaken.at(k))
                    continue;
                // In the first pass all candidates share one corner, distance is 0 and the first
                // wins; in the second the nearest wins.
                if (best < 0 || distance(source.labels.at(i), t.labels.at(k)) <
                                    distance(source.labels.at(i), t.labels.at(best)))
                    best = k;
            }
            if (best >= 0) {
                labelMatch[i] = best;
                labelTaken[best] = true;
            }
        }
    }
    for (int i = 0; i < source.labels.size(); ++i) {
        const LayoutLabel &s = source.labels.at(i);
        LayoutChange change{true, 0, i, labelMatch.at(i), 0, s.text};
        change.kinds = labelMatch.at(i) < 0 ? int(ChangeAdded)
                                            : compareLabels(s, t.labels.at(labelMatch.at(i)));
        if (change.kinds)
            diff.changes << change;
    }

    // Target entries nobody paired become removals, appended after every source entry and in
    // target order.
    for (int k = 0; k < t.items.size(); ++k)
        if (!itemMatched.at(k))
            diff.changes << LayoutChange{false, t.items.at(k).number, -1,
                                         k,     ChangeRemoved,        t.items.at(k).caption};
    for (int k = 0; k < t.labels.size(); ++k)
        if (!labelTaken.at(k))
            diff.changes << LayoutChange{true, 0, -1, k, ChangeRemoved, t.labels.at(k).text};
    return diff;
}

QString layoutChangeText(const LayoutChange &change, const TemplateLayout &source,
                         const std::optional<TemplateLayout> &target)
{
    const QString what = change.label
                             ? QStringLiteral("标签「%1」").arg(change.caption)
                             : QStringLiteral("项目 %1「%2」").arg(change.item).arg(change.caption);
    QStringList details;
    // Details need both sides; an added or removed entry, or one read without a target, shows only
    // its kinds and its name.
    if (change.sourceIndex >= 0 && change.targetIndex >= 0 && target) {
        if (change.label) {
            const LayoutLabel &s = source.labels.at(change.sourceIndex);
            const LayoutLabel &g = target->labels.at(change.targetIndex);
            if (change.kinds & ChangeMoved)
                details << QStringLiteral("%1 → %2").arg(boxText(g.box), boxText(s.box));
            if (change.kinds & ChangeFont)
                details << QStringLiteral("字体 %1 → %2").arg(g.fontState, s.fontState);
            if (change.kinds & ChangeBorder)
                details << (s.border ? QStringLiteral("加上边框") : QStringLiteral("去掉边框"));
        } else {
            const LayoutItem &s = source.items.at(change.sourceIndex);
            const LayoutItem &g = target->items.at(change.targetIndex);
            if (change.kinds & ChangeMoved) {
                // Crossing between header and body is told alone; a body column then shows order
                // and width, a header item its whole box.
                if (s.body != g.body)
                    details << (s.body ? QStringLiteral("由表头移入表体")
                                       : QStringLiteral("由表体移到表头"));
                else if (s.body) {
                    if (s.tabIndex != g.tabIndex)
                        details << QStringLiteral("表体列顺序 %1 → %2")
                                       .arg(twipsText(g.tabIndex), twipsText(s.tabIndex));
                    if (s.box.width != g.box.width)
                        details << QStringLiteral("列宽 %1 → %2")
                                       .arg(twipsText(g.box.width), twipsText(s.box.width));
                } else
                    details << QStringLiteral("%1 → %2").arg(boxText(g.box), boxText(s.box));
            }
            // Caption and hidden are read from the layouts, since ChangeCaption covers both and
            // the text must say which.
            if (s.caption != g.caption || s.captionNull != g.captionNull)
                details << QStringLiteral("标题 %1 → %2")
                               .arg(shownText(g.caption, g.captionNull),
                                    shownText(s.caption, s.captionNull));
            if (s.hidden != g.hidden)
                details << (s.hidden ? QStringLiteral("改为隐藏") : QStringLiteral("改为显示"));
            if (change.kinds & ChangeFont)
                details << QStringLiteral("字体 %1 → %2").arg(g.fontState, s.fontState);
        }
    }
    // Kinds, a full-width colon, the name, then the details joined with ，, e.g. 移动：项目
    // 12「数量」followed by the old and new box.
    return kindsText(change.kinds) + QStringLiteral("：") + what +
           details.join(QStringLiteral("，"));
}

QStringList layoutDiffLines(const LayoutDiff &diff, const TemplateLayout &source,
                            const std::optional<TemplateLayout> &target)
{
    QStringList lines;
    // The missing-target line comes first, then page and body lines, then one line per change in
    // diff order.
    if (diff.targetMissing)
        lines << QStringLiteral("目标账套中没有此单据模版：复制将整个新增。");
    lines << diff.templateChanges;
    for (const LayoutChange &c : diff.changes)
        lines << layoutChangeText(c, source, target);
    return lines;
}
