#include "cli/compare_command.h"
#include "cli/copy_command.h"
#include "cli/export_command.h"
#include "cli/history_command.h"
#include "cli/import_command.h"
#include "cli/sets_command.h"
#include "cli/templates_command.h"
#include "cli/undo_command.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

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
    return list;
}

QString overview()
{
    QString text = QStringLiteral("用法：vtcopy-cli COMMAND [选项]\n"
                                  "      vtcopy-cli help COMMAND | --help | --version\n\n"
                                  "把单据模版从标准账套复制到目标账套（同一台或另一台 SQL "
                                  "Server，或经由单据模版包文件），不需要窗口。\n\n"
                                  "命令：\n");
    for (const auto &command : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(command->name(), -12)
                    .arg(command->description().section(QStringLiteral("。"), 0, 0) +
                         QStringLiteral("。"));
    text += QStringLiteral(
        "\n通用选项：--server NAME（默认 (local)）、--json、--password-stdin、--help。\n"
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

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
    QCoreApplication application(argc, argv);
    // The window's name: both keep their copy runs in the same backup store.
    QCoreApplication::setApplicationName(QStringLiteral("vtcopy"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VTCOPY_VERSION));

    const QStringList args = application.arguments().mid(1);
    const auto list = commands();
    if (args.isEmpty()) {
        Output::err(overview());
        return ExitUsage;
    }
    const QString first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        Output::out(overview());
        return ExitDone;
    }
    if (first == QLatin1String("--version")) {
        Output::out(QStringLiteral("vtcopy-cli %1\n").arg(QStringLiteral(VTCOPY_VERSION)));
        return ExitDone;
    }
    if (first == QLatin1String("help")) {
        if (args.size() == 1) {
            Output::out(overview());
            return ExitDone;
        }
        Command *command = find(list, args.at(1));
        if (!command)
            return unknownCommand(args.at(1));
        Output::out(command->helpText());
        return ExitDone;
    }
    Command *command = find(list, first);
    if (!command)
        return unknownCommand(first);
    return command->execute(args);
}
