/*
 * Entry point of vtcopy-cli. It builds the Qt application and answers --help and --version itself.
 * It then moves common options behind the command name and hands the arguments to the matching
 * command's execute, whose return value becomes the exit code. "help COMMAND" prints that
 * command's help text. An unknown command name prints the overview on stderr and returns the usage
 * exit code. commands() builds a fresh list on each call, so the overview and the lookup see the
 * same names in the same order.
 */
#include "cli/compare_command.h"
#include "cli/copy_command.h"
#include "cli/export_command.h"
#include "cli/history_command.h"
#include "cli/import_command.h"
#include "cli/sets_command.h"
#include "cli/sketch_command.h"
#include "cli/templates_command.h"
#include "cli/undo_command.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

// Every command, in the order the overview lists them; find matches the user's word against each
// name().
std::vector<std::unique_ptr<Command>> commands()
{
    std::vector<std::unique_ptr<Command>> list;
    list.push_back(std::make_unique<SetsCommand>());
    list.push_back(std::make_unique<TemplatesCommand>());
    list.push_back(std::make_unique<CompareCommand>());
    list.push_back(std::make_unique<CopyCommand>());
    list.push_back(std::make_unique<ExportCommand>());
    list.push_back(std::make_unique<ImportCommand>());
    list.push_back(std::make_unique<HistoryCommand>());
    list.push_back(std::make_unique<UndoCommand>());
    list.push_back(std::make_unique<SketchCommand>());
    return list;
}

