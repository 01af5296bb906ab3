#include "cli/history_command.h"

#include "core/backup/backup_store.h"

#include <QJsonArray>

QString HistoryCommand::description() const
{
    return QStringLiteral("列出复制记录（备份库中的复制和撤销），最新的在前。不连接服务器。");
}

void HistoryCommand::addOptions(QCommandLineParser &parser)
{
    parser.addOption(m_limitOption);
}

int HistoryCommand::run(const QCommandLineParser &parser, const Output &output)
{
    int limit = -1;
    if (parser.isSet(m_limitOption)) {
        bool ok = false;
        limit = parser.value(m_limitOption).toInt(&ok);
        if (!ok || limit <= 0)
            return usageError(output, QStringLiteral("--limit 需要一个正整数，而不是“%1”。")
                                          .arg(parser.value(m_limitOption)));
    }
    BackupStore store;
    if (!store.open())
        return output.fail(ExitFailed, store.errorString());
    QList<RunRecord> runs = store.runs();
    if (limit >= 0 && runs.size() > limit)
        runs = runs.mid(0, limit);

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
        output.done({{QStringLiteral("runs"), list}});
        return ExitDone;
    }
    // One run a line, tab-separated: id, local time, kind, source, target, status, written
    // of entries.
    for (const RunRecord &r : std::as_const(runs)) {
        const QString kind =
            r.kind == QLatin1String("undo") ? QStringLiteral("undo:%1").arg(r.undoOf) : r.kind;
        Output::out(
            QStringList{QString::number(r.id),
                        r.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                        kind, r.source, r.target, r.status,
                        QStringLiteral("%1/%2").arg(r.writtenCount).arg(r.entryCount)}
                .join(QLatin1Char('\t')) +
            QLatin1Char('\n'));
    }
    return ExitDone;
}
