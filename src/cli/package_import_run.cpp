/*
 * Runs an import of a template package into a target account set from the command line.
 * runPackageImport first checks the target server's version and then plans the import by comparing
 * the package with the target. After that it takes exactly one path: the dry run's report, writing
 * a T-SQL script, or a confirmed ImportRun that Ctrl+C can cancel. Every path starts from the same
 * JSON base of target, origin and compared templates, so --json output carries those keys in every
 * outcome.
 */
#include "cli/package_import_run.h"

#include "cli/compare_json.h"
#include "cli/interrupt.h"
#include "cli/password.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_report.h"
#include "core/data/cancel_token.h"
#include "core/data/module1.h"
#include "core/package/package_import.h"
#include "core/package/package_script.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>

namespace
{

// Only y, yes or 是 count as yes, ignoring case and surrounding spaces. Anything else is no, and so
// is end of input.
bool ask(const QString &question)
{
    Output::err(question + QStringLiteral("\n继续吗？[y/N] "));
    QString answer;
    if (!readStdinLine(&answer))
        return false;
    answer = answer.trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes") ||
           answer == QStringLiteral("是");
}

QJsonObject originJson(const PackageOrigin &o)
{
    return {{QStringLiteral("server"), o.server},
            {QStringLiteral("database"), o.database},
            {QStringLiteral("installation_version"), o.installationVersion},
            {QStringLiteral("product_version"), o.productVersion},
            {QStringLiteral("exported_at"), o.exportedAt.toUTC().toString(Qt::ISODate)},
            {QStringLiteral("tool_version"), o.toolVersion}};
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed write leaves
// any existing file at path as it was.
bool writeText(const QString &path, const QString &text, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

int runPackageImport(const Output &output, const TemplatePackage &package,
                     const PackageImportOptions &options)
{
    // The version gate comes first; a refused or unreachable server fails before any compare is
    // made.
    const VersionResult version = checkVersion(options.server, options.password);
    if (!version.ok)
        return output.fail(ExitFailed, QStringLiteral("无法连接服务器的系统数据库 %1：%2")
                                           .arg(kSystemDatabase, version.error));
    if (version.gate != VersionGate::Supported)
        return output.fail(ExitFailed, versionRefusedText(version.error));

    // The plan's comparison feeds the dry-run text, the script's summary, the confirmation
    // question and the unchanged ids of the run.
    const ImportPlan plan = planImport(options.server, options.password, options.target, package,
                                       nullptr, options.lockTimeoutSeconds);
    if (!plan.ok)
        return output.fail(ExitFailed, compareFailedText(plan.error));
    const QJsonObject base{{QStringLiteral("target"), options.target},
                           {QStringLiteral("origin"), originJson(package.origin)},
                           {QStringLiteral("templates"), compareJson(plan.comparison)}};

    // The dry run is checked before the script, so when both options are given only the comparison
    // is reported.
    if (options.dryRun) {
        if (!output.json)
            Output::out(QStringLiteral("目标账套 %1：%2\n")
                            .arg(options.target, compareCountsText(plan.comparison)) +
                        compareLines(plan.comparison) +
                        QStringLiteral("（试运行：没有写入任何内容。）\n"));
        QJsonObject doc = base;
        doc.insert(QStringLiteral("dry_run"), true);
        output.done(doc);
        return ExitDone;
    }

    if (!options.scriptFile.isEmpty()) {
        QString error;
        const QString script =
            importScript(package, plan,
                         ScriptTarget{options.server, options.target, plan.productVersion}, &error);
        // An empty script counts as failure, reported with the error importScript gave.
        if (script.isEmpty())
            return output.fail(ExitFailed, QStringLiteral("未写出脚本：%1").arg(error));
        if (!writeText(options.scriptFile, script, &error))
            return output.fail(
                ExitFailed,
                QStringLiteral("无法写入脚本文件 %1：%2").arg(options.scriptFile, error));
        if (!output.json)
            Output::out(QStringLiteral("已写出脚本 %1（目标账套 %2，SQL Server %3）：%4。"
                                       "服务器上没有写入任何内容。\n")
                            .arg(options.scriptFile, options.target, plan.productVersion,
                                 compareCountsText(plan.comparison)));
        QJsonObject doc = base;
        doc.insert(QStringLiteral("script"), QFileInfo(options.scriptFile).absoluteFilePath());
        output.done(doc);
        return ExitDone;
    }

    // Without --yes, the question needs stdin to be a terminal; piped or redirected input fails
    // rather than have an answer read from its data.
    if (!options.yes) {
        if (!Output::stdinIsTerminal())
            return output.fail(ExitFailed,
                               QStringLiteral("导入前需要确认，而标准输入不是终端：请加 --yes。"
                                              "未写入任何内容。"));
        if (!ask(importConfirmationText(package, plan)))
            return output.fail(ExitFailed, QStringLiteral("已放弃，未写入任何内容。"));
    }

    // The token and interrupts live until the function returns, so Ctrl+C during run.run()
    // cancels, and once the function returns, the previous Ctrl+C handling is back.
    CancelToken token;
    const InterruptCancels interrupts(&token);
    ImportRequest request;
    request.server = options.server;
    request.password = options.password;
    request.target = options.target;
    request.package = package;
    // Templates the compare found identical are passed as unchanged ids.
    request.unchangedIds = plan.comparison.identicalIds();
    request.origin = kOriginCli;
    request.lockTimeoutSeconds = options.lockTimeoutSeconds;
    request.cancel = &token;
    ImportRun run(request);
    // Progress is shown only when stderr is a terminal. "\r\033[K" returns to the start of the
    // line and clears it, so each update overwrites the one before.
    const bool showProgress = Output::stderrIsTerminal();
    if (showProgress)
        run.progress = [](const CopyProgress &p) {
            Output::err(QStringLiteral("\r\033[K目标账套 %1：第 %2/%3 条单据模版 %4")
                            .arg(p.target)
                            .arg(qMin(p.done + 1, p.count))
                            .arg(p.count)
                            .arg(p.item.id));
        };
    const CopyOutcome outcome = run.run();
    // The progress line is cleared so the report starts on a clean line.
    if (showProgress)
        Output::err(QStringLiteral("\r\033[K"));

    const QString text =
        QStringLiteral("目标账套 %1：%2").arg(options.target, importReportText(outcome));
    QJsonObject doc = base;
    // A runId of 0 is written as JSON null.
    doc.insert(QStringLiteral("run"), outcome.runId ? QJsonValue(outcome.runId) : QJsonValue());
    doc.insert(QStringLiteral("status"), runStatusName(outcome.status));
    doc.insert(QStringLiteral("copied"), outcome.copied);
    doc.insert(QStringLiteral("total"), outcome.total);
    // Only Done returns ExitDone. Any other status prints the same report, adds ok false and the
    // report text as error, and returns ExitFailed.
    if (outcome.status == CopyOutcome::Done) {
        if (!output.json)
            Output::out(text + QLatin1Char('\n'));
        output.done(doc);
        return ExitDone;
    }
    if (!output.json)
        Output::out(text + QLatin1Char('\n'));
    Output::err(QStringLiteral("导入没有完成。\n"));
    doc.insert(QStringLiteral("ok"), false);
    doc.insert(QStringLiteral("error"), text);
    // document rather than fail, so run, status, copied and total stay in the JSON next to the
    // error.
    output.document(doc);
    return ExitFailed;
}
