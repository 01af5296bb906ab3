#include "core/copy/copy_run.h"

#include "core/copy/copy_statements.h"
#include "core/data/cancel_token.h"
#include "core/data/connection.h"
#include "core/data/module1.h"

#include <QStringList>

namespace
{

const QString kSeparator = QStringLiteral(";\n");

// One round trip that replaces a template or leaves it untouched. XACT_ABORT rolls back on
// nearly every error; the @@ERROR guards stop the batch before COMMIT on the errors it does
// not cover (a trigger's RAISERROR, for one), and the closing SELECT shows that COMMIT ran.
QString templateBatch(const QStringList &statements)
{
    QStringList parts{QStringLiteral("SET XACT_ABORT ON"), QStringLiteral("BEGIN TRANSACTION")};
    for (const QString &statement : statements)
        parts << statement << QStringLiteral("IF @@ERROR <> 0 RETURN");
    parts << QStringLiteral("COMMIT TRANSACTION") << QStringLiteral("SELECT @@TRANCOUNT");
    return parts.join(kSeparator);
}

// The closing SELECT came back with 0: COMMIT ran (also when a cancel came too late to stop it).
bool commitConfirmed(const BatchResult &result)
{
    if (result.resultSets.size() != 1)
        return false;
    const RecordSet &set = result.resultSets.first();
    if (set.rows.size() != 1 || set.rows.first().isEmpty())
        return false;
    const QVariant trancount = set.rows.first().first();
    return !trancount.isNull() && trancount.toInt() == 0;
}

bool committed(const BatchResult &result)
{
    return result.ok() && commitConfirmed(result);
}

// Sent first on the run's connection: a lock that another session holds fails the statement
// after the time-out (error 1222) instead of holding the run for good.
QString lockTimeoutStatement(int seconds)
{
    return lockTimeoutSetting(seconds);
}

QString notInSourceText()
{
    return QStringLiteral("源账套中已没有该单据模版。");
}

QString commitNotConfirmedText()
{
    return QStringLiteral("服务器没有确认提交该单据模版。");
}

} // namespace

// 0 display, 1 print, -1 anything else (NULL included), compared as numbers.
int templateMode(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return -1;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok)
        return -1;
    if (number == 0)
        return 0;
    if (number == 1)
        return 1;
    return -1;
}

QString versionQuery()
{
    return QStringLiteral("select iver from dbo.UA_Version");
}

bool isSupportedVersion(const QVariant &iver)
{
    if (!iver.isValid() || iver.isNull())
        return false;
    bool ok = false;
    const double number = iver.toString().trimmed().toDouble(&ok);
    return ok && (number == 852 || number == 8520);
}

VersionResult checkVersion(const QString &server, const QString &password)
{
    VersionResult result;
    Connection connection;
    if (!connection.open(LoginTarget{server, password, kSystemDatabase})) {
        result.error = connection.lastError();
        return result;
    }
    result.ok = true;
    const BatchResult batch = connection.execute(versionQuery());
    // A missing table answers like an installation of another version.
    result.error = batch.error;
    const QVariant iver = batch.ok() ? batch.resultSets.value(0).fields(0) : QVariant();
    result.gate = isSupportedVersion(iver) ? VersionGate::Supported : VersionGate::Unsupported;
    return result;
}

CopyRun::CopyRun(QString server, QString password, QString source, QString target,
                 QList<CopyItem> items)
    : m_server(std::move(server)), m_password(std::move(password)), m_source(std::move(source)),
      m_target(std::move(target)), m_items(std::move(items))
{
}

// Reads the modes of the entries from `from` on, many per round trip. A result set that a
// failure interrupted may be incomplete, so only the sets before it are kept, and an entry
// whose query fails is asked again alone before the failure is laid at its door.
bool CopyRun::readModes(Connection &connection, int from, BatchResult *failure)
{
    const int count = qMin(m_chunk, int(m_items.size()) - from);
    // Every chunk sets it again: it costs no round trip, and the first one is the
    // connection's first batch.
    QStringList queries{lockTimeoutStatement(m_lockTimeoutSeconds)};
    for (int i = from; i < from + count; ++i)
        queries << BuildCopyStatements(m_items.at(i).id, m_source, m_target).ModeQuery;
    const BatchResult result = connection.execute(queries.join(kSeparator));
    if (result.cancelled) {
        *failure = result;
        return false;
    }
    const bool complete = result.ok() && result.resultSets.size() == count;
    const qsizetype usable =
        complete ? count : qBound(qsizetype(0), result.resultSets.size() - 1, qsizetype(count));
    if (usable == 0 && count == 1) {
        *failure = result;
        if (failure->error.isEmpty())
            failure->error = QStringLiteral("服务器没有返回该单据模版的模式。");
        return false;
    }
    for (qsizetype k = 0; k < usable; ++k) {
        const RecordSet &set = result.resultSets.at(k);
        Mode mode;
        mode.found = !set.rows.isEmpty();
        if (mode.found)
            mode.value = set.rows.first().value(0);
        m_modes << mode;
    }
    m_chunk = usable == 0 ? 1 : kModeQueryChunk;
    return true;
}

