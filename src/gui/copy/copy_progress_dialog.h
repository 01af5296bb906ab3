#pragma once

#include "core/copy/copy_engine.h"
#include "core/copy/copy_types.h"
#include "core/data/worker.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

class QWidget;

// The progress window of a run in a worker: which template is under way, and once one
// statement has kept the server busy for more than two seconds, how long it has waited.
// 取消, Esc and the window's close button all ask the worker to cancel; the window stays
// until the run has ended.
class CopyProgressDialog : public QProgressDialog
{
    Q_OBJECT
  public:
    CopyProgressDialog(QWidget *parent, Worker &worker);

    static QString waitingText(qint64 seconds);
    static constexpr int kWaitShownAfterMs = 2000;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void showProgress(int done, int total, const QString &text);
    void requestCancel();
    void refreshLabel();

    Worker &m_worker;
    QString m_step;
    QElapsedTimer m_sinceStep;
    QTimer m_tick;
};

// The label of one template under way.
QString copyProgressText(int index, int count, const CopyItem &item);
// The same for the copy with backups, with the target when there are several.
QString copyProgressText(const CopyProgress &progress);

// Runs a job (a copy, a compare, an undo) in the worker with the progress window; the windows
// stay painted and answer input meanwhile. The job reports through its context
// (context.report(done, total, copyProgressText(...))). Returns once the job has returned.
// A window-modal progress window keeps the parent's input out for the whole run.
void runWithProgress(QWidget *parent, Worker &worker,
                     const std::function<void(Worker::Context &)> &job,
                     Qt::WindowModality modality = Qt::NonModal);
// The copy with backups through it; progress per target and template.
QList<CopyOutcome> runWithProgress(QWidget *parent, CopyEngine &engine, Worker &worker,
                                   Qt::WindowModality modality = Qt::NonModal);
