/*
 * Shapes a copy or undo run's outcome as JSON and asks yes/no questions on the command line. Empty
 * error texts become null, so the error keys are present in every object.
 */
#include "cli/run_json.h"

#include "cli/command.h"
#include "cli/password.h"

namespace
{

QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QJsonObject runJson(const QString &target, const CopyOutcome &o)
{
    // run is null when runId is 0; both error fields go through orNull.
    QJsonObject object{{QStringLiteral("target"), target},
                       {QStringLiteral("run"), o.runId ? QJsonValue(o.runId) : QJsonValue()},
                       {QStringLiteral("status"), runStatusName(o.status)},
                       {QStringLiteral("copied"), o.copied},
                       {QStringLiteral("total"), o.total},
                       {QStringLiteral("error"), orNull(o.error)},
                       {QStringLiteral("history_error"), orNull(o.historyError)}};
    // Only a Failed run gets the failed object, which names the template and repeats the run's
    // error.
    if (o.status == CopyOutcome::Failed)
        object.insert(QStringLiteral("failed"),
                      QJsonObject{{QStringLiteral("id"), o.failedItem.id},
                                  {QStringLiteral("name"), o.failedItem.name},
                                  {QStringLiteral("error"), o.error}});
    return object;
}

bool askYes(const QString &prompt)
{
    Output::err(prompt);
    QString answer;
    if (!readStdinLine(&answer))
        return false;
    answer = answer.trimmed().toLower();
    // Only y, yes or 是 count as yes, ignoring case and surrounding spaces; end of input is no.
    return answer == QLatin1String("y") || answer == QLatin1String("yes") ||
           answer == QStringLiteral("是");
}