bool CopyRun::cancelled() const
{
    return m_cancel && m_cancel->isCancelled();
}

CopyOutcome CopyRun::run()
{
    CopyOutcome outcome;
    outcome.total = int(m_items.size());
    if (sameDatabase(m_source, m_target)) {
        outcome.status = CopyOutcome::Refused;
        outcome.error = sameDatabaseText();
        return outcome;
    }
    if (m_items.isEmpty())
        return outcome;

    auto fail = [&](int index, const QString &error, int number = 0) {
        outcome.status = CopyOutcome::Failed;
        outcome.failedIndex = index;
        outcome.failedItem = m_items.at(index);
        outcome.error = error;
        outcome.errorNumber = number;
        return outcome;
    };
    auto cancel = [&] {
        outcome.status = CopyOutcome::Cancelled;
        return outcome;
    };

    m_modes.clear();
    m_chunk = kModeQueryChunk;
    if (cancelled())
        return cancel();
    Connection target;
    if (!target.open(LoginTarget{m_server, m_password, m_target}))
        return fail(0, target.lastError());
    // Detached before the connection goes.
    struct Attach {
        CancelToken *token;
        Attach(CancelToken *t, Connection *c) : token(t)
        {
            if (token)
                token->attach(c);
        }
        ~Attach()
        {
            if (token)
                token->attach(nullptr);
        }
    } attach(m_cancel, &target);

    const int count = int(m_items.size());
    for (int i = 0; i < count; ++i) {
        const CopyItem &item = m_items.at(i);
        if ((progress && !progress(i, count, item)) || cancelled())
            return cancel();
        while (m_modes.size() <= i) {
            BatchResult failure;
            if (!readModes(target, i, &failure))
                return failure.cancelled ? cancel()
                                         : fail(i, failureReason(failure), failure.errorNumber);
        }
        const Mode &mode = m_modes.at(i);
        if (!mode.found)
            return fail(i, notInSourceText());

        const QStringList statements = statementsForMode(
            BuildCopyStatements(item.id, m_source, m_target), templateMode(mode.value));
        if (!statements.isEmpty()) {
            const BatchResult result = target.execute(templateBatch(statements));
            if (result.cancelled) {
                // Connection::execute has rolled back what was open; a cancel that came after
                // COMMIT leaves the template copied.
                if (commitConfirmed(result)) {
                    outcome.modes << mode.value;
                    outcome.copied = i + 1;
                }
                return cancel();
            }
            if (!committed(result)) {
                // Errors that end the batch without ending the transaction leave it open.
                target.execute(QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
                return result.ok() ? fail(i, commitNotConfirmedText())
                                   : fail(i, failureReason(result), result.errorNumber);
            }
        }
        outcome.modes << mode.value;
        outcome.copied = i + 1;
    }
    return outcome;
}

QString templateLockedText()
{
    return lockedByOthersText();
}

QString failureReason(const BatchResult &result)
{
    return batchFailureText(result);
}

QString copyMessageTitle()
{
    return QStringLiteral("提示信息");
}

QString copyCompletedText(int entryCount)
{
    return QStringLiteral("恭喜您，") + QString::number(entryCount) +
           QStringLiteral(" 条单据模版复制成功！");
}

QString versionRefusedText(const QString &serverMessage)
{
    const QString text = QStringLiteral("系统版本不符，本工具仅适用于 852 版本！");
    return serverMessage.isEmpty() ? text : text + QStringLiteral("\n原因：") + serverMessage;
}

QString emptySelectionText()
{
    return QStringLiteral("您没有选择任何单据模版，请将单据模版选入右侧列表框！");
}

QString copyConfirmationText()
{
    return QStringLiteral(" 注意！该操作将会覆盖或新增目标数据中的单据模版，您是否继续？");
}

QString sameDatabaseText()
{
    return kSameDatabaseText;
}

QString copyFailedText(const CopyOutcome &outcome)
{
    const CopyItem &item = outcome.failedItem;
    const QString which = item.name.isEmpty()
                              ? QString::number(item.id)
                              : QStringLiteral("%1（%2）").arg(QString::number(item.id), item.name);
    // One arg() call: a name or a message holding "%3" must not be read as a placeholder.
    return QStringLiteral("单据模版 %1 复制失败，该模版在目标账套中保持原样，未作任何改动。\n"
                          "原因：%2\n"
                          "在此之前已复制 %3 条单据模版，其后的单据模版均未复制。")
        .arg(which, outcome.error, QString::number(outcome.copied));
}

QString copyCancelledText(const CopyOutcome &outcome)
{
    return QStringLiteral("复制已取消：已复制 %1 条单据模版，其余 %2 条单据模版未复制。")
        .arg(outcome.copied)
        .arg(outcome.total - outcome.copied);
}

QString copyRunningCloseText()
{
    return QStringLiteral("正在复制单据模版，是否取消复制并关闭窗口？");
}

QString copyRunningCloseInformative()
{
    return QStringLiteral("已复制的单据模版保持复制后的样子；正在复制的单据模版将恢复原样，"
                          "不会只写入一部分。");
}
