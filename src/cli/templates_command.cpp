/*
 * Lists the source account set's templates, filtered as the main window filters them. run turns
 * the filter options into a catalogue statement before it asks for the password or opens the
 * source. Each template is printed as its id and name separated by a tab, or as a JSON object with
 * id and name.
 */
#include "cli/templates_command.h"

#include "core/data/connection.h"

#include <QJsonArray>

QString TemplatesCommand::description() const
{
    return QStringLiteral("列出标准账套的单据模版，可按模块、模版类型和名称筛选（与主窗口的"
                          "筛选相同）。");
}

void TemplatesCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_sourceOption);
    m_filter.add(parser, true);
}

int TemplatesCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString source, error;
    int code = ExitDone;
    if (!requiredValue(parser, output, m_sourceOption, &source, &code))
        return code;
    // required is false, so the filter is optional for this command.
    if (!m_filter.read(parser, false, &error))
        return usageError(output, error);
    QString statement;
    // A module or type that no list offers is reported as a usage error here, before the password
    // is asked or a connection is opened.
    if (!filterStatement(m_filter.filter(), &statement, &error))
        return usageError(output, error);
    QString pw;
    if (!password(parser, output, &pw, &code))
        return code;

    Connection connection;
    if (!connection.open(LoginTarget{parser.value(serverOption), pw, source}))
        return output.fail(
            ExitFailed,
            QStringLiteral("无法打开标准账套 %1：%2").arg(source, connection.lastError()));
    QList<CopyItem> templates;
    if (!queryTemplates(connection, statement, &templates, &error))
        return output.fail(ExitFailed, QStringLiteral("读取单据模版失败：") + error);

    if (output.json) {
        QJsonArray list;
        for (const CopyItem &t : std::as_const(templates))
            list.append(
                QJsonObject{{QStringLiteral("id"), t.id}, {QStringLiteral("name"), t.name}});
        output.done({{QStringLiteral("templates"), list}});
    } else {
        for (const CopyItem &t : std::as_const(templates))
            Output::out(QString::number(t.id) + QLatin1Char('\t') + t.name + QLatin1Char('\n'));
    }
    return ExitDone;
}
