/*
 * Implements the history subcommand, which works only on the local backup store. run first checks
 * that at most one of --prune, --check, --recover and --export is set, and that each helper option
 * appears only beside its job. It then hands off to one private method, or lists runs when no job
 * is set. Listing and export open the store for reading, and prune opens it for writing unless
 * --dry-run is set. check and recover use BackupStore's static calls instead. Each job returns
 * ExitDone after its JSON or text output, or ExitFailed or a usage error when something fails.
 */
#include "cli/history_command.h"

#include "cli/password.h"
#include "core/backup/backup_export.h"
#include "core/backup/backup_store.h"

#include <QDir>
#include <QJsonArray>

namespace
{

// Builds the store description used in the list and prune JSON. A negative freeSpace is treated as
// unknown and written as JSON null rather than as a number.
QJsonObject storeJson(const BackupStore &store)
{
    const qint64 free = store.freeSpace();
    return {{QStringLiteral("path"), QDir::toNativeSeparators(store.path())},
            {QStringLiteral("bytes"), store.sizeOnDisk()},
            {QStringLiteral("free_bytes"), free >= 0 ? QJsonValue(free) : QJsonValue()}};
}

// Keeps only the run ids, so the prune JSON says which runs a plan covers without repeating their
// details.
QJsonArray runIds(const QList<RunRecord> &runs)
{
    QJsonArray ids;
    for (const RunRecord &r : runs)
        ids.append(r.id);
    return ids;
}

// Turns a string list into a JSON array of strings; it is used for the problems found by check and
// the entries lost in recovery.
QJsonArray texts(const QStringList &lines)
{
    QJsonArray list;
    for (const QString &l : lines)
        list.append(l);
    return list;
}

// A whole number from 0 on; false when the value is something else.
bool count(const QCommandLineParser &parser, const QCommandLineOption &option, int *value)
{
    // An unset option leaves whatever *value already held, so the caller's default stays, and this
    // counts as success.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    *value = parser.value(option).toInt(&ok);
    // After a failed parse, toInt has already written 0 into *value, so callers must stop on false
    // instead of using it. '-3' parses but fails the >= 0 test.
    return ok && *value >= 0;
}

} // namespace

QString HistoryCommand::description() const
{
    return QStringLiteral("列出复制记录（备份库中的复制和撤销），最新的在前，并给出备份库的位置和"
                          "大小；--prune 清理旧记录，--check 检查，--recover 恢复备份库。"
                          "不连接服务器。");
}

void HistoryCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOptions({m_limitOption, m_pruneOption, m_keepDaysOption, m_keepRunsOption,
                       m_dryRunOption, m_checkOption, m_recoverOption, m_yesOption, m_exportOption,
                       m_outOption});
}

int HistoryCommand::run(const QCommandLineParser &parser, const Output &output)
{
    // One job at a time, and each option with the job it belongs to.
    const int jobs = int(parser.isSet(m_pruneOption)) + int(parser.isSet(m_checkOption)) +
                     int(parser.isSet(m_recoverOption)) + int(parser.isSet(m_exportOption));
    // jobs counts the job options that are set. For example, --prune --check gives 2 and is
    // refused before the store is touched.
    if (jobs > 1)
        return usageError(
            output, QStringLiteral("--prune、--check、--recover 和 --export 每次只能用一个。"));
    // Comparing the two isSet results catches both --export without --out and --out without
    // --export.
    if (parser.isSet(m_exportOption) != parser.isSet(m_outOption))
        return usageError(output, QStringLiteral("--export 与 --out 要一起使用。"));
    // The prune-only options are tested in order, and the message names the option by its first
    // name, so only the first offender is reported.
    for (const QCommandLineOption *option :
         {&m_keepDaysOption, &m_keepRunsOption, &m_dryRunOption}) {
        if (parser.isSet(*option) && !parser.isSet(m_pruneOption))
            return usageError(
                output,
                QStringLiteral("--%1 只能与 --prune 一起使用。").arg(option->names().constFirst()));
    }
    if (parser.isSet(m_yesOption) && !parser.isSet(m_recoverOption))
        return usageError(output, QStringLiteral("--yes 只能与 --recover 一起使用。"));
    // --limit is accepted only when jobs is 0, that is, when the listing runs.
    if (parser.isSet(m_limitOption) && jobs > 0)
        return usageError(output, QStringLiteral("--limit 只用于列出复制记录。"));
    // The checks above leave at most one job set, so the order of these tests picks nothing by
    // priority.
    if (parser.isSet(m_pruneOption))
        return prune(parser, output);
    if (parser.isSet(m_checkOption))
        return check(output);
    if (parser.isSet(m_recoverOption))
        return recover(parser, output);
    if (parser.isSet(m_exportOption))
        return exportRun(parser, output);
    return list(parser, output);
}