QString overview()
{
    QString text = QStringLiteral(
        "用法：vtcopy-cli [通用选项] COMMAND [选项]\n"
        "      vtcopy-cli help COMMAND | --help | --version\n\n"
        "把单据模版从标准账套复制到目标账套（同一台或另一台 SQL Server，或经由单据模版包文件），"
        "不需要窗口。\n\n"
        "命令：\n");
    // Each line pads the name to 12 columns (a negative field width left-aligns it) and shows only
    // the first sentence of the description. The text is cut at the first "。" and the mark is put
    // back, so "A。B。" prints as "A。".
    for (const auto &command : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(command->name(), -12)
                    .arg(command->description().section(QStringLiteral("。"), 0, 0) +
                         QStringLiteral("。"));
    text += QStringLiteral(
        "\n通用选项（写在命令之前或之后）：--server NAME（默认 "
        "(local)）、--json、--password-stdin、--help。\n"
        "sa 密码从不写在命令行上：取自环境变量 VTCOPY_SA_PASSWORD，或用 --password-stdin "
        "从标准输入读一行，或在终端上不回显地输入。\n"
        "退出码：0 全部完成，1 被拒绝或失败，2 用法错误。\n");
    return text;
}

Command *find(const std::vector<std::unique_ptr<Command>> &list, const QString &name)
{
    for (const auto &command : list)
        if (command->name() == name)
            return command.get();
    return nullptr;
}

int unknownCommand(const QString &name)
{
    Output::err(QStringLiteral("没有命令“%1”。\n\n").arg(name) + overview());
    return ExitUsage;
}

// The common options may stand before the command (vtcopy-cli --server H sets), as with git:
// they are moved behind the command's name, where its own parser reads them with the rest.
// Returns the arguments from the command on, or false with *error and *json set.
bool commandFirst(const QStringList &args, QStringList *reordered, QString *error, bool *json)
{
    QStringList common;
    bool help = false;
    int i = 0;
    // Only the leading dash arguments are scanned; the first argument without a dash is the
    // command. "--" ends the scan, and the argument after it is taken as the command.
    for (; i < args.size() && args.at(i).startsWith(QLatin1Char('-')); ++i) {
        const QString arg = args.at(i);
        if (arg == QLatin1String("--")) {
            ++i;
            break;
        }
        // Both "--name" and "-name" are accepted. For matching, the name is cut at "=", while arg
        // keeps the whole text; "--server=H" gives name "server" with hasValue true.
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool hasValue = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("json"))
            *json = true;
        if (name == QLatin1String("help") || name == QLatin1String("h"))
            help = true;
        // A flag written with "=value", such as "--json=1", falls to the last branch and is
        // refused.
        if ((name == QLatin1String("json") || name == QLatin1String("password-stdin") ||
             name == QLatin1String("help") || name == QLatin1String("h")) &&
            !hasValue) {
            common << arg;
        } else if (name == QLatin1String("server")) {
            common << arg;
            if (!hasValue) {
                // "--server" as the last argument has no name after it to take.
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("--server 缺少服务器名 NAME。");
                    return false;
                }
                common << args.at(++i);
            }
        } else {
            // Never repeats a password given as an option.
            *error = passwordOptionRefusal({arg});
            // An empty answer from passwordOptionRefusal means the option is not a password
            // option. The generic message then quotes only the part before "=".
            if (error->isEmpty())
                *error = QStringLiteral("命令之前只能写通用选项（--server、--json、"
                                        "--password-stdin、--help），不能写“%1”。")
                             .arg(arg.section(QLatin1Char('='), 0, 0));
            return false;
        }
    }
    // Options and no command: a --help among them turns into the "help" command; otherwise the
    // overview itself becomes the usage error.
    if (i >= args.size()) {
        // --help without a command: the overview, as "vtcopy-cli --help".
        if (help) {
            *reordered = QStringList{QStringLiteral("help")};
            return true;
        }
        *error = overview().trimmed();
        return false;
    }
    // "help COMMAND" takes no options.
    if (args.at(i) == QLatin1String("help"))
        common.clear();
    *reordered = QStringList{args.at(i)} + common + args.mid(i + 1);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // UTF-8 code pages on both sides let the Chinese messages and typed input pass through a
    // Windows console unchanged.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
    // The sketch lays out text, which takes QtGui's fonts: a GUI application on the offscreen
    // platform, which needs no display. Every other command stays on QtCore alone.
    std::unique_ptr<QCoreApplication> guard;
    if (argc > 1 && qstrcmp(argv[1], "sketch") == 0) {
        // The platform variable must be set before QGuiApplication is built, because the platform
        // plugin is chosen at construction. Only argv[1] is looked at, since arguments() cannot be
        // read before an application object exists.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        guard = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        guard = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &application = *guard;
    // The window's name: both keep their copy runs in the same backup store.
    QCoreApplication::setApplicationName(QStringLiteral("vtcopy"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VTCOPY_VERSION));

    // The program name is dropped; from here on, args holds only what the user typed.
    const QStringList args = application.arguments().mid(1);
    const auto list = commands();
    if (args.isEmpty()) {
        Output::err(overview());
        return ExitUsage;
    }
    const QString first = args.first();
    // --help, -h and --version are answered here only as the first argument. Anywhere later, they
    // go through commandFirst and the command's own parser.
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        Output::out(overview());
        return ExitDone;
    }
    if (first == QLatin1String("--version")) {
        Output::out(QStringLiteral("vtcopy-cli %1\n").arg(QStringLiteral(VTCOPY_VERSION)));
        return ExitDone;
    }
    QStringList rest;
    QString error;
    bool json = false;
    if (!commandFirst(args, &rest, &error, &json)) {
        // The usage error comes out as JSON when commandFirst saw --json before it stopped.
        Output output;
        output.json = json;
        return output.fail(ExitUsage, error);
    }
    // "help" here comes either from the user or from commandFirst turning a lone --help into it.
    if (rest.first() == QLatin1String("help")) {
        if (rest.size() == 1) {
            Output::out(overview());
            return ExitDone;
        }
        Command *command = find(list, rest.at(1));
        if (!command)
            return unknownCommand(rest.at(1));
        Output::out(command->helpText());
        return ExitDone;
    }
    Command *command = find(list, rest.first());
    if (!command)
        return unknownCommand(rest.first());
    // execute receives the command name first, followed by all the options in their reordered
    // form.
    return command->execute(rest);
}
