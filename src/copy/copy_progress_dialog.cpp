/*
 * Both overloads wrap a blocking copy in a window-modal progress dialog that appears only after
 * 500 ms and stays until it is closed explicitly. The callback put on the run or engine sets the
 * range, label and value. It then processes events so the dialog repaints and its cancel button
 * works. The callback is cleared after the run because it captures the local dialog.
 */
#include "copy_progress_dialog.h"

#include "data/cancel_token.h"

#include <QCoreApplication>
#include <QProgressDialog>

CopyOutcome runWithProgress(QWidget *parent, CopyRun &run)
{
    QProgressDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("模板复制"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    // With autoClose and autoReset off, reaching the maximum neither hides nor resets the dialog.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    run.progress = [&dialog](int index, int count, const CopyItem &item) {
        if (dialog.maximum() != count)
            dialog.setRange(0, count);
        dialog.setLabelText(QStringLiteral("正在复制第 %1/%2 条单据模版：%3     %4")
                                .arg(index + 1)
                                .arg(count)
                                .arg(item.id)
                                .arg(item.name));
        dialog.setValue(index);
        QCoreApplication::processEvents();
        // Returning false makes CopyRun::run stop with Cancelled before it copies the item at
        // index.
        return !dialog.wasCanceled();
    };
    const CopyOutcome outcome = run.run();
    run.progress = nullptr;
    dialog.close();
    return outcome;
}

QList<CopyOutcome> runWithProgress(QWidget *parent, CopyEngine &engine)
{
    QProgressDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("模板复制"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    CancelToken token;
    engine.setCancelToken(&token);
    engine.progress = [&dialog, &token](const CopyProgress &p) {
        if (dialog.maximum() != p.count)
            dialog.setRange(0, p.count);
        dialog.setLabelText(QStringLiteral("正在复制第 %1/%2 条单据模版：%3     %4")
                                .arg(qMin(p.done + 1, p.count))
                                .arg(p.count)
                                .arg(p.item.id)
                                .arg(p.item.name));
        dialog.setValue(p.done);
        QCoreApplication::processEvents();
        // The callback does not stop the engine itself; it only cancels the token the engine was
        // given.
        if (dialog.wasCanceled())
            token.cancel();
    };
    const QList<CopyOutcome> outcomes = engine.run();
    engine.progress = nullptr;
    engine.setCancelToken(nullptr);
    dialog.close();
    return outcomes;
}
