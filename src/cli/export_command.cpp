/*
 * Implements the export subcommand. It checks that --source and --out are given and that the
 * selection options parse, then gets the password. It resolves the selection against the source
 * database on the server named by the shared server option, reads the chosen templates into a
 * package, and writes that package to the file. A failure at any step before the write returns
 * before the file is touched. Success is reported either as JSON with the file's absolute path and
 * each template's id and name, or as one line of text.
 */
#include "cli/export_command.h"

#include "core/catalogue/version_gate.h"
#include "core/data/connection.h"
#include "core/data/module1.h"
#include "core/package/package_read.h"

#include <QFileInfo>
#include <QJsonArray>

QString ExportCommand::description() const
{
    return QStringLiteral("把账套中选定的单据模版（四张表的全部行）导出到单据模版包文件，"
                          "以便导入到别的服务器的账套中。文件要么完整写成，要么不写。");
}

void ExportCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_sourceOption);
    parser.addOption(m_outOption);
    m_selection.add(parser);
}

int ExportCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString source, out, error;
    int code = ExitDone;
    // Each requiredValue call sets code itself when it fails, so that value is returned unchanged.
    // The || stops at the first missing option.
    if (!requiredValue(parser, output, m_sourceOption, &source, &code) ||
        !requiredValue(parser, output, m_outOption, &out, &code))
        return code;
    if (!m_selection.read(parser, true, &error))
        return usageError(output, error);
    QString pw;
    if (!password(parser, output, &pw, &code))
        return code;
    const QString server = parser.value(serverOption);

    QList<CopyItem> items;
    SelectionOptions::Place place{server, pw, source};
    place.sourceName = QStringLiteral("账套");
    if (!m_selection.resolveAt(place, &items, &error))
        return output.fail(ExitFailed, error);
    // An empty resolution counts as a failure rather than producing an empty file, so nothing is
    // written when no template matches.
    if (items.isEmpty())
        return output.fail(ExitFailed, QStringLiteral("没有符合条件的单据模版，未导出任何内容。"));
    QList<qint32> ids;
    for (const CopyItem &item : std::as_const(items))
        ids << item.id;
    // Only the ids go to readPackage, which reads the rows from the same server and database. It
    // does not reuse the resolved items.
    const PackageRead read = readPackage(server, pw, source, ids);
    if (!read.ok)
        return output.fail(ExitFailed, QStringLiteral("未导出任何内容：%1").arg(read.error));
    if (!PackageFile::write(read.package, out, &error))
        return output.fail(ExitFailed, error);

    QJsonArray list;
    // The reported list is built from the package as read, not from items, so it names what the
    // file holds. The text count comes from the same list.
    for (const PackagedTemplate &t : read.package.templates)
        list.append(QJsonObject{{QStringLiteral("id"), t.id}, {QStringLiteral("name"), t.name()}});
    if (output.json)
        output.done({{QStringLiteral("file"), QFileInfo(out).absoluteFilePath()},
                     {QStringLiteral("source"), source},
                     {QStringLiteral("templates"), list}});
    else
        Output::out(QStringLiteral("已把账套 %1 的 %2 条单据模版导出到 %3。\n")
                        .arg(source)
                        .arg(read.package.templates.size())
                        .arg(out));
    return ExitDone;
}
