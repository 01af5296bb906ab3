#include "gui/copy/copy_targets_dialog.h"

#include "core/catalogue/account_sets.h"
#include "core/catalogue/version_gate.h"
#include "core/copy/copy_engine.h"
#include "core/data/cancel_token.h"
#include "core/data/module1.h"
#include "core/data/worker.h"
#include "gui/app/prompter.h"
#include "gui/copy/copy_progress_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CopyTargetsDialog::CopyTargetsDialog(const QStringList &accountSets, const QString &source,
                                     const QStringList &checked, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("复制到多个账套"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("标准账套： ") + source, this));
    layout->addWidget(new QLabel(QStringLiteral("选择目标账套："), this));
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("targets"));
    for (const QString &name : accountSets) {
        if (sameDatabase(name, source))
            continue;
        auto *item = new QListWidgetItem(name, list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool on = std::any_of(checked.cbegin(), checked.cend(),
                                    [&](const QString &c) { return sameDatabase(c, name); });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemChanged, this, &CopyTargetsDialog::updateOk);
    updateOk();
}

QStringList CopyTargetsDialog::checkedTargets() const
{
    QStringList targets;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked)
            targets << list->item(row)->text();
    return targets;
}

void CopyTargetsDialog::updateOk()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!checkedTargets().isEmpty());
}

QList<TargetOutcome> copyToMany(QWidget *parent, const CopyToManyRequest &request)
{
    const QString title = copyMessageTitle();
    QStringList accountSets;
    QString error;
    if (!listAccountSets(request.server, request.password, &accountSets, &error)) {
        prompter().information(parent, kListingFailedTitle, kListingFailedText);
        return {};
    }
    CopyTargetsDialog dialog(sortedAsListed(accountSets), request.source, {request.target}, parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList targets = dialog.checkedTargets();
    if (targets.isEmpty())
        return {};

    // The same checks as the window's own copy, the version gate once for every target.
    const VersionResult version = checkVersion(request.server, request.password);
    if (!version.ok) {
        prompter().information(parent, title, version.error);
        return {};
    }
    if (version.gate != VersionGate::Supported) {
        prompter().information(parent, title, versionRefusedText(version.error));
        return {};
    }
    if (request.items.isEmpty()) {
        prompter().information(parent, title, emptySelectionText());
        return {};
    }
    const int count = int(request.items.size());

    // What the copy would do in each target; identical templates are not written again.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QList<TargetPlan> plans =
        planTargets(request.server, request.password, request.source, targets, request.items);
    QGuiApplication::restoreOverrideCursor();
    QStringList details;
    for (const TargetPlan &plan : plans)
        if (plan.refusal.isEmpty())
            details << QStringLiteral("目标账套 %1：\n%2")
                           .arg(plan.target, compareDetailsText(plan.comparison));
    if (!prompter().askYesNo(parent, title, copyConfirmationText(),
                             copyToManyPlanText(request.source, plans, count),
                             details.join(QStringLiteral("\n\n"))))
        return {};

    CopyRequest copy;
    copy.server = request.server;
    copy.password = request.password;
    copy.source = request.source;
    copy.targets = copyTargets(plans);
    copy.items = request.items;
    copy.origin = kOriginGui;
    CopyEngine engine(copy);
    // Off the windows' thread, behind a window-modal progress window: the main window takes
    // no input until every target has been handled.
    Worker worker;
    const QList<TargetOutcome> runs =
        targetOutcomes(plans, runWithProgress(parent, engine, worker, Qt::WindowModal), count);

    QStringList parts{copyToManySummary(runs)};
    for (const TargetOutcome &run : std::as_const(runs))
        parts << targetReportText(run);
    prompter().information(parent, title, parts.join(QStringLiteral("\n\n")));
    return runs;
}
