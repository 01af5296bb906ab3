/*
 * Takes a template copy from the request to the report in a fixed order. run() calls passesGate,
 * compare, confirm, copy and report, and stops with an empty result at the first step that returns
 * false. Each server read goes through readOffThread, which runs it in a Worker behind the wait
 * cursor while the main window's controls are disabled. When targetServer is set, compare stores
 * the package plan in m_packagePlan and copyThroughPackage runs from that same plan. Otherwise
 * planTargets and a CopyEngine work on the login's server.
 */
#include "gui/copy/copy_conversation.h"

#include "core/catalogue/account_sets.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/copy/copy_report.h"
#include "core/data/module1.h"
#include "core/data/worker.h"
#include "gui/app/prompter.h"
#include "gui/copy/copy_progress_dialog.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>

#include <utility>

namespace
{
// The main window's own failures (a server that cannot be reached) use its general title.
const QString kFailureTitle = QStringLiteral("提示信息");
} // namespace

CopyConversation::CopyConversation(QMainWindow *window, Shape shape, Request request)
    : m_window(window), m_shape(shape), m_request(std::move(request))
{
}

QWidget *CopyConversation::parentWindow() const
{
    return m_window.data();
}

QList<TargetOutcome> CopyConversation::run()
{
    QList<TargetPlan> plans;
    // The short-circuit order matters: compare runs only after the gate has passed, and confirm
    // needs the plans that compare filled in. Any false here means nothing was written, so callers
    // see the empty list as "nothing ran".
    if (!passesGate() || !compare(&plans) || !confirm(plans))
        return {};
    const QList<TargetOutcome> runs = copy(plans);
    report(runs);
    return runs;
}

bool CopyConversation::passesGate()
{
    const QString title = copyMessageTitle();
    // The version once, for every target; on the targets' server too when it is another.
    VersionResult version, targetVersion;
    const Request &r = m_request;
    const bool other = otherServer();
    // The lambda captures locals by reference; readOffThread returns only once the worker's run
    // has returned, so they are still alive when it writes them.
    if (!readOffThread([&r, &version, &targetVersion, other](CancelToken &) {
            version = checkVersion(r.server, r.password);
            if (version.ok && version.gate == VersionGate::Supported && other)
                targetVersion = checkVersion(r.targetServer, r.targetPassword);
        }))
        return false;
    if (!version.ok) {
        // With one target, an unreadable version is the main window's own connection failure and
        // takes the general title; with several targets it keeps the copy title.
        prompter().information(parentWindow(), m_shape == Shape::OneTarget ? kFailureTitle : title,
                               version.error);
        return false;
    }
    if (version.gate != VersionGate::Supported) {
        prompter().information(parentWindow(), title, versionRefusedText(version.error));
        return false;
    }
    // For the target server, an unreachable server shows its raw error and an unsupported version
    // shows the refusal text; both are prefixed with that server's name.
    if (other && (!targetVersion.ok || targetVersion.gate != VersionGate::Supported)) {
        prompter().information(
            parentWindow(), title,
            QStringLiteral("目标服务器 %1：%2")
                .arg(r.targetServer, targetVersion.ok ? versionRefusedText(targetVersion.error)
                                                      : targetVersion.error));
        return false;
    }
    if (m_request.items.isEmpty()) {
        prompter().information(parentWindow(), title, emptySelectionText());
        return false;
    }
    // Into several targets, the source among them is left out with the reason in the plan.
    if (m_shape == Shape::OneTarget && sameDatabase(m_request.source, m_request.targets.value(0))) {
        prompter().information(parentWindow(), title, sameDatabaseText());
        return false;
    }
    return true;
}

void CopyConversation::setControlsWaiting(bool waiting)
{
    // m_window is a QPointer, so once the window is destroyed it reads as null and the controls
    // are left alone.
    if (m_window) {
        m_window->centralWidget()->setEnabled(!waiting);
        m_window->menuBar()->setEnabled(!waiting);
    }
}