int HistoryCommand::list(const QCommandLineParser &parser, const Output &output)
{
    // -1 means no limit. A given --limit must be at least 1, so --limit 0 is a usage error, not an
    // empty list.
    int limit = -1;
    if (parser.isSet(m_limitOption)) {
        bool ok = false;
        limit = parser.value(m_limitOption).toInt(&ok);
        if (!ok || limit <= 0)
            return usageError(output, QStringLiteral("--limit 需要一个正整数，而不是“%1”。")
                                          .arg(parser.value(m_limitOption)));
    }
    BackupStore store;
    // The store is opened for reading only. If it cannot be opened or its runs cannot be read, the
    // command fails with the store's path and the store's reason.
    if (!store.open(BackupStore::Access::Read))
        return output.fail(ExitFailed, storeUnreadableText(store.path(), store.failureReason()));
    bool ok = false;
    QList<RunRecord> runs = store.runs(&ok);
    if (!ok)
        return output.fail(ExitFailed, storeUnreadableText(store.path(), store.failureReason()));
    // mid keeps the first limit entries in the order the store returned them. With 10 runs and
    // --limit 3, the first three remain.
    if (limit >= 0 && runs.size() > limit)
        runs = runs.mid(0, limit);

    // JSON times are written in UTC ISO form and text times in local time. undo_of is null when
    // undoOf is 0, and error is null when the error is empty.
    if (output.json) {
        QJsonArray list;
        for (const RunRecord &r : std::as_const(runs))
            list.append(QJsonObject{
                {QStringLiteral("run"), r.id},
                {QStringLiteral("when"), r.started.toUTC().toString(Qt::ISODate)},
                {QStringLiteral("kind"), r.kind},
                {QStringLiteral("undo_of"), r.undoOf ? QJsonValue(r.undoOf) : QJsonValue()},
                {QStringLiteral("origin"), r.origin},
                {QStringLiteral("server"), r.server},
                {QStringLiteral("source"), r.source},
                {QStringLiteral("target"), r.target},
                {QStringLiteral("status"), r.status},
                {QStringLiteral("copied"), r.writtenCount},
                {QStringLiteral("total"), r.entryCount},
                {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)},
            });
        output.done({{QStringLiteral("runs"), list}, {QStringLiteral("store"), storeJson(store)}});
        return ExitDone;
    }
    // One run a line, tab-separated: id, local time, kind, source, target, status, written
    // of entries; then a line on the store itself.
    for (const RunRecord &r : std::as_const(runs)) {
        // An undo run shows which run it undid: kind undo with undoOf 7 prints 'undo:7'.
        const QString kind =
            r.kind == QLatin1String("undo") ? QStringLiteral("undo:%1").arg(r.undoOf) : r.kind;
        // The last column is written over total; a run that wrote 3 of its 5 entries prints '3/5'.
        Output::out(
            QStringList{QString::number(r.id),
                        r.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        kind, r.source, r.target, r.status,
                        QStringLiteral("%1/%2").arg(r.writtenCount).arg(r.entryCount)}
                .join(QLatin1Char('\t')) +
            QLatin1Char('\n'));
    }
    Output::out(storeSizeText(store) + QLatin1Char('\n'));
    return ExitDone;
}

