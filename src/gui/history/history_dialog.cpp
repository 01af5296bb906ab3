/*
 * Shows the history of copy and undo runs kept in the BackupStore, and lets the user undo a run or
 * some of its templates, prune old runs, check the store and recover it. reload fills the run
 * list; choosing a run calls showRun, which fills the template list, and choosing a template calls
 * showBefore, which draws its layout from the run's backup. Every method opens a BackupStore of
 * its own instead of keeping one. Undo, prune, check and recover do their store work on a Worker
 * thread, and undo, prune and recover end with reload. The recover button starts disabled and is
 * enabled once a read of the store fails or a check reports a fault.
 */
#include "gui/history/history_dialog.h"

#include "core/copy/copy_report.h"
#include "core/data/module1.h"
#include "core/data/worker.h"
#include "core/sketch/template_layout.h"
#include "core/undo/undo_run.h"
#include "gui/app/prompter.h"
#include "gui/copy/copy_progress_dialog.h"
#include "gui/sketch/sketch_view.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// On a template's row: its entry's position in the run.
constexpr int kPositionRole = Qt::UserRole + 1;

// Maps a stored entry state to its shown text; "unchanged" and "nothing" share one text, and any
// state not in the table is shown as stored.
QString stateText(const QString &state)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("written"), QStringLiteral("已复制")},
        {QStringLiteral("pending"), QStringLiteral("未确认")},
        {QStringLiteral("queued"), QStringLiteral("未复制")},
        {QStringLiteral("unchanged"), QStringLiteral("无需复制")},
        {QStringLiteral("nothing"), QStringLiteral("无需复制")},
        {QStringLiteral("duplicate"), QStringLiteral("重复")},
        {QStringLiteral("failed"), QStringLiteral("失败")},
        {QStringLiteral("skipped"), QStringLiteral("保持原样")},
        {QStringLiteral("lost"), QStringLiteral("备份已损坏")},
    };
    return texts.value(state, state);
}

QString undoHintText()
{
    return QStringLiteral("选中若干单据模版后按“撤销”只恢复这些模版；不选则恢复整次复制。");
}

// Runs a store job off the windows' thread (the store opens its own connection there), the
// window disabled meanwhile.
void runBusy(QWidget *window, const std::function<void()> &job)
{
    // The wait cursor and the disabled window are undone once worker.run returns, so the user
    // cannot start a second job on the same window meanwhile.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window->setEnabled(false);
    Worker worker;
    worker.run([&job](Worker::Context &) { job(); });
    window->setEnabled(true);
    QApplication::restoreOverrideCursor();
}

} // namespace

// Only failed and cancelled runs show the written count: writtenCount 3 of entryCount 5 gives
// "3/5". Any status other than done, failed or cancelled is shown as a run left unfinished.
QString runOutcomeText(const RunRecord &run)
{
    const QString done = QStringLiteral("%1/%2").arg(run.writtenCount).arg(run.entryCount);
    if (run.status == QLatin1String("done"))
        return QStringLiteral("完成");
    if (run.status == QLatin1String("failed"))
        return QStringLiteral("失败（已写入 %1）").arg(done);
    if (run.status == QLatin1String("cancelled"))
        return QStringLiteral("已取消（已写入 %1）").arg(done);
    return QStringLiteral("未完成（程序中途退出）");
}

// Empty when the entry has no backup; "原先没有" when the backup says the target lacked the template;
// otherwise one "table count 行" part per table, e.g. tables A with 3 rows and B with 0 give "A 3
// 行，B 0 行".
QString rowsBeforeText(const EntryRecord &entry)
{
    if (!entry.hasBackup)
        return QString();
    if (!entry.existedBefore)
        return QStringLiteral("原先没有");
    QStringList parts;
    for (auto it = entry.rowsBefore.cbegin(); it != entry.rowsBefore.cend(); ++it)
        parts << QStringLiteral("%1 %2 行").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral("，"));
}

