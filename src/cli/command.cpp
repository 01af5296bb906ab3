/*
 * Shared machinery of the command-line commands. Output writes plain text or a single JSON
 * document, and always writes errors to stderr. Command::execute takes one command's arguments
 * through the command-line password refusal, Qt's option parsing, --help and the
 * positional-argument check, in that order, before calling the subclass's run(). The helpers
 * password, requiredValue and lockTimeout turn a bad value into a usage error with exit code 2.
 * They return false and store that code for run() to return.
 */
#include "cli/command.h"

#include "cli/password.h"

#include <QJsonDocument>
#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define VTCOPY_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VTCOPY_ISATTY(fd) isatty(fd)
#endif

namespace
{

// Flushing after every write lets progress on stderr and results on stdout show up in the order
// they were written when both reach one terminal.
void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void Output::out(const QString &text)
{
    write(stdout, text);
}

void Output::err(const QString &text)
{
    write(stderr, text);
}

bool Output::stdinIsTerminal()
{
    // Descriptor 0 is stdin and 2 is stderr.
    return VTCOPY_ISATTY(0);
}

bool Output::stderrIsTerminal()
{
    return VTCOPY_ISATTY(2);
}

// With --json a script reading stdout still gets exactly one document, while the text goes to
// stderr as well.
int Output::fail(int code, const QString &error) const
{
    err(error + QLatin1Char('\n'));
    if (json)
        document({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
    return code;
}

// ok and error are inserted after the caller's fields, so they replace any caller fields of the
// same name.
void Output::done(QJsonObject fields) const
{
    fields.insert(QStringLiteral("ok"), true);
    fields.insert(QStringLiteral("error"), QJsonValue::Null);
    document(fields);
}

void Output::document(const QJsonObject &doc) const
{
    if (json)
        out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)));
}

// Arguments after "--" are not options, so the scan stops there. Only the part before '=' is
// compared, so "--password=abc" matches as "--password". The returned text never contains the
// value.
QString passwordOptionRefusal(const QStringList &args)
{
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            break;
        const QString option = arg.section(QLatin1Char('='), 0, 0);
        if (option == QLatin1String("--password") || option == QLatin1String("-password") ||
            option == QLatin1String("-p") || option == QLatin1String("--pwd") ||
            option == QLatin1String("--sa-password"))
            return QStringLiteral(
                "密码不能写在命令行上（本机的其他用户可以看到命令行）。请把密码放在"
                "环境变量 VTCOPY_SA_PASSWORD 中，或用 --password-stdin 从标准"
                "输入读取一行，或在终端上运行以便不回显地输入。");
    }
    return {};
}

void Command::setUp(QCommandLineParser &parser)
{
    parser.setApplicationDescription(description());
    // With this mode "-server x" is read like "--server x", which is also why "-password" is among
    // the refused spellings.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(serverOption);
    parser.addOption(jsonOption);
    parser.addOption(passwordStdinOption);
    parser.addOption(helpOption);
    addOptions(parser);
}

QString Command::helpText()
{
    QCommandLineParser parser;
    setUp(parser);
    // Qt's first line names the program by its path; the options' heading is Qt's own.
    QString text = parser.helpText();
    // Drops Qt's first line, which names the program by its path; the command's own usage line is
    // prepended below instead.
    text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);
    text.replace(QLatin1String("\nOptions:\n"), QStringLiteral("\n选项：\n"));
    const QString positional =
        positionalName().isEmpty() ? QString() : QLatin1Char(' ') + positionalName();
    return QStringLiteral("用法：vtcopy-cli %1%2 [选项]\n").arg(name(), positional) + text;
}

int Command::execute(const QStringList &args)
{
    Output output;
    // Guessed from the raw arguments before parsing, so a refusal or parse error is already
    // reported as JSON when --json appears anywhere.
    output.json = args.contains(QLatin1String("--json"));
    // Checked before Qt parses, so a password option is refused with this explanation rather than
    // Qt's unknown-option error, and its value is never echoed.
    const QString refusal = passwordOptionRefusal(args);
    if (!refusal.isEmpty())
        return usageError(output, refusal);

    QCommandLineParser parser;
    setUp(parser);
    // The first argument is taken as the program's name.
    if (!parser.parse(QStringList{QStringLiteral("vtcopy-cli")} + args))
        return usageError(output, parser.errorText());
    if (parser.isSet(helpOption)) {
        Output::out(helpText());
        return ExitDone;
    }
    // Once parsing succeeds, the parsed flag replaces the guess; "--json" given as another
    // option's value does not count here.
    output.json = parser.isSet(jsonOption);
    // The command's own name comes first, then its one positional argument if it takes one.
    const QStringList extra = parser.positionalArguments().mid(1);
    const int allowed = positionalName().isEmpty() ? 0 : 1;
    // For a command with no positional argument given "x y", allowed is 0 and extra has two
    // entries, so the message reads 多余的参数：x y.
    if (extra.size() > allowed)
        return usageError(output,
                          QStringLiteral("多余的参数：%1").arg(extra.mid(allowed).join(' ')));
    if (extra.size() < allowed)
        return usageError(output, QStringLiteral("缺少 %1。").arg(positionalName()));
    return run(parser, output);
}

int Command::usageError(const Output &output, const QString &message) const
{
    return output.fail(ExitUsage,
                       message + QStringLiteral("\n用法见 vtcopy-cli %1 --help。").arg(name()));
}

bool Command::password(const QCommandLineParser &parser, const Output &output, QString *password,
                       int *code) const
{
    QString error;
    if (readPassword(passwordSource(parser.isSet(passwordStdinOption)), password, &error))
        return true;
    *code = usageError(output, error);
    return false;
}

bool Command::requiredValue(const QCommandLineParser &parser, const Output &output,
                            const QCommandLineOption &option, QString *value, int *code) const
{
    const QStringList values = parser.values(option);
    const QString name = QStringLiteral("--") + option.names().first();
    // "--source a --source b" is reported as given twice; an absent or empty value is reported as
    // missing, with the option's value name, e.g. 缺少 --source DB。
    if (values.size() != 1 || values.first().isEmpty()) {
        *code =
            usageError(output, values.size() > 1
                                   ? name + QStringLiteral(" 只能给一次。")
                                   : QStringLiteral("缺少 %1 %2。").arg(name, option.valueName()));
        return false;
    }
    *value = values.first();
    return true;
}

bool Command::lockTimeout(const QCommandLineParser &parser, const Output &output, int *seconds,
                          int *code) const
{
    const QString text = parser.value(lockTimeoutOption).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    // The text is trimmed, so " 5 " gives 5; "-1", "abc" or a repeated option are refused even if
    // each value alone would pass. When the option is absent, the default "30" is read.
    if (!ok || value < 0 || parser.values(lockTimeoutOption).size() > 1) {
        *code = usageError(output, QStringLiteral("--lock-timeout 须是不小于 0 的整数秒数。"));
        return false;
    }
    *seconds = value;
    return true;
}
