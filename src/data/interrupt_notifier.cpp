/*
 * On POSIX, forwards SIGINT and SIGTERM to the Qt event loop through a socket pair: the handler
 * writes the signal number to one end, and a QSocketNotifier on the other end emits interrupted().
 * On Windows every member does nothing.
 */
#include "interrupt_notifier.h"

#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int g_fds[2] = {-1, -1};
struct sigaction g_previous[2];
const int kSignals[2] = {SIGINT, SIGTERM};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // Nothing else is safe here; a full pipe only loses a repeated Ctrl+C.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
    errno = saved;
}
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    // A second notifier, or a failed socketpair, leaves this one uninstalled and changes no
    // handlers.
    if (g_fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_fds) != 0)
        return;
    // Non-blocking ends keep the handler's write from stalling when the pipe is full, and let the
    // loop in readSignal stop once it is drained.
    for (int fd : g_fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptNotifier::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptNotifier::~InterruptNotifier()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : g_fds) {
        ::close(fd);
        fd = -1;
    }
}

void InterruptNotifier::readSignal()
{
    char byte = 0;
    // Drains every pending byte, emitting once per byte, that is once per signal received.
    while (::read(g_fds[1], &byte, 1) == 1)
        emit interrupted(int(byte));
}

#else

// Windows: console Ctrl+C is not wired yet; the notifier stays inert.
InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent) {}
InterruptNotifier::~InterruptNotifier() = default;
void InterruptNotifier::readSignal() {}

#endif
