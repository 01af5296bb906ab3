/*
 * Builds the report texts for a copy into several account sets: one line per target with its name
 * in front, the targets that did not finish, a summary over all targets, and the plan shown before
 * confirming.
 */
#include "copy_report.h"

QString targetReportText(const TargetOutcome &run)
{
    const CopyOutcome &o = run.outcome;
    QString text;
    switch (o.status) {
    case CopyOutcome::Done:
        text = copyCompletedText(o.total);
        break;
    case CopyOutcome::Cancelled:
        text = copyCancelledText(o);
        break;
    case CopyOutcome::Refused:
        text = o.error;
        break;
    case CopyOutcome::Failed:
        text = copyFailedText(o);
        break;
    }
    return QStringLiteral("目标账套 %1：%2").arg(run.target, text);
}

QStringList unfinishedTargets(const QList<TargetOutcome> &runs)
{
    QStringList targets;
    for (const TargetOutcome &run : runs)
        if (run.outcome.status != CopyOutcome::Done)
            targets << run.target;
    return targets;
}

QString copyToManySummary(const QList<TargetOutcome> &runs)
{
    const QStringList unfinished = unfinishedTargets(runs);
    if (unfinished.isEmpty())
        return QStringLiteral("%1 个目标账套全部复制完成。").arg(runs.size());
    // For example, two of three unfinished, A and B, gives the count 2 and the names joined with
    // 、.
    return QStringLiteral("%1 个目标账套没有完成：%2")
        .arg(unfinished.size())
        .arg(unfinished.join(QStringLiteral("、")));
}

QString copyToManyPlanText(const QString &source, const QStringList &targets, int count)
{
    QString text = QStringLiteral("将从 %1 复制 %2 条单据模版到 %3 个目标账套：")
                       .arg(source)
                       .arg(count)
                       .arg(targets.size());
    for (const QString &target : targets)
        text += QStringLiteral("\n  %1（%2 条）").arg(target).arg(count);
    return text;
}
