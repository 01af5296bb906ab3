/*
 * Undoes a recorded copy run from the command line. run parses RUN and any --id values, looks the
 * run up in the backup store, and takes the server from --server or from the record. It then asks
 * UndoRun to check what can be restored. After confirmation, given at the terminal or by --yes and
 * --yes-changed, it runs the undo under a cancel token that an interrupt can trigger. It reports
 * the outcome in text or JSON with undo_of and left_changed.
 */
#include "cli/undo_command.h"

#include "cli/interrupt.h"
#include "cli/password.h"
#include "cli/run_json.h"
#include "core/backup/backup_store.h"
#include "core/copy/copy_report.h"
#include "core/data/cancel_token.h"
#include "core/undo/undo_run.h"

#include <QJsonArray>

namespace
{

bool ask(const QString &question)
{
    return askYes(question + QStringLiteral(" [y/N] "));
}

// For a Cancelled outcome, the outcome's own error replaces the count message when it has one.
QString undoReportText(const CopyOutcome &o)
{
    switch (o.status) {
    case CopyOutcome::Done:
        return undoCompletedText(o);
    case CopyOutcome::Failed:
        return QStringLiteral("单据模版 %1 恢复失败，该模版保持原样。\n原因：%2\n"
                              "在此之前已处理 %3 条单据模版。")
            .arg(QString::number(o.failedItem.id), o.error, QString::number(o.copied));
    case CopyOutcome::Cancelled:
        return o.error.isEmpty()
                   ? QStringLiteral("撤销已取消：已处理 %1 条单据模版。").arg(o.copied)
                   : o.error;
    case CopyOutcome::Refused:
        return o.error;
    }
    return {};
}

} // namespace

QString UndoCommand::description() const
{
    return QStringLiteral("撤销一次复制：把该次复制替换的单据模版恢复为复制之前的样子（复制之前"
                          "没有的被删除）。撤销本身也记入复制记录，可以再撤销。RUN 是 history "
                          "列出的编号；不给 --server 时连接该次复制的服务器。");
}

void UndoCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_idOption);
    parser.addOption(m_yesOption);
    parser.addOption(m_yesChangedOption);
    parser.addOption(lockTimeoutOption);
}

int UndoCommand::run(const QCommandLineParser &parser, const Output &output)
{
    // A missing RUN reads as empty and fails toLongLong; zero and negative numbers are refused as
    // well.
    const QString runText = parser.positionalArguments().value(1);
    bool ok = false;
    const qint64 runId = runText.toLongLong(&ok);
    if (!ok || runId <= 0)
        return usageError(output, QStringLiteral("“%1”不是复制记录的编号。").arg(runText));
    UndoRequest request;
    request.runId = runId;
    for (const QString &text : parser.values(m_idOption)) {
        const qint32 id = text.trimmed().toInt(&ok);
        if (!ok)
            return usageError(output,
                              QStringLiteral("“%1”不是单据模版 ID（32 位整数）。").arg(text));
        // Duplicates are dropped and the order given is kept: --id 5 --id 5 --id 7 gives [5, 7].
        if (!request.ids.contains(id))
            request.ids << id;
    }

    int code = ExitDone;
    if (!lockTimeout(parser, output, &request.lockTimeoutSeconds, &code))
        return code;

    std::optional<RunRecord> record;
    {
        BackupStore store;
        // The braces close the store once the record is read. The message puts the undo reason
        // first, then the store's explanation from its third line on.
        if (!store.open())
            return output.fail(
                ExitFailed, storeUnavailableForUndoText(store.failureReason()) + QLatin1Char('\n') +
                                storeUnreadableText(store.path(), store.failureReason())
                                    .section(QLatin1Char('\n'), 2));
        record = store.run(runId);
    }
    if (!record)
        return output.fail(ExitFailed, QStringLiteral("没有编号为 %1 的复制记录。").arg(runId));
    request.server = parser.isSet(serverOption) ? parser.value(serverOption) : record->server;
    if (!password(parser, output, &request.password, &code))
        return code;
    request.origin = kOriginCli;

    // check() and the later run() use separate UndoRun objects built from the same request;
    // confirmedChanged is filled in between them.
    const UndoCheck check = UndoRun(request).check();
    if (!check.ok)
        return output.fail(ExitFailed, check.error);
    const QList<CopyItem> changed = check.changed();
    const int restorable = check.restorable();
    // With nothing to restore, nothing is asked, JSON gets an empty runs list, and the exit status
    // is ExitDone.
    if (restorable == 0) {
        const QString text = undoNothingText();
        if (output.json)
            output.done({{QStringLiteral("runs"), QJsonArray()}});
        else
            Output::out(text + QLatin1Char('\n'));
        return ExitDone;
    }
    const bool terminal = Output::stdinIsTerminal();
    // Without --yes the question needs a terminal; a script must pass --yes or it fails before any
    // change.
    if (!parser.isSet(m_yesOption)) {
        if (!terminal)
            return output.fail(ExitFailed,
                               QStringLiteral("撤销前需要确认，而标准输入不是终端：请加 --yes。"
                                              "未作任何改动。"));
        if (!ask(undoConfirmationText(restorable)))
            return output.fail(ExitFailed, QStringLiteral("已放弃，未作任何改动。"));
    }
    // At a terminal, declining leaves the changed templates out of confirmedChanged and the undo
    // goes on; with no terminal and no --yes-changed, the whole undo stops here.
    if (!changed.isEmpty()) {
        // Changes made after the run are lost only on an explicit yes.
        if (parser.isSet(m_yesChangedOption) || (terminal && ask(undoChangedText(changed)))) {
            for (const CopyItem &item : std::as_const(changed))
                request.confirmedChanged.insert(item.id);
        } else if (!terminal) {
            // section(0, -2) drops the question's last line before the advice is appended.
            return output.fail(ExitFailed,
                               undoChangedText(changed).section(QLatin1Char('\n'), 0, -2) +
                                   QStringLiteral("\n未作任何改动：要连这些一起恢复，请加 "
                                                  "--yes-changed；要只恢复其余的，请用 --id "
                                                  "指定。"));
        }
    }

    CancelToken token;
    // interrupts lives until run returns, so an interrupt during the undo cancels the token the
    // request carries.
    const InterruptCancels interrupts(&token);
    request.cancel = &token;
    const CopyOutcome outcome = UndoRun(request).run();

    QJsonObject run = runJson(record->target, outcome);
    run.insert(QStringLiteral("undo_of"), runId);
    QJsonArray left;
    for (const CopyItem &item : outcome.leftChanged)
        left.append(item.id);
    run.insert(QStringLiteral("left_changed"), left);

    const QString text =
        QStringLiteral("目标账套 %1：%2").arg(record->target, undoReportText(outcome));
    // Only Done succeeds. Any other status prints the text, notes the failure on stderr, emits an
    // ok:false document with the run, and returns ExitFailed.
    if (outcome.status == CopyOutcome::Done) {
        if (output.json)
            output.done({{QStringLiteral("runs"), QJsonArray{run}}});
        else
            Output::out(text + QLatin1Char('\n'));
        return ExitDone;
    }
    if (!output.json)
        Output::out(text + QLatin1Char('\n'));
    Output::err(QStringLiteral("撤销没有完成。\n"));
    output.document({{QStringLiteral("ok"), false},
                     {QStringLiteral("error"), text},
                     {QStringLiteral("runs"), QJsonArray{run}}});
    return ExitFailed;
}
