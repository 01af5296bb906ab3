/*
 * Shows the progress of a job run in a Worker and turns every way of dismissing the window into a
 * cancel request. The worker's progress signal sets the range, the value and the step text. A 250
 * ms timer rebuilds the label, so the wait counter and the cancelling note appear even when no
 * progress arrives. runWithProgress builds the window on the stack around the call to worker.run.
 * The CopyEngine overload hands the engine its cancel token and progress callback for that run
 * only.
 */
#include "gui/copy/copy_progress_dialog.h"

#include <QCloseEvent>

CopyProgressDialog::CopyProgressDialog(QWidget *parent, Worker &worker)
    : QProgressDialog(parent), m_worker(worker)
{
    setWindowTitle(QStringLiteral("模板复制"));
    setCancelButtonText(QStringLiteral("取消"));
    // Not modal: the main window stays movable and closable (closing asks about the run).
    setWindowModality(Qt::NonModal);
    // The window appears only if the run lasts past 500 ms. With auto close and auto reset off, it
    // neither hides nor resets when the value reaches the maximum.
    setMinimumDuration(500);
    setAutoClose(false);
    setAutoReset(false);
    // 取消 must not hide the window: it stays until the run has ended.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, &CopyProgressDialog::requestCancel);
    connect(&worker, &Worker::progress, this, &CopyProgressDialog::showProgress);
    connect(&m_tick, &QTimer::timeout, this, &CopyProgressDialog::refreshLabel);
    m_tick.start(250);
    m_sinceStep.start();
    setValue(0);
}

QString CopyProgressDialog::waitingText(qint64 seconds)
{
    return QStringLiteral("正在等待服务器…（已等待 %1 秒）").arg(seconds);
}

void CopyProgressDialog::reject()
{
    // Esc arrives here; instead of closing, it makes the same cancel request as 取消.
    emit canceled();
}

void CopyProgressDialog::closeEvent(QCloseEvent *event)
{
    // Ignored, so the window stays open until the run ends.
    event->ignore();
    emit canceled();
}

void CopyProgressDialog::showProgress(int done, int total, const QString &text)
{
    if (maximum() != total)
        setRange(0, total);
    setValue(done);
    m_step = text;
    // A new step restarts the wait clock, so the wait line vanishes until this step too has taken
    // longer than kWaitShownAfterMs.
    m_sinceStep.restart();
    refreshLabel();
}

void CopyProgressDialog::requestCancel()
{
    // A repeated 取消 while cancelling does nothing more.
    if (m_worker.isCancelling())
        return;
    m_worker.cancel();
    refreshLabel();
}

void CopyProgressDialog::refreshLabel()
{
    QStringList lines{m_step};
    const qint64 waited = m_sinceStep.elapsed();
    // With 3400 ms since the last step the line reads 已等待 3 秒; at 2000 ms or less there is no wait
    // line.
    if (waited > kWaitShownAfterMs)
        lines << waitingText(waited / 1000);
    if (m_worker.isCancelling())
        lines << QStringLiteral("正在取消，正在复制的单据模版将恢复原样…");
    // trimmed drops the empty first line before any step has arrived; the label is set only when
    // it changed, not on every tick.
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    if (text != labelText())
        setLabelText(text);
}

QString copyProgressText(int index, int count, const CopyItem &item)
{
    // index is zero-based and shown one-based: index 0 of 5 reads 1/5.
    return QStringLiteral("正在复制第 %1/%2 条单据模版：%3     %4")
        .arg(QString::number(index + 1), QString::number(count), QString::number(item.id),
             item.name);
}

void runWithProgress(QWidget *parent, Worker &worker,
                     const std::function<void(Worker::Context &)> &job, Qt::WindowModality modality)
{
    CopyProgressDialog dialog(parent, worker);
    dialog.setWindowModality(modality);
    // A modal one shows at once: the parent takes no input at any moment of the run.
    if (modality != Qt::NonModal)
        dialog.show();
    worker.run(job);
}

QString copyProgressText(const CopyProgress &progress)
{
    // count is at least 1 and done is clamped to count-1, so the label never passes the total.
    // With done 5 and count 5, the index is 4 and the label shows 5/5; with count 0 it shows 1/1.
    const int count = qMax(progress.count, 1);
    QString text = copyProgressText(qMin(progress.done, count - 1), count, progress.item);
    if (progress.targetCount > 1)
        text = QStringLiteral("目标账套 %1/%2：%3\n")
                   .arg(QString::number(progress.targetIndex + 1),
                        QString::number(progress.targetCount), progress.target) +
               text;
    return text;
}

QList<CopyOutcome> runWithProgress(QWidget *parent, CopyEngine &engine, Worker &worker,
                                   Qt::WindowModality modality)
{
    QList<CopyOutcome> outcomes;
    runWithProgress(
        parent, worker,
        [&engine, &outcomes](Worker::Context &context) {
            // The token and the callback point into the context, which ends with the run, so both
            // are cleared before the job returns.
            engine.setCancelToken(&context.cancelToken());
            engine.progress = [&context](const CopyProgress &p) {
                context.report(p.done, p.count, copyProgressText(p));
            };
            outcomes = engine.run();
            engine.progress = nullptr;
            engine.setCancelToken(nullptr);
        },
        modality);
    return outcomes;
}
