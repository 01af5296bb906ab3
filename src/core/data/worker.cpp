/*
 * Runs each job on a QThread made for it and tears the thread down in the owner's thread once it
 * finishes. The Context outlives the thread, so the cancel timer and the destructor can reach its
 * token until threadDone() resets it.
 */
#include "core/data/worker.h"

#include <QEventLoop>
#include <QThread>

void Worker::Context::report(int done, int total, const QString &text)
{
    emit m_worker->progress(done, total, text);
}

Worker::Worker(QObject *parent) : QObject(parent)
{
    m_cancelAgain.setInterval(200);
    // Every 200 ms while cancelling, the token is set again, so a statement started after the
    // first cancel is interrupted too.
    connect(&m_cancelAgain, &QTimer::timeout, this, [this] {
        if (m_context)
            m_context->cancelToken().cancel();
    });
}

Worker::~Worker()
{
    if (m_thread) {
        // As cancel(), without the event loop: again until the job has returned.
        do {
            if (m_context)
                m_context->cancelToken().cancel();
        } while (!m_thread->wait(QDeadlineTimer(200)));
        delete m_thread;
    }
}

bool Worker::start(Job job)
{
    if (m_thread)
        return false;
    m_context.reset(new Context(this));
    Context *context = m_context.get();
    m_thread = QThread::create([job = std::move(job), context] { job(*context); });
    // QThread::finished comes from the job's thread; the slot runs in this one.
    connect(m_thread, &QThread::finished, this, &Worker::threadDone, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

bool Worker::isRunning() const
{
    return m_thread != nullptr;
}

void Worker::cancel()
{
    if (!m_thread || !m_context)
        return;
    m_context->cancelToken().cancel();
    if (!m_cancelAgain.isActive())
        m_cancelAgain.start();
}

bool Worker::isCancelling() const
{
    return m_thread && m_context && m_context->isCancelled();
}

bool Worker::wait(int ms)
{
    if (!m_thread)
        return true;
    // A negative ms waits without limit.
    return ms < 0 ? m_thread->wait() : m_thread->wait(QDeadlineTimer(ms));
}

void Worker::run(Job job)
{
    QEventLoop loop;
    // When a job is already running, start() refuses, and run() returns at once without running
    // this job.
    connect(this, &Worker::finished, &loop, &QEventLoop::quit);
    if (start(std::move(job)))
        loop.exec();
}

void Worker::threadDone()
{
    if (!m_thread)
        return;
    // The thread has signalled that it finished; waiting makes sure it has fully stopped before it
    // is deleted.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_cancelAgain.stop();
    m_context.reset();
    emit finished();
}
