#pragma once

#include "core/compare/template_compare.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_types.h"

#include <QList>
#include <QString>
#include <QStringList>

// One target's outcome in a copy into several account sets.
struct TargetOutcome {
    QString target;
    CopyOutcome outcome;
};

// The run's own text for the outcome, with what the history could not record.
QString copyOutcomeText(const CopyOutcome &outcome);
// "目标账套 X：" followed by copyOutcomeText().
QString targetReportText(const TargetOutcome &run);
// The targets whose run did not finish; empty when every one did.
QStringList unfinishedTargets(const QList<TargetOutcome> &runs);
// One line over all targets: how many finished, and which did not.
QString copyToManySummary(const QList<TargetOutcome> &runs);
// One target as the compare before the copy found it.
struct TargetPlan {
    QString target;
    CompareResult comparison;
    QString refusal; // why the target is left out (the source itself, a failed compare); empty
                     // when it is copied
};

// Compares the selection with each target (not with the source itself). A compare that fails
// leaves its target out; the others go on.
// Each compare waits at most lockTimeoutSeconds on another session's lock; `cancel` stops it.
QList<TargetPlan> planTargets(const QString &server, const QString &password, const QString &source,
                              const QStringList &targets, const QList<CopyItem> &items,
                              int lockTimeoutSeconds, CancelToken *cancel = nullptr);
// The engine's targets: those not left out, with the templates the compare found identical.
QList<CopyTarget> copyTargets(const QList<TargetPlan> &plans);
// Every target's outcome in the plans' order: the engine's, or Refused with the reason.
QList<TargetOutcome> targetOutcomes(const QList<TargetPlan> &plans,
                                    const QList<CopyOutcome> &copied, int total);

// The confirmation's counts: what will be copied into which targets, with each target's
// compare counts.
QString copyToManyPlanText(const QString &source, const QList<TargetPlan> &plans, int count);

// Texts of the copy, all shown under copyMessageTitle().
QString copyMessageTitle();
QString copyCompletedText(int entryCount);
QString emptySelectionText();
QString copyConfirmationText();
QString sameDatabaseText();
QString copyFailedText(const CopyOutcome &outcome);
QString copyCancelledText(const CopyOutcome &outcome);
// Added to a run's message when the backup store could not record what the run wrote.
QString historyNotRecordedText(const QString &reason);
// Closing the main window while a run is under way.
QString copyRunningCloseText();
QString copyRunningCloseInformative();
