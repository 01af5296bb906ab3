/*
 * Implements the import subcommand. run collects the target, the optional template ids, the script
 * file and the lock timeout into PackageImportOptions. It then reads the package file and narrows
 * it to the chosen ids. Only after that does it ask for the password and pass everything to
 * runPackageImport, which does the comparing, confirming and writing.
 */
#include "cli/import_command.h"

#include "cli/package_import_run.h"
#include "core/package/package_import.h"

QString ImportCommand::description() const
{
    return QStringLiteral("把单据模版包文件中的单据模版导入目标账套：与复制一样先比较、"
                          "确认、备份，每个单据模版一个事务，相同的不再写入，可以撤销。"
                          "损坏、被改动或格式更新的包文件被拒绝。");
}

void ImportCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_targetOption);
    parser.addOption(m_idOption);
    parser.addOption(m_dryRunOption);
    parser.addOption(m_yesOption);
    parser.addOption(m_scriptOption);
    parser.addOption(lockTimeoutOption);
}

int ImportCommand::run(const QCommandLineParser &parser, const Output &output)
{
    // value(1) yields an empty string, rather than failing, when fewer than two positional
    // arguments are given.
    const QString file = parser.positionalArguments().value(1);
    PackageImportOptions options;
    int code = ExitDone;
    if (!requiredValue(parser, output, m_targetOption, &options.target, &code))
        return code;
    QList<qint32> ids;
    for (const QString &text : parser.values(m_idOption)) {
        bool ok = false;
        const qint32 id = text.trimmed().toInt(&ok);
        if (!ok)
            return usageError(output,
                              QStringLiteral("“%1”不是单据模版 ID（32 位整数）。").arg(text));
        // Duplicate ids are dropped, so '--id 5 --id 5' selects template 5 once. The first id that
        // does not parse as a 32-bit integer stops the command.
        if (!ids.contains(id))
            ids << id;
    }
    if (parser.isSet(m_scriptOption) &&
        !requiredValue(parser, output, m_scriptOption, &options.scriptFile, &code))
        return code;
    // A script file and a dry run cannot be used together; the combination is refused before the
    // file is read.
    if (!options.scriptFile.isEmpty() && parser.isSet(m_dryRunOption))
        return usageError(output, QStringLiteral("--script 与 --dry-run 不能同时使用。"));
    if (!lockTimeout(parser, output, &options.lockTimeoutSeconds, &code))
        return code;

    // The file is checked whole before anything connects.
    QString error;
    std::optional<TemplatePackage> package = PackageFile::read(file, &error);
    if (!package)
        return output.fail(ExitFailed, error);
    if (!choosePackageTemplates(&*package, ids, &error))
        return output.fail(ExitFailed, error);

    // The password is asked for only after the file has passed its checks, so a bad file never
    // causes a prompt.
    if (!password(parser, output, &options.password, &code))
        return code;
    options.server = parser.value(serverOption);
    options.dryRun = parser.isSet(m_dryRunOption);
    options.yes = parser.isSet(m_yesOption);
    return runPackageImport(output, *package, options);
}