// Builds the run list, the template list beside the sketch, the hint, the store line with the
// retention boxes and the buttons, then reads the store once through reload.
HistoryDialog::HistoryDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("复制记录"));
    resize(860, 560);
    m_runs = new QTreeWidget(this);
    m_runs->setObjectName(QStringLiteral("runs"));
    m_runs->setRootIsDecorated(false);
    m_runs->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("操作"),
                             QStringLiteral("标准账套 → 目标账套"), QStringLiteral("条目"),
                             QStringLiteral("结果")});
    m_templates = new QTreeWidget(this);
    m_templates->setObjectName(QStringLiteral("templates"));
    m_templates->setRootIsDecorated(false);
    // Extended selection lets several templates be picked for a partial undo.
    m_templates->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_templates->setHeaderLabels({QStringLiteral("模版号"), QStringLiteral("模版名称"),
                                  QStringLiteral("复制之前"), QStringLiteral("状态")});
    m_hint = new QLabel(undoHintText(), this);
    m_hint->setWordWrap(true);
    m_undo = new QPushButton(QStringLiteral("撤销"), this);
    m_undo->setObjectName(QStringLiteral("undo"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    buttons->addButton(m_undo, QDialogButtonBox::ActionRole);
    m_sketch = new SketchView(this);
    auto *beside = new QSplitter(Qt::Horizontal, this);
    beside->addWidget(m_templates);
    beside->addWidget(m_sketch);
    // Extra width goes to the sketch rather than to the template list.
    beside->setStretchFactor(1, 1);

    m_store = new QLabel(this);
    m_store->setObjectName(QStringLiteral("store"));
    m_store->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The retention boxes start at the policy's defaults.
    const RetentionPolicy defaults;
    m_keepDays = new QSpinBox(this);
    m_keepDays->setObjectName(QStringLiteral("keepDays"));
    // Day and run counts are bounded here: 0 to 36500 days and 0 to 1000000 runs.
    m_keepDays->setRange(0, 36500);
    m_keepDays->setValue(defaults.keepDays);
    m_keepRuns = new QSpinBox(this);
    m_keepRuns->setObjectName(QStringLiteral("keepRuns"));
    m_keepRuns->setRange(0, 1000000);
    m_keepRuns->setValue(defaults.keepRuns);
    m_prune = new QPushButton(QStringLiteral("清理"), this);
    m_prune->setObjectName(QStringLiteral("prune"));
    m_check = new QPushButton(QStringLiteral("检查"), this);
    m_check->setObjectName(QStringLiteral("check"));
    m_recover = new QPushButton(QStringLiteral("恢复备份库"), this);
    m_recover->setObjectName(QStringLiteral("recover"));
    // Kept off until a read or a check finds the store damaged.
    m_recover->setEnabled(false);
    auto *upkeep = new QHBoxLayout;
    upkeep->addWidget(new QLabel(QStringLiteral("保留最近"), this));
    upkeep->addWidget(m_keepDays);
    upkeep->addWidget(new QLabel(QStringLiteral("天的记录，且至少保留最近"), this));
    upkeep->addWidget(m_keepRuns);
    upkeep->addWidget(new QLabel(QStringLiteral("次"), this));
    upkeep->addWidget(m_prune);
    upkeep->addStretch();
    upkeep->addWidget(m_check);
    upkeep->addWidget(m_recover);

    auto *layout = new QVBoxLayout(this);
    // The run list takes 3 parts and the templates with the sketch 4 parts of the spare height.
    layout->addWidget(m_runs, 3);
    layout->addWidget(beside, 4);
    layout->addWidget(m_hint);
    layout->addWidget(m_store);
    layout->addLayout(upkeep);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_undo, &QPushButton::clicked, this, &HistoryDialog::undo);
    connect(m_prune, &QPushButton::clicked, this, &HistoryDialog::prune);
    connect(m_check, &QPushButton::clicked, this, &HistoryDialog::check);
    connect(m_recover, &QPushButton::clicked, this, &HistoryDialog::recover);
    // Both slots take no arguments and read the current rows themselves, so the item pointers the
    // signals carry are not used.
    connect(m_runs, &QTreeWidget::currentItemChanged, this, &HistoryDialog::showRun);
    connect(m_templates, &QTreeWidget::currentItemChanged, this, &HistoryDialog::showBefore);
    reload();
}

