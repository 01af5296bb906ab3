#pragma once

#include "copy_run.h"

#include <QList>
#include <QString>
#include <QStringList>

// One target's outcome in a copy into several account sets.
struct TargetOutcome {
    QString target;
    CopyOutcome outcome;
};

// "目标账套 X：" followed by the run's own text for the outcome.
QString targetReportText(const TargetOutcome &run);
// The targets whose run did not finish; empty when every one did.
QStringList unfinishedTargets(const QList<TargetOutcome> &runs);
// One line over all targets: how many finished, and which did not.
QString copyToManySummary(const QList<TargetOutcome> &runs);
// The confirmation's counts: what will be copied into which targets.
QString copyToManyPlanText(const QString &source, const QStringList &targets, int count);
