/*
 * Turns Ctrl+C into a cancel of the token for as long as an InterruptCancels lives. On Windows, a
 * console control handler cancels the token directly, because the console runs it on a thread of
 * its own. Elsewhere, the SIGINT handler only writes a byte to a pipe, and a watcher thread
 * reading that pipe announces the stop and cancels. The destructor undoes the registration and, on
 * POSIX, stops the watcher by sending 'q' through the same pipe.
 */
#include "cli/interrupt.h"

#include "cli/command.h"
#include "core/data/cancel_token.h"

#include <QtGlobal>

#include <thread>

#ifdef Q_OS_WIN
#include <atomic>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

void announce()
{
    Output::err(
        QStringLiteral("\n已收到中断：当前单据模版完成后停止（再按一次 Ctrl+C 立即退出）。\n"));
}

#ifdef Q_OS_WIN
CancelToken *g_token = nullptr;
std::atomic<int> g_interrupts{0};

// Runs on a thread of its own that the console starts for the event.
BOOL WINAPI consoleHandler(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // fetch_add returns the count from before this event, so only the first interrupt sees 0 and
    // cancels. A later interrupt, or one with no token set, returns FALSE and lets the next
    // handler, normally the default, end the process.
    if (g_interrupts.fetch_add(1) > 0 || !g_token)
        return FALSE; // the second one ends the program
    announce();
    g_token->cancel();
    return TRUE;
}
#else
// A signal handler may only write to the pipe; the watcher thread does the rest.
int g_pipe[2] = {-1, -1};

void onInterrupt(int)
{
    // errno is saved and restored so the code the signal interrupted never sees the errno left by
    // write.
    const int saved = errno;
    const char c = 'c';
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &c, 1);
    errno = saved;
}
#endif

} // namespace

struct InterruptCancels::Private {
    CancelToken *token = nullptr;
#ifndef Q_OS_WIN
    struct sigaction previous = {};
    std::thread watcher;
#endif
};

InterruptCancels::InterruptCancels(CancelToken *token) : d(new Private)
{
    d->token = token;
#ifdef Q_OS_WIN
    g_token = token;
    g_interrupts = 0;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    if (pipe(g_pipe) != 0)
        return;
    // The write end is made non-blocking so the signal handler can never hang on a full pipe.
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    d->watcher = std::thread([token] {
        char c = 0;
        while (true) {
            const ssize_t n = read(g_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 or an error other than EINTR ends the watcher, as does the 'q' the
            // destructor sends; any other byte counts as one interrupt.
            if (n <= 0 || c == 'q')
                return;
            announce();
            token->cancel();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler is used once: a second Ctrl+C ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &d->previous);
#endif
}

InterruptCancels::~InterruptCancels()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    g_token = nullptr;
#else
    // The watcher is joinable only when pipe() succeeded in the constructor, so the cleanup runs
    // only in that case.
    if (d->watcher.joinable()) {
        // The previous SIGINT action is restored before the pipe is closed, so a late Ctrl+C no
        // longer writes to it.
        sigaction(SIGINT, &d->previous, nullptr);
        const char q = 'q';
        while (write(g_pipe[1], &q, 1) < 0 && errno == EINTR) {
        }
        d->watcher.join();
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
#endif
    delete d;
}