int HistoryCommand::prune(const QCommandLineParser &parser, const Output &output)
{
    RetentionPolicy policy;
    // Each option is paired with its policy field so that one loop parses both. An unset option
    // keeps the field's RetentionPolicy value.
    for (const auto &[option, value] :
         {std::pair{&m_keepDaysOption, &policy.keepDays}, {&m_keepRunsOption, &policy.keepRuns}}) {
        if (!count(parser, *option, value))
            return usageError(output,
                              QStringLiteral("--%1 需要一个不小于 0 的整数，而不是“%2”。")
                                  .arg(option->names().constFirst(), parser.value(*option)));
    }
    // --dry-run changes nothing in the file, not even the check that it can be written.
    const bool dryRun = parser.isSet(m_dryRunOption);
    BackupStore store;
    if (!store.open(dryRun ? BackupStore::Access::Read : BackupStore::Access::Write))
        return output.fail(ExitFailed, storeUnreadableText(store.path(), store.failureReason()));
    // The plan is computed before anything is deleted, and both the dry run and the real prune
    // report from it.
    const PrunePlan plan = store.prunePlan(policy);
    if (!plan.error.isEmpty())
        return output.fail(ExitFailed, storeUnreadableText(store.path(), plan.error));
    // The fields shared by every outcome are built once; freed_bytes is added only after a real
    // prune.
    QJsonObject fields{{QStringLiteral("dry_run"), dryRun},
                       {QStringLiteral("runs"), runIds(plan.runs)},
                       {QStringLiteral("backups"), plan.backups},
                       {QStringLiteral("bytes"), plan.bytes}};
    // An empty plan is reported the same way as a dry run and never reaches store.prune, so a
    // store with nothing to remove is left as it is.
    if (dryRun || plan.runs.isEmpty()) {
        QString text = prunePlanText(plan, policy);
        // The dry-run note is added only when something would have been removed.
        if (dryRun && !plan.runs.isEmpty())
            text += QStringLiteral("\n（--dry-run：未删除任何内容。）");
        if (output.json) {
            fields.insert(QStringLiteral("store"), storeJson(store));
            output.done(fields);
        } else {
            Output::out(text + QLatin1Char('\n'));
        }
        return ExitDone;
    }
    qint64 freed = 0;
    // prune fills freed. storeJson is called afterwards, so its size and free space describe the
    // store after the deletion.
    if (!store.prune(plan, &freed))
        return output.fail(ExitFailed, store.errorString());
    fields.insert(QStringLiteral("freed_bytes"), freed);
    fields.insert(QStringLiteral("store"), storeJson(store));
    if (output.json)
        output.done(fields);
    else
        Output::out(pruneDoneText(plan, freed, store.sizeOnDisk()) + QLatin1Char('\n'));
    return ExitDone;
}

int HistoryCommand::check(const Output &output)
{
    // A default BackupStore is built only to learn the path; check is static and needs no open
    // store.
    const QString path = BackupStore().path();
    const StoreCheck result = BackupStore::check();
    const QString text = checkText(result, path);
    // In JSON mode the document is written whatever the result. A failure is still echoed to
    // stderr below and returns ExitFailed.
    if (output.json) {
        output.document({{QStringLiteral("ok"), result.ok()},
                         {QStringLiteral("error"), result.ok() ? QJsonValue() : QJsonValue(text)},
                         {QStringLiteral("path"), QDir::toNativeSeparators(path)},
                         {QStringLiteral("runs"), result.runs},
                         {QStringLiteral("backups"), result.backups},
                         {QStringLiteral("problems"), texts(result.problems)}});
    }
    if (!result.ok()) {
        Output::err(text + QLatin1Char('\n'));
        return ExitFailed;
    }
    // Text mode prints a passing result to stdout; a failing one has already gone to stderr above.
    if (!output.json)
        Output::out(text + QLatin1Char('\n'));
    return ExitDone;
}

