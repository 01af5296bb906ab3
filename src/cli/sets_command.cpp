/*
 * Lists the server's account sets: after the password, it fetches the names from the --server
 * value, orders them with sortedAsListed, and prints them one per line or as a JSON "sets" array.
 */
#include "cli/sets_command.h"

#include "core/catalogue/account_sets.h"

#include <QJsonArray>

QString SetsCommand::description() const
{
    return QStringLiteral("列出服务器上的账套（与登录窗口的列表相同）。");
}

int SetsCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString pw;
    int code = ExitDone;
    // When password() returns false, it has already reported the problem and set the exit status
    // in code.
    if (!password(parser, output, &pw, &code))
        return code;
    QStringList names;
    QString error;
    if (!listAccountSets(parser.value(serverOption), pw, &names, &error))
        return output.fail(ExitFailed, kListingFailedText + QStringLiteral("\n原因：") + error);
    names = sortedAsListed(names);
    if (output.json) {
        output.done({{QStringLiteral("sets"), QJsonArray::fromStringList(names)}});
    } else {
        for (const QString &name : std::as_const(names))
            Output::out(name + QLatin1Char('\n'));
    }
    return ExitDone;
}
