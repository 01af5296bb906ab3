#pragma once

#include "core/data/cancel_token.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QThread;

// Runs one job at a time off the calling thread, so that windows stay painted and answer input
// while the job waits on the server. The job opens its own connections (in its thread), looks
// at its context's cancel token between steps and attaches it to the connection it is using,
// so that cancel() also interrupts the statement under way. Progress reaches the owner's
// thread by queued signals.
class Worker : public QObject
{
    Q_OBJECT
  public:
    // What a running job holds: the cancel token and the way to report progress.
    class Context
    {
      public:
        CancelToken &cancelToken() { return m_token; }
        bool isCancelled() const { return m_token.isCancelled(); }
        // Any thread; reaches progress() in the owner's thread. A report marks the start of
        // the next step, so the time since the last one is the time spent waiting on it.
        void report(int done, int total, const QString &text);

      private:
        friend class Worker;
        explicit Context(Worker *worker) : m_worker(worker) {}
        Worker *m_worker;
        CancelToken m_token;
    };
    using Job = std::function<void(Context &)>;

    explicit Worker(QObject *parent = nullptr);
    // Cancels a job still running and waits for it: a job is never cut off half-way.
    ~Worker() override;

    // Starts the job in a new thread; false when a job is still running.
    bool start(Job job);
    bool isRunning() const;
    // Any number of times: sets the token and interrupts the statement under way, and keeps
    // interrupting until the job has returned (a statement may be just about to start).
    void cancel();
    bool isCancelling() const;
    // Blocks until the job has returned; false on time-out. finished() still follows.
    bool wait(int ms = -1);

    // Runs a job and returns once it has returned, running the caller's event loop meanwhile.
    void run(Job job);

  signals:
    void progress(int done, int total, const QString &text);
    // In the owner's thread, after the job has returned.
    void finished();

  private:
    void threadDone();

    std::unique_ptr<Context> m_context;
    QThread *m_thread = nullptr;
    QTimer m_cancelAgain;
};