bool CopyConversation::readOffThread(const std::function<void(CancelToken &)> &read)
{
    // Recorded before the read: with no window at the start the result is true, and with one, a
    // QPointer that has turned null after the read means the window was destroyed while the worker
    // ran.
    const bool inWindow = m_window;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setControlsWaiting(true);
    Worker worker;
    worker.run([&read](Worker::Context &context) { read(context.cancelToken()); });
    // Controls and cursor are restored in the reverse order of setting; each setOverrideCursor
    // needs its own restore, or the wait cursor stays.
    setControlsWaiting(false);
    QGuiApplication::restoreOverrideCursor();
    // The window went meanwhile: nothing more is asked or written.
    return !inWindow || m_window;
}

bool CopyConversation::compare(QList<TargetPlan> *plans)
{
    // What the copy would do in each target; identical templates are not written again.
    const Request &r = m_request;
    if (otherServer()) {
        // The source's templates read once into memory, then compared with each target.
        PackageCopyPlan *packagePlan = &m_packagePlan;
        const PackageCopyRequest request = packageCopyRequest();
        if (!readOffThread([&request, packagePlan](CancelToken &cancel) {
                // The cancel token lives only for this read, so it goes on a copy of the request
                // and not on anything kept beyond it.
                PackageCopyRequest withCancel = request;
                withCancel.cancel = &cancel;
                *packagePlan = planPackageCopy(withCancel);
            }))
            return false;
        // A failed plan means no target has been touched, hence 未复制任何内容 followed by the error.
        if (!m_packagePlan.ok) {
            prompter().information(parentWindow(), copyMessageTitle(),
                                   QStringLiteral("未复制任何内容：%1").arg(m_packagePlan.error));
            return false;
        }
        *plans = m_packagePlan.plans;
        return true;
    }
    if (!readOffThread([&r, plans](CancelToken &cancel) {
            *plans = planTargets(r.server, r.password, r.source, r.targets, r.items,
                                 r.lockTimeoutSeconds, &cancel);
        }))
        return false;
    // With one target, a refusal in its plan ends the conversation here. With several targets,
    // refused ones stay in the list and confirm leaves their details out. value(0) yields a
    // default plan with an empty refusal when the list is empty.
    if (m_shape == Shape::OneTarget && !plans->value(0).refusal.isEmpty()) {
        prompter().information(parentWindow(), copyMessageTitle(), plans->value(0).refusal);
        return false;
    }
    return true;
}

bool CopyConversation::confirm(const QList<TargetPlan> &plans)
{
    const QString title = copyMessageTitle();
    if (m_shape == Shape::OneTarget) {
        const CompareResult &comparison = plans.first().comparison;
        // The templates the copy writes can be seen drawn, source over target, before the answer.
        QList<CopyItem> written;
        // Only templates the compare marked New or Overwrite are written; identical ones are
        // skipped. If none remain, the confirmation offers no layout button.
        for (const TemplateComparison &c : comparison.templates)
            if (c.status == CompareStatus::New || c.status == CompareStatus::Overwrite)
                written << CopyItem{c.id, c.name};
        if (written.isEmpty())
            return prompter().askYesNo(parentWindow(), title, copyConfirmationText(),
                                       compareCountsText(comparison),
                                       compareDetailsText(comparison));
        // `written` is captured by copy, so the action keeps its own list; the button emits
        // sketchRequested with the confirmation box as the widget to draw over.
        const auto sketch = [this, written](QWidget *over) { emit sketchRequested(over, written); };
        return prompter().askYesNoWithAction(
            parentWindow(), title, copyConfirmationText(), compareCountsText(comparison),
            compareDetailsText(comparison), QStringLiteral("查看版式(&L)…"), sketch);
    }
    QStringList details;
    for (const TargetPlan &plan : plans)
        if (plan.refusal.isEmpty())
            details << QStringLiteral("目标账套 %1：\n%2")
                           .arg(plan.target, compareDetailsText(plan.comparison));
    // The counts text gets every plan, refused ones included, and the number of selected items.
    QString counts = copyToManyPlanText(m_request.source, plans, int(m_request.items.size()));
    if (otherServer())
        counts = QStringLiteral("目标服务器：%1\n").arg(m_request.targetServer) + counts;
    return prompter().askYesNo(parentWindow(), title, copyConfirmationText(), counts,
                               details.join(QStringLiteral("\n\n")));
}

