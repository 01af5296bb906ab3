#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Exit codes of every command.
enum ExitCode {
    ExitDone = 0,   // everything asked was done
    ExitFailed = 1, // refused or failed (login, version, a template)
    ExitUsage = 2,  // the command line itself is wrong
};

// Where a command writes: one JSON document on stdout with --json, text otherwise; errors on
// stderr either way.
class Output
{
  public:
    bool json = false;

    static void out(const QString &text);
    static void err(const QString &text);
    // Whether stdin / stderr are terminals (prompts, progress).
    static bool stdinIsTerminal();
    static bool stderrIsTerminal();

    // The error on stderr, and with --json a document {"ok": false, "error": text} on
    // stdout; returns code.
    int fail(int code, const QString &error) const;
    // {"ok": true, "error": null} merged with fields, printed with --json.
    void done(QJsonObject fields) const;
    // Prints a finished document with --json: ok and error are the caller's.
    void document(const QJsonObject &doc) const;
};

// One command of vtcopy-cli: its name and description for the overview, and its own
// options, parsed from the arguments that follow its name.
class Command
{
  public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    // args[0] is the command's name, as QCommandLineParser expects it.
    int execute(const QStringList &args);
    // The command's --help text.
    QString helpText();

  protected:
    // The name of the one positional argument the command takes (undo's RUN), empty for none.
    virtual QString positionalName() const { return QString(); }
    // Adds the command's own options (the common ones are added by execute()).
    virtual void addOptions(QCommandLineParser &parser) = 0;
    // Runs once the command line has been parsed and checked.
    virtual int run(const QCommandLineParser &parser, const Output &output) = 0;
    // A usage error: the message and a pointer to --help on stderr; exit code 2.
    int usageError(const Output &output, const QString &message) const;
    // The sa password from the environment, stdin or a prompt. False, with the exit code in
    // *code, when there is none.
    bool password(const QCommandLineParser &parser, const Output &output, QString *password,
                  int *code) const;
    // A required option with one value: false, with the exit code in *code, when it is
    // missing, empty or given twice.
    bool requiredValue(const QCommandLineParser &parser, const Output &output,
                       const QCommandLineOption &option, QString *value, int *code) const;

    // --lock-timeout SECONDS of copy and undo: how long a statement waits for a template that
    // another user of the server keeps locked. False, with the exit code in *code, when the
    // value is not a whole number of seconds from 0 on.
    bool lockTimeout(const QCommandLineParser &parser, const Output &output, int *seconds,
                     int *code) const;
    const QCommandLineOption lockTimeoutOption{
        QStringLiteral("lock-timeout"),
        QStringLiteral("等待被服务器其他用户锁定的单据模版的最长秒数（默认 30）。"),
        QStringLiteral("SECONDS"), QStringLiteral("30")};

    // Common options, present on every command.
    const QCommandLineOption serverOption{QStringLiteral("server"),
                                          QStringLiteral("SQL Server 服务器名（默认 (local)）。"),
                                          QStringLiteral("NAME"), QStringLiteral("(local)")};
    const QCommandLineOption jsonOption{QStringLiteral("json"),
                                        QStringLiteral("在标准输出上给出一个 JSON 文档。")};
    const QCommandLineOption passwordStdinOption{
        QStringLiteral("password-stdin"), QStringLiteral("从标准输入读取一行作为 sa 密码。")};
    const QCommandLineOption helpOption{{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("显示本命令的帮助。")};

  private:
    void setUp(QCommandLineParser &parser);
};

// A password option on the command line, in any spelling: the text that says why it is
// refused, empty when there is none. The value itself is never repeated.
QString passwordOptionRefusal(const QStringList &args);
