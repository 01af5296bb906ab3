#pragma once

#include <QAtomicInteger>
#include <QMutex>

class Connection;

// Lets another thread stop a run: between two steps (isCancelled) and in the middle of a
// statement, by interrupting the statement under way on the attached connection.
class CancelToken
{
  public:
    // Any thread. Sets the flag and interrupts the statement that the attached connection is
    // running, if any.
    void cancel();
    bool isCancelled() const { return m_cancelled.loadAcquire() != 0; }

    // The connection whose statements cancel() interrupts; nullptr detaches it (before the
    // connection goes). Called by the thread that owns the connection. Attaching after a
    // cancel cancels the connection at once.
    void attach(Connection *connection);

  private:
    QAtomicInteger<int> m_cancelled = 0;
    mutable QMutex m_mutex;
    Connection *m_connection = nullptr;
};
