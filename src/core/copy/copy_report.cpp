/*
 * Plans a copy from one source into several account sets and words its results. planTargets
 * compares the selection with each target, copyTargets passes the targets not left out to the
 * engine, and targetOutcomes pairs the engine's outcomes back with every plan in order; the text
 * functions then report each target and sum up. An empty refusal is the one mark, read by every
 * step, that a plan's target is copied.
 */
#include "core/copy/copy_report.h"

#include "core/data/module1.h"

QString copyOutcomeText(const CopyOutcome &o)
{
    QString text;
    // Done reports the selection's total, Cancelled and Failed word their own counts, and Refused
    // shows the stored reason as it stands.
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
    // A history error goes on its own line whatever the status, so even a finished copy can say
    // that its history was not written.
    if (!o.historyError.isEmpty())
        text += QLatin1Char('\n') + historyNotRecordedText(o.historyError);
    return text;
}

QString targetReportText(const TargetOutcome &run)
{
    return QStringLiteral("目标账套 %1：%2").arg(run.target, copyOutcomeText(run.outcome));
}

QStringList unfinishedTargets(const QList<TargetOutcome> &runs)
{
    QStringList targets;
    // Every status but Done counts as unfinished: Cancelled, Failed and Refused alike.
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
    // For example, three runs where only B did not finish give a count of 1 and the name B;
    // several names are joined by the enumeration comma.
    return QStringLiteral("%1 个目标账套没有完成：%2")
        .arg(unfinished.size())
        .arg(unfinished.join(QStringLiteral("、")));
}

QList<TargetPlan> planTargets(const QString &server, const QString &password, const QString &source,
                              const QStringList &targets, const QList<CopyItem> &items,
                              int lockTimeoutSeconds, CancelToken *cancel)
{
    QList<TargetPlan> plans;
    // Plans keep the order of targets; the one cancel token and lock time-out go to every compare,
    // and a failed compare leaves only its own target out.
    for (const QString &target : targets) {
        TargetPlan plan;
        plan.target = target;
        if (sameDatabase(source, target)) {
            plan.refusal = sameDatabaseText();
        } else {
            TemplateCompare compare(server, password, source, target, items);
            compare.setLockTimeout(lockTimeoutSeconds);
            compare.setCancelToken(cancel);
            plan.comparison = compare.run();
            if (!plan.comparison.ok)
                plan.refusal = compareFailedText(plan.comparison.error);
        }
        plans << plan;
    }
    return plans;
}

QList<CopyTarget> copyTargets(const QList<TargetPlan> &plans)
{
    QList<CopyTarget> targets;
    // Refused plans are skipped, so the engine's outcomes line up only with the plans whose
    // refusal is empty.
    for (const TargetPlan &plan : plans)
        if (plan.refusal.isEmpty())
            targets << CopyTarget{plan.target, plan.comparison.identicalIds()};
    return targets;
}

QList<TargetOutcome> targetOutcomes(const QList<TargetPlan> &plans,
                                    const QList<CopyOutcome> &copied, int total)
{
    QList<TargetOutcome> outcomes;
    // next walks copied in step with the plans that were not refused, so copied must follow the
    // order copyTargets produced. A plan with no refusal that comes after copied runs out falls
    // through and is reported Refused with an empty reason.
    int next = 0;
    for (const TargetPlan &plan : plans) {
        if (plan.refusal.isEmpty() && next < copied.size()) {
            outcomes << TargetOutcome{plan.target, copied.at(next++)};
            continue;
        }
        CopyOutcome refused;
        refused.status = CopyOutcome::Refused;
        refused.target = plan.target;
        refused.total = total;
        refused.error = plan.refusal;
        outcomes << TargetOutcome{plan.target, refused};
    }
    return outcomes;
}

QString copyToManyPlanText(const QString &source, const QList<TargetPlan> &plans, int count)
{
    // count is the number of templates selected; the heading counts every plan, refused ones
    // included.
    QString text = QStringLiteral("将从 %1 复制 %2 条单据模版到 %3 个目标账套：")
                       .arg(source)
                       .arg(count)
                       .arg(plans.size());
    for (const TargetPlan &plan : plans) {
        if (plan.refusal.isEmpty())
            text +=
                QStringLiteral("\n  %1：%2").arg(plan.target, compareCountsText(plan.comparison));
        else
            text += QStringLiteral("\n  %1：不复制。%2").arg(plan.target, plan.refusal);
    }
    return text;
}

QString copyMessageTitle()
{
    return QStringLiteral("提示信息");
}

QString copyCompletedText(int entryCount)
{
    return QStringLiteral("恭喜您，") + QString::number(entryCount) +
           QStringLiteral(" 条单据模版复制成功！");
}

QString emptySelectionText()
{
    return QStringLiteral("您没有选择任何单据模版，请将单据模版选入右侧列表框！");
}

QString copyConfirmationText()
{
    return QStringLiteral(" 注意！该操作将会覆盖或新增目标数据中的单据模版，您是否继续？");
}

QString sameDatabaseText()
{
    return kSameDatabaseText;
}

QString copyFailedText(const CopyOutcome &outcome)
{
    const CopyItem &item = outcome.failedItem;
    // Without a name only the id is shown; id 12 named A reads as 12（A）.
    const QString which = item.name.isEmpty()
                              ? QString::number(item.id)
                              : QStringLiteral("%1（%2）").arg(QString::number(item.id), item.name);
    // One arg() call: a name or a message holding "%3" must not be read as a placeholder.
    return QStringLiteral("单据模版 %1 复制失败，该模版在目标账套中保持原样，未作任何改动。\n"
                          "原因：%2\n"
                          "在此之前已复制 %3 条单据模版，其后的单据模版均未复制。")
        .arg(which, outcome.error, QString::number(outcome.copied));
}

QString copyCancelledText(const CopyOutcome &outcome)
{
    // The rest is total minus copied: with 10 selected and 3 copied it reports 7 not copied.
    return QStringLiteral("复制已取消：已复制 %1 条单据模版，其余 %2 条单据模版未复制。")
        .arg(outcome.copied)
        .arg(outcome.total - outcome.copied);
}

QString copyRunningCloseText()
{
    return QStringLiteral("正在复制单据模版，是否取消复制并关闭窗口？");
}

QString copyRunningCloseInformative()
{
    return QStringLiteral("已复制的单据模版保持复制后的样子；正在复制的单据模版将恢复原样，"
                          "不会只写入一部分。");
}

QString historyNotRecordedText(const QString &reason)
{
    return QStringLiteral("但复制历史未能记下这次写入的结果。\n原因：%1").arg(reason);
}
