/*
 * The copy command, on one of two paths chosen by its options. With --source-server or --script, a
 * single target is filled from a package read into memory from the source server and passed to
 * runPackageImport. Otherwise the selection is resolved once on one server, and planTargets
 * compares it against every target. A dry run then prints those plans. Without a dry run, and
 * after --yes or a yes typed at a terminal, a CopyEngine writes to all targets with Ctrl+C
 * cancelling, and the per-target outcomes become text, JSON and the exit code.
 */
#include "cli/copy_command.h"

#include "cli/compare_json.h"
#include "cli/interrupt.h"
#include "cli/package_import_run.h"
#include "cli/password.h"
#include "cli/run_json.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "core/package/package_read.h"

#include <QJsonArray>

#include <algorithm>

namespace
{

// One question covers the confirmation text, the plan per target and the number of templates.
bool confirm(const QString &source, const QList<TargetPlan> &plans, int count)
{
    return askYes(copyConfirmationText().trimmed() + QLatin1Char('\n') +
                  copyToManyPlanText(source, plans, count) + QStringLiteral("\n继续吗？[y/N] "));
}

// Compares and writes nothing: per target the compare, or why it is left out.
int dryRun(const Output &output, const QString &source, const QList<TargetPlan> &plans)
{
    QJsonArray list;
    QStringList leftOut;
    for (const TargetPlan &plan : plans) {
        // Every entry has the same keys in either state: run is null and copied 0 because nothing
        // is written, and total is the number of compared templates.
        QJsonObject run{{QStringLiteral("target"), plan.target},
                        {QStringLiteral("run"), QJsonValue()},
                        {QStringLiteral("status"), plan.refusal.isEmpty()
                                                       ? QStringLiteral("compared")
                                                       : QStringLiteral("refused")},
                        {QStringLiteral("copied"), 0},
                        {QStringLiteral("total"), int(plan.comparison.templates.size())},
                        {QStringLiteral("error"),
                         plan.refusal.isEmpty() ? QJsonValue() : QJsonValue(plan.refusal)}};
        if (plan.refusal.isEmpty())
            run.insert(QStringLiteral("templates"), compareJson(plan.comparison));
        else
            leftOut << plan.target;
        list.append(run);
        if (!output.json) {
            if (plan.refusal.isEmpty())
                Output::out(QStringLiteral("目标账套 %1：%2\n")
                                .arg(plan.target, compareCountsText(plan.comparison)) +
                            compareLines(plan.comparison));
            else
                Output::out(QStringLiteral("目标账套 %1：%2\n").arg(plan.target, plan.refusal));
        }
    }
    if (!output.json)
        Output::out(QStringLiteral("（试运行：没有写入任何内容。）\n"));
    // Every target could be compared, so the document is marked ok.
    if (leftOut.isEmpty()) {
        output.done({{QStringLiteral("source"), source},
                     {QStringLiteral("dry_run"), true},
                     {QStringLiteral("runs"), list}});
        return ExitDone;
    }
    // With two targets of which B is refused, the error reads 1 个目标账套无法复制：B and the exit code is
    // 1.
    const QString error = QStringLiteral("%1 个目标账套无法复制：%2")
                              .arg(leftOut.size())
                              .arg(leftOut.join(QStringLiteral("、")));
    Output::err(error + QLatin1Char('\n'));
    // Built by hand rather than with fail(), which would print only ok and error and lose the
    // per-target runs.
    output.document({{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), error},
                     {QStringLiteral("source"), source},
                     {QStringLiteral("dry_run"), true},
                     {QStringLiteral("runs"), list}});
    return ExitFailed;
}

} // namespace

QString CopyCommand::description() const
{
    return QStringLiteral("把标准账套中选定的单据模版复制到一个或多个目标账套，同 ID 的单据模版"
                          "被替换。每个单据模版在一个事务中复制；一个目标账套失败不影响其他目标"
                          "账套。Ctrl+C 在当前单据模版完成后停止。");
}

void CopyCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_sourceOption);
    parser.addOption(m_targetOption);
    m_selection.add(parser);
    parser.addOption(m_dryRunOption);
    parser.addOption(m_yesOption);
    parser.addOption(lockTimeoutOption);
    parser.addOption(m_sourceServerOption);
    parser.addOption(m_scriptOption);
}

