/*
 * The compare command. It reads source, target, selection, lock timeout and password in that order
 * and stops at the first usage error, then refuses a target that is the same database as the
 * source. It resolves the selection in the source, keeping ids the source lacks, and runs a
 * TemplateCompare of those items against the target with Ctrl+C cancelling. It prints a JSON
 * document or one tab-separated line per template.
 */
#include "cli/compare_command.h"

#include "cli/compare_json.h"
#include "cli/interrupt.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"

QString CompareCommand::description() const
{
    return QStringLiteral("比较标准账套与目标账套中选定的单据模版：逐条给出复制会怎样处理"
                          "（新增、覆盖、相同、不复制、源账套中没有）及不同的表。不写入任何内容。");
}

void CompareCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_sourceOption);
    parser.addOption(m_targetOption);
    parser.addOption(lockTimeoutOption);
    m_selection.add(parser);
}

int CompareCommand::run(const QCommandLineParser &parser, const Output &output)
{
    QString source, target, error;
    int code = ExitDone;
    if (!requiredValue(parser, output, m_sourceOption, &source, &code) ||
        !requiredValue(parser, output, m_targetOption, &target, &code))
        return code;
    if (!m_selection.read(parser, true, &error))
        return usageError(output, error);
    int lockSeconds = kDefaultLockTimeoutSeconds;
    if (!lockTimeout(parser, output, &lockSeconds, &code))
        return code;
    QString pw;
    if (!password(parser, output, &pw, &code))
        return code;
    const QString server = parser.value(serverOption);
    // Checked only after the password has been read, but before any template is looked up.
    if (sameDatabase(source, target))
        return output.fail(ExitFailed, kSameDatabaseText);

    QList<CopyItem> items;
    SelectionOptions::Place place{server, pw, source};
    place.gate = false;
    // An id the source lacks is compared too: its line says so, as the window's does.
    if (!m_selection.resolveAt(place, &items, &error, SelectionOptions::Missing::Keep))
        return output.fail(ExitFailed, error);
    // A long compare (thousands of templates) shows where it is and stops on Ctrl+C.
    CancelToken token;
    // For as long as this guard lives, which covers compare.run(), Ctrl+C goes to the token that
    // the compare is given.
    const InterruptCancels interrupts(&token);
    TemplateCompare compare(server, pw, source, target, items);
    compare.setCancelToken(&token);
    compare.setLockTimeout(lockSeconds);
    // Progress is drawn only on a terminal, so redirected stderr gets no carriage-return lines;
    // "\r\033[K" returns to the line start and clears it, so each count overwrites the last.
    const bool showProgress = Output::stderrIsTerminal();
    if (showProgress)
        compare.setProgress([](int done, int total) {
            Output::err(QStringLiteral("\r\033[K比较单据模版 %1/%2").arg(done).arg(total));
        });
    const CompareResult result = compare.run();
    // The progress line is cleared before the result or the error is printed.
    if (showProgress)
        Output::err(QStringLiteral("\r\033[K"));
    if (!result.ok)
        return output.fail(ExitFailed, compareFailedText(result.error));
    if (output.json)
        output.done({{QStringLiteral("source"), source},
                     {QStringLiteral("target"), target},
                     {QStringLiteral("templates"), compareJson(result)}});
    else
        Output::out(compareLines(result));
    return ExitDone;
}
