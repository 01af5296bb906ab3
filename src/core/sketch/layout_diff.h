#pragma once

#include "core/sketch/template_layout.h"

// What the copy changes in one item or label of the target.
enum LayoutChangeKind {
    ChangeAdded = 1,   // only in the source: the copy brings it
    ChangeRemoved = 2, // only in the target: the copy deletes it
    ChangeMoved = 4,   // another place or size (a body column: another order or width)
    ChangeCaption = 8, // another caption or text, or shown / hidden
    ChangeFont = 16,   // another FontState
    ChangeBorder = 32, // a label's border on or off
};

struct LayoutChange {
    bool label = false;
    qint32 item = 0;      // CardItemNum of an item
    int sourceIndex = -1; // in source.items / source.labels, -1 when only in the target
    int targetIndex = -1; // in target.items / target.labels, -1 when only in the source
    int kinds = 0;
    QString caption; // the source's, else the target's
};

// Items matched by CardItemNum, labels by text and place (then by text alone: moved).
struct LayoutDiff {
    bool targetMissing = false;  // the target has no such template: the copy adds it whole
    QStringList templateChanges; // page, title and body area, as lines
    QList<LayoutChange> changes; // source order first, then what only the target has
    int count(LayoutChangeKind kind) const;
    // The change of the source's item / label at index, nullptr when it is unchanged.
    const LayoutChange *forSource(bool label, int index) const;
    const LayoutChange *forTarget(bool label, int index) const;
};

LayoutDiff diffLayouts(const TemplateLayout &source, const std::optional<TemplateLayout> &target);

// "移动：项目 12「数量」(2600, 600) → (3100, 600)" and the like.
QString layoutChangeText(const LayoutChange &change, const TemplateLayout &source,
                         const std::optional<TemplateLayout> &target);
// Every change of the diff as lines, page and body first.
QStringList layoutDiffLines(const LayoutDiff &diff, const TemplateLayout &source,
                            const std::optional<TemplateLayout> &target);
QString boxText(const StoredBox &box);