PackageCopyRequest CopyConversation::packageCopyRequest() const
{
    // The source side comes from the login's server and password, and the target side from
    // targetServer and targetPassword. cancel is left unset for each caller to attach its own
    // token.
    PackageCopyRequest request;
    request.sourceServer = m_request.server;
    request.sourcePassword = m_request.password;
    request.source = m_request.source;
    request.items = m_request.items;
    request.server = m_request.targetServer;
    request.password = m_request.targetPassword;
    request.targets = m_request.targets;
    request.origin = kOriginGui;
    request.lockTimeoutSeconds = m_request.lockTimeoutSeconds;
    return request;
}

QList<CopyOutcome> CopyConversation::copyThroughPackage()
{
    PackageCopyRequest request = packageCopyRequest();
    // Reuses the plan that compare stored, so the source templates are not read again for the run.
    const PackageCopyPlan &plan = m_packagePlan;
    QList<CopyOutcome> outcomes;
    Worker worker;
    setControlsWaiting(true);
    // The worker is local to this call: listeners must drop the pointer at runEnded, which is
    // emitted before it goes out of scope.
    emit runStarted(&worker);
    // Always window-modal, so the main window takes no input for the whole package run in both
    // shapes.
    runWithProgress(
        parentWindow(), worker,
        [&request, &plan, &outcomes](Worker::Context &context) {
            // The request is a local copy, so attaching the worker's token here touches nothing
            // that outlives the run.
            request.cancel = &context.cancelToken();
            outcomes = runPackageCopy(request, plan, [&context](const CopyProgress &p) {
                context.report(p.done, p.count, copyProgressText(p));
            });
        },
        Qt::WindowModal);
    emit runEnded();
    setControlsWaiting(false);
    return outcomes;
}

QList<TargetOutcome> CopyConversation::copy(const QList<TargetPlan> &plans)
{
    if (otherServer())
        return targetOutcomes(plans, copyThroughPackage(), int(m_request.items.size()));
    CopyRequest request;
    request.server = m_request.server;
    request.password = m_request.password;
    request.source = m_request.source;
    // The engine's targets are derived from the plans rather than taken straight from
    // m_request.targets.
    request.targets = copyTargets(plans);
    request.items = m_request.items;
    request.origin = kOriginGui;
    request.lockTimeoutSeconds = m_request.lockTimeoutSeconds;
    CopyEngine engine(request);
    QList<CopyOutcome> outcomes;
    {
        Worker worker;
        setControlsWaiting(true);
        emit runStarted(&worker);
        outcomes = runWithProgress(parentWindow(), engine, worker,
                                   m_shape == Shape::OneTarget ? Qt::NonModal : Qt::WindowModal);
        emit runEnded();
        setControlsWaiting(false);
    }
    return targetOutcomes(plans, outcomes, int(m_request.items.size()));
}

void CopyConversation::report(const QList<TargetOutcome> &runs)
{
    const QString title = copyMessageTitle();
    // With several targets there is one message: the summary first, then a part per target,
    // separated by blank lines.
    if (m_shape == Shape::SeveralTargets) {
        QStringList parts{copyToManySummary(runs)};
        for (const TargetOutcome &run : runs)
            parts << targetReportText(run);
        prompter().information(parentWindow(), title, parts.join(QStringLiteral("\n\n")));
        return;
    }
    // Refused: the same database, or a backup store that cannot be written; nothing written.
    // A run whose history could not be recorded says so after its own sentence.
    prompter().information(parentWindow(), title, copyOutcomeText(runs.value(0).outcome));
}
