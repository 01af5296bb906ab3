/*
 * Runs the two package actions of the window: exporting the chosen templates into a package file,
 * and importing such a file into a target account set. Each action asks for a file through
 * prompter(), does its database work in a Worker behind a window-modal progress window through
 * runWithProgress, and ends with a message. The worker lambdas capture locals by reference and
 * fill them (written, error, plan, outcome), and the code after each runWithProgress reads what
 * they left. Import keeps a fixed order: file read, version check, comparison plan, confirmation,
 * then the run.
 */
#include "gui/copy/package_actions.h"

#include "core/catalogue/version_gate.h"
#include "core/copy/copy_report.h"
#include "core/data/worker.h"
#include "core/package/package_import.h"
#include "core/package/package_read.h"
#include "gui/app/prompter.h"
#include "gui/copy/copy_progress_dialog.h"

#include <QFileInfo>

namespace
{

// File-dialog filter shared by the save dialog of the export and the open dialog of the import.
const QString kFilter = QStringLiteral("单据模版包 (*.vtpl)");

QString exportTitle()
{
    return QStringLiteral("导出单据模版");
}

QString importTitle()
{
    return QStringLiteral("导入单据模版");
}

} // namespace

bool exportTemplates(QWidget *parent, const QString &server, const QString &password,
                     const QString &source, const QList<CopyItem> &items)
{
    // An empty selection is refused before any dialog opens, so nothing is read or written.
    if (items.isEmpty()) {
        prompter().information(parent, exportTitle(), emptySelectionText());
        return false;
    }
    QString path = prompter().saveFileName(parent, QStringLiteral("导出所选模版"), kFilter);
    if (path.isEmpty())
        return false;
    // A suffix is added only when there is none: "a" becomes "a." plus PackageFile::kSuffix, while
    // "a.txt" is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + PackageFile::kSuffix;
    // Drops repeated ids and keeps the first order: items with ids 5, 3, 5 give 5, 3, and the
    // messages then count 2 templates.
    QList<qint32> ids;
    for (const CopyItem &item : items)
        if (!ids.contains(item.id))
            ids << item.id;

    bool written = false;
    QString error;
    Worker worker;
    runWithProgress(
        parent, worker,
        [&](Worker::Context &context) {
            context.report(0, 1, QStringLiteral("正在读取 %1 条单据模版…").arg(ids.size()));
            const PackageRead read =
                readPackage(server, password, source, ids, &context.cancelToken());
            // A failed read leaves written false, so the closing message shows read.error.
            if (!read.ok) {
                error = read.error;
                return;
            }
            written = PackageFile::write(read.package, path, &error);
        },
        Qt::WindowModal);
    prompter().information(
        parent, exportTitle(),
        written
            ? QStringLiteral("已把 %1 条单据模版导出到 %2。").arg(QString::number(ids.size()), path)
            : QStringLiteral("未导出任何内容：%1").arg(error));
    return written;
}

bool importTemplates(QWidget *parent, const QString &server, const QString &password,
                     const QString &target)
{
    const QString path = prompter().openFileName(parent, QStringLiteral("从文件导入模版"), kFilter);
    if (path.isEmpty())
        return false;
    QString error;
    const std::optional<TemplatePackage> package = PackageFile::read(path, &error);
    if (!package) {
        prompter().information(parent, importTitle(), error);
        return false;
    }
    const VersionResult version = checkVersion(server, password);
    // If the check itself failed, its own error is shown; if it worked but the gate is anything
    // but Supported, the refusal text is shown instead.
    if (!version.ok || version.gate != VersionGate::Supported) {
        prompter().information(parent, importTitle(),
                               version.ok ? versionRefusedText(version.error) : version.error);
        return false;
    }

    ImportPlan plan;
    Worker worker;
    runWithProgress(
        parent, worker,
        [&](Worker::Context &context) {
            context.report(0, 1, QStringLiteral("正在与目标账套 %1 比较…").arg(target));
            plan = planImport(server, password, target, *package, &context.cancelToken());
        },
        Qt::WindowModal);
    if (!plan.ok) {
        prompter().information(parent, importTitle(), compareFailedText(plan.error));
        return false;
    }
    if (!prompter().askYesNo(parent, importTitle(), copyConfirmationText(),
                             importConfirmationText(*package, plan),
                             compareDetailsText(plan.comparison)))
        return false;

    ImportRequest request;
    request.server = server;
    request.password = password;
    request.target = target;
    request.package = *package;
    // Templates the comparison found identical are passed on as unchanged.
    request.unchangedIds = plan.comparison.identicalIds();
    request.origin = kOriginGui;
    CopyOutcome outcome;
    runWithProgress(
        parent, worker,
        [&](Worker::Context &context) {
            // The cancel token belongs to the context and exists only inside the worker call, so
            // it is attached to the request here.
            request.cancel = &context.cancelToken();
            ImportRun run(request);
            run.progress = [&context](const CopyProgress &p) {
                context.report(p.done, p.count, copyProgressText(p));
            };
            outcome = run.run();
        },
        Qt::WindowModal);
    prompter().information(
        parent, importTitle(),
        QStringLiteral("目标账套 %1：%2").arg(target, importReportText(outcome)));
    // True once the run has happened, whatever its outcome; the report just shown tells how it
    // ended.
    return true;
}
