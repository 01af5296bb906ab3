#pragma once

#include "core/copy/copy_report.h"
#include "core/package/package_copy.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMainWindow;
class Worker;

// The copy as the user goes through it, for the main window's 确定 and for 复制到多个账套 alike:
// the version gate and the selection check, the compare with each target, the confirmation
// with what the compare found, the run behind its progress window, and the report. The
// compare and the run go through a worker, so the windows stay painted; the window's own
// controls wait meanwhile.
class CopyConversation : public QObject
{
    Q_OBJECT
  public:
    // OneTarget: the login's target; the texts name no target, and the window stays movable
    // and closable during the run (closing asks whether to cancel it).
    // SeveralTargets: a part per target in the confirmation and the report; the progress
    // window is window-modal, so the window takes no input until every target is handled.
    enum class Shape { OneTarget, SeveralTargets };

    struct Request {
        QString server;
        QString password;
        QString source;
        QStringList targets;
        QList<CopyItem> items;                               // the selection, in order
        int lockTimeoutSeconds = kDefaultLockTimeoutSeconds; // SET LOCK_TIMEOUT on each target
        // The targets on another server, with its sa password: the copy goes as export then
        // import, the package in memory. Empty: the targets are on `server`.
        QString targetServer;
        QString targetPassword;
    };

    CopyConversation(QMainWindow *window, Shape shape, Request request);

    // Returns once the report is shown, or once a check or the user stopped the copy before
    // it wrote anything. The outcome per target; empty when nothing ran.
    QList<TargetOutcome> run();

  signals:
    // The run itself (not the compare) is under way in this worker, until runEnded().
    void runStarted(Worker *worker);
    void runEnded();
    // 查看版式… in the confirmation: the layouts of the templates the copy writes, drawn over
    // the box `over` while it waits for the answer.
    void sketchRequested(QWidget *over, const QList<CopyItem> &items);

  private:
    bool passesGate();
    bool compare(QList<TargetPlan> *plans);
    bool confirm(const QList<TargetPlan> &plans);
    QList<TargetOutcome> copy(const QList<TargetPlan> &plans);
    void report(const QList<TargetOutcome> &runs);
    // The window's controls wait while the compare or the run is under way; the window itself
    // stays painted and movable.
    void setControlsWaiting(bool waiting);
    // Reads from the server through a worker, behind the wait cursor, and returns when done;
    // false when the window has gone meanwhile.
    bool readOffThread(const std::function<void(CancelToken &)> &read);
    QWidget *parentWindow() const;
    bool otherServer() const { return !m_request.targetServer.isEmpty(); }
    PackageCopyRequest packageCopyRequest() const;
    QList<CopyOutcome> copyThroughPackage();

    QPointer<QMainWindow> m_window;
    Shape m_shape;
    Request m_request;
    // Into another server: the source's templates as read before the compare, and what the
    // compare found in each target.
    PackageCopyPlan m_packagePlan;
};