int CopyCommand::copyThroughPackage(const QCommandLineParser &parser, const Output &output,
                                    const QString &source, const QString &target,
                                    const QString &password, int lockSeconds)
{
    const QString server = parser.value(serverOption);
    const QString sourceServer =
        parser.isSet(m_sourceServerOption) ? parser.value(m_sourceServerOption) : server;
    // compare() is nonzero when the names differ after trimming and ignoring case, so "(local)"
    // and " (LOCAL) " count as one server.
    const bool otherServer = sourceServer.trimmed().compare(server.trimmed(), Qt::CaseInsensitive);
    // A source equal to the target matters only when both are on one server.
    if (!otherServer && sameDatabase(source, target))
        return output.fail(ExitFailed, sameDatabaseText());
    QString sourcePassword = password, error;
    // The source server's password is taken from the environment variable, else from stdin's
    // second line when --password-stdin is set and stdin is not a terminal, else from a hidden
    // prompt at a terminal; otherwise this is a usage error.
    if (otherServer) {
        if (qEnvironmentVariableIsSet(kSourcePasswordVariable)) {
            sourcePassword = qEnvironmentVariable(kSourcePasswordVariable);
        } else if (parser.isSet(passwordStdinOption) && !Output::stdinIsTerminal()) {
            if (!readStdinLine(&sourcePassword))
                return usageError(output, QStringLiteral("标准输入上没有第二行：--password-stdin "
                                                         "的第二行是源服务器的 sa 密码。"));
        } else if (Output::stdinIsTerminal()) {
            if (!readHiddenLine(QStringLiteral("源服务器 %1 的 SA密码：").arg(sourceServer),
                                &sourcePassword))
                return usageError(output, QStringLiteral("没有读到源服务器的密码。"));
        } else {
            return usageError(output, QStringLiteral("没有源服务器的 sa 密码：请设置环境变量 %1，"
                                                     "或用 --password-stdin 在第二行给出。")
                                          .arg(QLatin1String(kSourcePasswordVariable)));
        }
    }

    QList<CopyItem> items;
    SelectionOptions::Place place{sourceServer, sourcePassword, source};
    place.serverName = QStringLiteral("源服务器");
    if (!m_selection.resolveAt(place, &items, &error))
        return output.fail(ExitFailed, error);
    if (items.isEmpty())
        return output.fail(ExitFailed, QStringLiteral("没有符合条件的单据模版，未复制任何内容。"));
    QList<qint32> ids;
    for (const CopyItem &item : std::as_const(items))
        ids << item.id;
    // The package stays in memory: no file is left behind on any path.
    const PackageRead read = readPackage(sourceServer, sourcePassword, source, ids);
    if (!read.ok)
        return output.fail(ExitFailed, QStringLiteral("未复制任何内容：%1").arg(read.error));

    // The target side uses --server and the first password; the source server's values are not
    // passed on.
    PackageImportOptions options;
    options.server = server;
    options.password = password;
    options.target = target;
    options.dryRun = parser.isSet(m_dryRunOption);
    options.yes = parser.isSet(m_yesOption);
    options.scriptFile = parser.value(m_scriptOption);
    options.lockTimeoutSeconds = lockSeconds;
    return runPackageImport(output, read.package, options);
}

int CopyCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString source, error;
    int code = ExitDone;
    if (!requiredValue(parser, output, m_sourceOption, &source, &code))
        return code;
    QStringList targets;
    // Targets are kept in the order given; a later name that sameDatabase matches to an earlier
    // one is dropped.
    for (const QString &target : parser.values(m_targetOption)) {
        if (target.isEmpty())
            return usageError(output, QStringLiteral("--target 不能为空。"));
        // The same database named twice is copied once.
        if (std::none_of(targets.cbegin(), targets.cend(),
                         [&](const QString &t) { return sameDatabase(t, target); }))
            targets << target;
    }
    if (targets.isEmpty())
        return usageError(output, QStringLiteral("缺少 --target DB。"));
    if (!m_selection.read(parser, true, &error))
        return usageError(output, error);
    int lockSeconds = 0;
    if (!lockTimeout(parser, output, &lockSeconds, &code))
        return code;
    const bool throughPackage = parser.isSet(m_sourceServerOption) || parser.isSet(m_scriptOption);
    if (throughPackage) {
        // These checks come before the password is read, so a wrong command line never prompts.
        if (targets.size() != 1)
            return usageError(output, QStringLiteral("--source-server 和 --script 只能有一个 "
                                                     "--target。"));
        if (parser.isSet(m_scriptOption) && parser.isSet(m_dryRunOption))
            return usageError(output, QStringLiteral("--script 与 --dry-run 不能同时使用。"));
        QString value;
        // requiredValue serves here only to reject an empty or repeated value; the value itself is
        // discarded.
        if (parser.isSet(m_scriptOption) &&
            !requiredValue(parser, output, m_scriptOption, &value, &code))
            return code;
        if (parser.isSet(m_sourceServerOption) &&
            !requiredValue(parser, output, m_sourceServerOption, &value, &code))
            return code;
    }
    QString pw;
    if (!password(parser, output, &pw, &code))
        return code;
    if (throughPackage)
        return copyThroughPackage(parser, output, source, targets.first(), pw, lockSeconds);
    const QString server = parser.value(serverOption);

    // The version gate, once for every target.
    QList<CopyItem> items;
    if (!m_selection.resolveAt({server, pw, source}, &items, &error))
        return output.fail(ExitFailed, error);
    if (items.isEmpty())
        return output.fail(ExitFailed, QStringLiteral("没有符合条件的单据模版，未复制任何内容。"));

    // What the copy would do in each target; identical templates are not written again.
    const QList<TargetPlan> plans = planTargets(server, pw, source, targets, items, lockSeconds);
    // The dry run reports the very plans the copy would use, then returns before any confirmation.
    if (parser.isSet(m_dryRunOption))
        return dryRun(output, source, plans);

    if (!parser.isSet(m_yesOption)) {
        // Without --yes and without a terminal to ask at, the copy is refused instead of waiting
        // on input.
        if (!Output::stdinIsTerminal())
            return output.fail(ExitFailed,
                               QStringLiteral("复制前需要确认，而标准输入不是终端：请加 --yes。"
                                              "未复制任何内容。"));
        if (!confirm(source, plans, int(items.size())))
            return output.fail(ExitFailed, QStringLiteral("已放弃，未复制任何内容。"));
    }

    CancelToken token;
    const InterruptCancels interrupts(&token);
    const bool showProgress = Output::stderrIsTerminal();
    CopyRequest request;
    request.server = server;
    request.password = pw;
    request.source = source;
    request.targets = copyTargets(plans);
    request.items = items;
    request.origin = kOriginCli;
    request.lockTimeoutSeconds = lockSeconds;
    request.cancel = &token;
    CopyEngine engine(request);
    if (showProgress)
        engine.progress = [](const CopyProgress &p) {
            Output::err(QStringLiteral("\r\033[K目标账套 %1/%2 %3：第 %4/%5 条单据模版 %6")
                            .arg(p.targetIndex + 1)
                            .arg(p.targetCount)
                            .arg(p.target)
                            .arg(qMin(p.done + 1, p.count))
                            .arg(p.count)
                            .arg(p.item.id));
        };
    const QList<CopyOutcome> outcomes = engine.run();
    if (showProgress)
        Output::err(QStringLiteral("\r\033[K"));
    // Plans and engine outcomes are joined per target.
    const QList<TargetOutcome> runs = targetOutcomes(plans, outcomes, int(items.size()));
    if (!output.json)
        for (const TargetOutcome &run : runs)
            Output::out(targetReportText(run) + QLatin1Char('\n'));

    QJsonArray list;
    for (const TargetOutcome &run : std::as_const(runs))
        list.append(runJson(run.target, run.outcome));
    // Exit 0 only when no target is left unfinished; otherwise the summary goes to stderr and the
    // JSON document keeps the runs with ok false.
    if (unfinishedTargets(runs).isEmpty()) {
        output.done({{QStringLiteral("source"), source}, {QStringLiteral("runs"), list}});
        return ExitDone;
    }
    error = copyToManySummary(runs);
    Output::err(error + QLatin1Char('\n'));
    output.document({{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), error},
                     {QStringLiteral("source"), source},
                     {QStringLiteral("runs"), list}});
    return ExitFailed;
}
