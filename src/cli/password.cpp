/*
 * Gets the sa password without it ever appearing on the command line. passwordSource picks the
 * source in a fixed order: the stdin flag, then the environment variable, then a terminal prompt.
 * readPassword then reads from that source, using readHiddenLine to turn echo off whenever a
 * terminal is involved. readStdinLine is the shared line reader and also serves the yes/no
 * questions of the import and of askYes.
 */
#include "cli/password.h"

#include "cli/command.h"

#include <QtGlobal>

#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace
{

#ifndef Q_OS_WIN
// The terminal's settings before echo was turned off, restored also when Ctrl+C ends the
// program in the middle of the prompt.
struct termios g_savedTerminal;
struct sigaction g_savedInterrupt;

// This handler is installed only while echo is off. It restores the terminal and the previous
// SIGINT action, then raises the signal again, so the previous handling, such as ending the
// program, happens with echo back on.
void restoreTerminalAndStop(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    sigaction(SIGINT, &g_savedInterrupt, nullptr);
    raise(signal);
}
#endif

} // namespace

PasswordSource passwordSource(bool fromStdin)
{
    if (fromStdin)
        return PasswordSource::Stdin;
    if (qEnvironmentVariableIsSet(kPasswordVariable))
        return PasswordSource::Environment;
    if (Output::stdinIsTerminal())
        return PasswordSource::Prompt;
    return PasswordSource::None;
}

bool readStdinLine(QString *line)
{
    std::string bytes;
    int c = 0;
    bool any = false;
    // Reads byte by byte up to a newline or end of input; the bytes are decoded only at the end by
    // fromStdString.
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        bytes.push_back(char(c));
    }
    // End of input before any byte returns false. A bare "\n" returns true with an empty line.
    if (!any)
        return false;
    // A trailing CR is dropped, so a CRLF line reads the same as an LF line.
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    *line = QString::fromStdString(bytes);
    return true;
}

bool readHiddenLine(const QString &prompt, QString *line)
{
    Output::err(prompt);
#ifdef Q_OS_WIN
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode);
    if (console)
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
    const bool ok = readStdinLine(line);
    if (console)
        SetConsoleMode(input, mode);
#else
    // Echo is switched only when stdin is a terminal; piped input is read as it comes.
    const bool terminal = tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    if (terminal) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndStop;
        sigemptyset(&restore.sa_mask);
        sigaction(SIGINT, &restore, &g_savedInterrupt);
        struct termios silent = g_savedTerminal;
        silent.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the newline on POSIX, so later output starts on a fresh line; on
        // Windows the newline is printed below instead.
        silent.c_lflag |= ECHONL;
        // TCSAFLUSH discards input typed ahead before the switch, so nothing typed earlier becomes
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    const bool ok = readStdinLine(line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        sigaction(SIGINT, &g_savedInterrupt, nullptr);
    }
#endif
        // The Enter that ended the line was not echoed.
#ifdef Q_OS_WIN
    Output::err(QStringLiteral("\n"));
#endif
    return ok;
}

bool readPassword(PasswordSource source, QString *password, QString *error)
{
    switch (source) {
    case PasswordSource::Stdin:
        // Typed on a terminal, the line is not echoed either.
        if (!(Output::stdinIsTerminal() ? readHiddenLine(QString(), password)
                                        : readStdinLine(password))) {
            *error =
                QStringLiteral("标准输入上没有密码：--password-stdin 需要从标准输入读到一行。");
            return false;
        }
        return true;
    case PasswordSource::Environment:
        *password = qEnvironmentVariable(kPasswordVariable);
        return true;
    case PasswordSource::Prompt:
        if (!readHiddenLine(QStringLiteral("SA密码："), password)) {
            *error = QStringLiteral("没有读到密码。");
            return false;
        }
        return true;
    case PasswordSource::None:
        break;
    }
    *error = QStringLiteral("没有 sa 密码：请设置环境变量 %1，或用 --password-stdin 从标准输入"
                            "读取，或在终端上运行以便输入密码。")
                 .arg(QLatin1String(kPasswordVariable));
    return false;
}
