#pragma once

#include <QObject>

class QSocketNotifier;

// Turns Ctrl+C (SIGINT) and SIGTERM into a Qt signal in the thread that creates the notifier.
// The handler only writes one byte to a socket pair, which is safe in a signal handler; the
// notifier reads it in the event loop, where cancelling a run (Worker::cancel) is safe. One
// notifier at a time; the previous handlers come back when it goes.
class InterruptNotifier : public QObject
{
    Q_OBJECT
  public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;
    bool isInstalled() const { return m_notifier != nullptr; }

  signals:
    void interrupted(int signalNumber);

  private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};