int HistoryCommand::recover(const QCommandLineParser &parser, const Output &output)
{
    const QString path = BackupStore().path();
    const StoreCheck found = BackupStore::check();
    // A store that passes the check is left alone and the command fails, so recover never moves a
    // store that checks clean.
    if (found.ok())
        return output.fail(ExitFailed, checkText(found, path) + QStringLiteral("无需恢复。"));
    if (!parser.isSet(m_yesOption)) {
        // Without --yes the question needs a terminal. When stdin is piped, the command fails here
        // instead of reading an answer from the pipe.
        if (!Output::stdinIsTerminal())
            return output.fail(ExitFailed,
                               QStringLiteral("恢复备份库前需要确认，而标准输入不是终端：请加 "
                                              "--yes。备份库保持原样。"));
        Output::err(checkText(found, path) + QLatin1Char('\n') + recoverConfirmationText(path) +
                    QStringLiteral(" [y/N] "));
        QString answer;
        // The answer is trimmed and lowercased, and only y, yes or 是 confirm, so ' Yes ' counts.
        // An empty line or a failed read abandons the recovery and leaves the store untouched.
        if (!readStdinLine(&answer) ||
            !QStringList{"y", "yes", QStringLiteral("是")}.contains(answer.trimmed().toLower()))
            return output.fail(ExitFailed, QStringLiteral("已放弃，备份库保持原样。"));
    }
    // The earlier check result was used only for the messages; recover runs on its own and reports
    // its own success or error.
    const StoreRecovery recovery = BackupStore::recover();
    if (!recovery.ok)
        return output.fail(ExitFailed, recovery.error);
    if (output.json) {
        output.done({{QStringLiteral("moved_to"), QDir::toNativeSeparators(recovery.movedTo)},
                     {QStringLiteral("kept_runs"), QJsonArray::fromVariantList([&] {
                          QVariantList ids;
                          for (qint64 id : recovery.keptRuns)
                              ids << id;
                          return ids;
                      }())},
                     {QStringLiteral("kept_backups"), recovery.keptBackups},
                     {QStringLiteral("lost"), texts(recovery.lost)}});
    } else {
        Output::out(recoveryText(recovery) + QLatin1Char('\n'));
    }
    return ExitDone;
}

int HistoryCommand::exportRun(const QCommandLineParser &parser, const Output &output)
{
    bool ok = false;
    // The run number must parse as a 64-bit integer above 0; '0' and 'abc' are both usage errors.
    const qint64 runId = parser.value(m_exportOption).toLongLong(&ok);
    if (!ok || runId <= 0)
        return usageError(output, QStringLiteral("--export 需要一个复制记录编号，而不是“%1”。")
                                      .arg(parser.value(m_exportOption)));
    const QString path = parser.value(m_outOption);
    BackupStore store;
    if (!store.open(BackupStore::Access::Read))
        return output.fail(ExitFailed, storeUnreadableText(store.path(), store.failureReason()));
    // The result holds either a package of the templates as they were before the run, or no
    // package and an error.
    const BackupExport exported = exportRunBackups(store, runId);
    if (!exported.package)
        return output.fail(ExitFailed, exported.error);
    QString error;
    // The file is written only after the backups were read from the store, at the path given by
    // --out.
    if (!PackageFile::write(*exported.package, path, &error))
        return output.fail(ExitFailed, error);
    QJsonArray ids, absent;
    for (const PackagedTemplate &t : exported.package->templates)
        ids.append(t.id);
    // absentBefore lists templates that did not exist before the run. They have nothing to put in
    // the file and are only counted in the report.
    for (qint32 id : exported.absentBefore)
        absent.append(id);
    QString text = QStringLiteral("已把第 %1 次复制之前的 %2 条单据模版写入 %3。")
                       .arg(runId)
                       .arg(ids.size())
                       .arg(QDir::toNativeSeparators(path));
    // The extra sentence appears only when some templates were absent, for example when 4 are
    // written and 2 are absent.
    if (!absent.isEmpty())
        text += QStringLiteral("另有 %1 条单据模版在复制之前不存在，没有可导出的内容。")
                    .arg(absent.size());
    if (output.json)
        output.done({{QStringLiteral("path"), QDir::toNativeSeparators(path)},
                     {QStringLiteral("templates"), ids},
                     {QStringLiteral("absent_before"), absent}});
    else
        Output::out(text + QLatin1Char('\n'));
    return ExitDone;
}