// Run ids are kept on column 0 under Qt::UserRole; 0 stands for no chosen run and disables
// everything that needs one.
qint64 HistoryDialog::currentRunId() const
{
    const QTreeWidgetItem *item = m_runs->currentItem();
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

void HistoryDialog::reload()
{
    // Taken before the list is cleared, so the same run can be chosen again afterwards.
    const qint64 keep = currentRunId();
    m_runs->clear();
    BackupStore store;
    bool readable = store.open(BackupStore::Access::Read);
    QList<RunRecord> runs;
    // runs() may also turn readable false, and that case is handled like a store that did not
    // open.
    if (readable)
        runs = store.runs(&readable);
    // The store line is set even for a store that cannot be read.
    m_store->setText(storeSizeText(store));
    m_prune->setEnabled(readable);
    if (!readable) {
        // A damaged store: say so, and offer to recover it.
        m_undo->setEnabled(false);
        m_recover->setEnabled(true);
        m_hint->setText(storeUnreadableText(store.path(), store.failureReason()));
        return;
    }
    QTreeWidgetItem *current = nullptr;
    for (const RunRecord &run : std::as_const(runs)) {
        auto *item = new QTreeWidgetItem(m_runs);
        item->setText(0, run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, run.kind == QLatin1String("undo")
                             ? QStringLiteral("撤销第 %1 次").arg(run.undoOf)
                             : QStringLiteral("复制"));
        item->setText(2, QStringLiteral("%1 → %2").arg(run.source, run.target));
        item->setText(3, QString::number(run.entryCount));
        item->setText(4, runOutcomeText(run));
        item->setData(0, Qt::UserRole, run.id);
        item->setToolTip(2, QStringLiteral("服务器：%1    第 %2 次").arg(run.server).arg(run.id));
        // The first row is chosen unless a later row has the kept id; once the kept row is found,
        // later rows no longer replace it.
        if (run.id == keep || !current)
            current = item;
    }
    for (int c = 0; c < m_runs->columnCount(); ++c)
        m_runs->resizeColumnToContents(c);
    // With no row to choose, showRun is called directly so the template list is emptied and undo
    // disabled.
    if (current)
        m_runs->setCurrentItem(current);
    else
        showRun();
}

void HistoryDialog::showRun()
{
    m_templates->clear();
    const qint64 id = currentRunId();
    // Undo needs a chosen run; its state is set again below if the entries cannot be read.
    m_undo->setEnabled(id != 0);
    if (!id)
        return;
    BackupStore store;
    bool whole = store.open(BackupStore::Access::Read);
    // entries() can clear whole, so a store that opened but cannot give this run's entries is
    // treated like one that did not open.
    const QList<EntryRecord> entries = whole ? store.entries(id, &whole) : QList<EntryRecord>();
    if (!whole) {
        // Part of the store cannot be read: said, and what to do about it offered.
        m_undo->setEnabled(false);
        m_recover->setEnabled(true);
        m_hint->setText(storeUnreadableText(store.path(), store.failureReason()));
        return;
    }
    // A readable run puts back the normal hint, which a failed read may have replaced.
    m_hint->setText(undoHintText());
    for (const EntryRecord &e : entries) {
        auto *item = new QTreeWidgetItem(m_templates);
        item->setText(0, QString::number(e.id));
        item->setText(1, e.name);
        item->setText(2, rowsBeforeText(e));
        item->setText(3, stateText(e.state));
        if (!e.error.isEmpty())
            item->setToolTip(3, e.error);
        item->setData(0, Qt::UserRole, e.id);
        // Besides the template id, the row keeps the entry's position, which showBefore passes to
        // store.backup.
        item->setData(0, kPositionRole, e.position);
    }
    for (int c = 0; c < m_templates->columnCount(); ++c)
        m_templates->resizeColumnToContents(c);
}

void HistoryDialog::showBefore()
{
    const QTreeWidgetItem *item = m_templates->currentItem();
    const qint64 runId = currentRunId();
    if (!item || !runId) {
        m_sketch->clear();
        return;
    }
    const qint32 id = item->data(0, Qt::UserRole).toInt();
    BackupStore store;
    // Opened with the default access of open(), unlike reload and showRun, which ask for read
    // access.
    if (!store.open()) {
        m_sketch->showMessage(store.errorString());
        return;
    }
    const std::optional<RunRecord> run = store.run(runId);
    const std::optional<TemplateImage> image =
        store.backup(runId, item->data(0, kPositionRole).toInt());
    // No backup, or one with no tables, means this run never wrote the template, so only a message
    // is shown.
    if (!image || image->tables.isEmpty()) {
        m_sketch->showMessage(
            QStringLiteral("这次没有保留单据模版 %1 复制之前的样子（没有写入它）。").arg(id));
        return;
    }
    const QString before = QStringLiteral("%1（复制之前）").arg(run ? run->target : QString());
    // A backup from which no layout can be built means the template did not exist before and the
    // copy added it.
    const std::optional<TemplateLayout> layout = layoutFromImage(id, before, *image);
    if (!layout)
        m_sketch->showMessage(
            QStringLiteral("复制之前目标账套中没有单据模版 %1：复制新增了它。").arg(id));
    else
        m_sketch->showLayout(*layout);
}

void HistoryDialog::undo()
{
    const QString title = copyMessageTitle();
    const qint64 runId = currentRunId();
    if (!runId)
        return;
    UndoRequest request;
    // The undo connects with the login values held in Module1 now, not those stored with the run.
    request.server = Module1::StrFWQ;
    request.password = Module1::StrSA;
    request.runId = runId;
    // With nothing selected, ids stays empty, which the hint text presents as undoing the whole
    // run.
    for (const QTreeWidgetItem *item : m_templates->selectedItems())
        request.ids << item->data(0, Qt::UserRole).toInt();

    // Both steps read and write in a thread of their own, so the windows stay painted.
    UndoCheck check;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        setEnabled(false);
        Worker worker;
        // The check runs before any question, so the user is told what can be restored before
        // confirming.
        worker.run([&request, &check](Worker::Context &) { check = UndoRun(request).check(); });
        setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    if (!check.ok) {
        prompter().information(this, title, check.error);
        return;
    }
    const QList<CopyItem> changed = check.changed();
    const int restorable = check.restorable();
    // Nothing restorable ends the undo with a message and no confirmation.
    if (restorable == 0) {
        prompter().information(this, title, undoNothingText());
        return;
    }
    if (!prompter().askYesNo(this, title, undoConfirmationText(restorable)))
        return;
    // Templates changed since the run are added to confirmedChanged only when the user agrees;
    // declining still goes on with the undo, without them.
    if (!changed.isEmpty() && prompter().askYesNo(this, title, undoChangedText(changed))) {
        for (const CopyItem &item : changed)
            request.confirmedChanged.insert(item.id);
    }
    CopyOutcome outcome;
    {
        // Behind a window-modal progress window whose 取消 interrupts the statement under way.
        Worker worker;
        runWithProgress(
            this, worker,
            [&request, &outcome](Worker::Context &context) {
                // Works on a copy so the cancel token of this run is attached without changing
                // request.
                UndoRequest undo = request;
                undo.cancel = &context.cancelToken();
                UndoRun run(undo);
                run.progress = [&context](const CopyProgress &p) {
                    context.report(p.done, p.count, copyProgressText(p));
                };
                outcome = run.run();
            },
            Qt::WindowModal);
    }
    // Each outcome gets its own message; a failure names the template and how many were handled
    // before it.
    switch (outcome.status) {
    case CopyOutcome::Done:
        prompter().information(this, title, undoCompletedText(outcome));
        break;
    case CopyOutcome::Failed:
        prompter().information(this, title,
                               QStringLiteral("单据模版 %1 恢复失败，该模版保持原样。\n原因：%2\n"
                                              "在此之前已处理 %3 条单据模版。")
                                   .arg(QString::number(outcome.failedItem.id), outcome.error,
                                        QString::number(outcome.copied)));
        break;
    case CopyOutcome::Cancelled:
        prompter().information(
            this, title,
            QStringLiteral("撤销已取消：已恢复 %1 条单据模版，其余单据模版保持原样。")
                .arg(outcome.copied));
        break;
    case CopyOutcome::Refused:
        prompter().information(this, title, outcome.error);
        break;
    }
    // Reloaded after every outcome, so the list shows the new undo run and the changed states.
    reload();
}

void HistoryDialog::prune()
{
    const QString title = copyMessageTitle();
    RetentionPolicy policy;
    policy.keepDays = m_keepDays->value();
    policy.keepRuns = m_keepRuns->value();
    PrunePlan plan;
    runBusy(this, [&] {
        BackupStore store;
        // A store that does not open yields a plan whose error is its failure reason, handled like
        // a plan that reports an error.
        plan = store.open() ? store.prunePlan(policy) : PrunePlan{store.failureReason(), {}, 0, 0};
    });
    if (!plan.error.isEmpty()) {
        prompter().information(this, title, storeUnreadableText(BackupStore().path(), plan.error));
        return;
    }
    // A plan with no runs to delete is only reported, with no question.
    if (plan.runs.isEmpty()) {
        prompter().information(this, title, prunePlanText(plan, policy));
        return;
    }
    if (!prompter().askYesNo(this, title,
                             prunePlanText(plan, policy) +
                                 QStringLiteral("\n删除后这些记录无法再撤销。是否删除？")))
        return;
    QString text;
    runBusy(this, [&] {
        BackupStore store;
        qint64 freed = 0;
        // The store is opened a second time for the deletion; a failed open or a failed prune
        // shows the store's error, a successful one reports what was freed and the size now on
        // disk.
        text = !store.open()               ? store.errorString()
               : store.prune(plan, &freed) ? pruneDoneText(plan, freed, store.sizeOnDisk())
                                           : store.errorString();
    });
    prompter().information(this, title, text);
    reload();
}

void HistoryDialog::check()
{
    StoreCheck result;
    runBusy(this, [&] { result = BackupStore::check(); });
    // A check can only turn the recover button on; a good result leaves it as it was.
    m_recover->setEnabled(m_recover->isEnabled() || !result.ok());
    prompter().information(this, copyMessageTitle(), checkText(result, BackupStore().path()));
}

void HistoryDialog::recover()
{
    const QString title = copyMessageTitle();
    const QString path = BackupStore().path();
    // Recovery is asked for before anything is touched.
    if (!prompter().askYesNo(this, title, recoverConfirmationText(path)))
        return;
    StoreRecovery recovery;
    runBusy(this, [&] { recovery = BackupStore::recover(); });
    prompter().information(this, title, recoveryText(recovery));
    if (recovery.ok)
        m_recover->setEnabled(false);
    m_hint->setText(undoHintText());
    reload();
}

void showHistoryDialog(QWidget *parent)
{
    // exec blocks until the window closes; the dialog lives on the stack and goes with this call.
    HistoryDialog dialog(parent);
    dialog.exec();
}
