#include "copy_run.h"

#include "copy_statements.h"
#include "data/connection.h"
#include "data/module1.h"

#include <QStringList>

namespace
{

const QString kSeparator = QStringLiteral(";\n");

QStringList statementsForMode(const CopyStatements &s, int mode)
{
    switch (mode) {
    case 0:
        return {s.DeleteItems, s.DeleteTemplates, s.InsertTemplates, s.InsertItems};
    case 1:
        return {s.DeleteItemsPrn,  s.DeleteFiexdLabel, s.DeleteTemplates,
                s.InsertTemplates, s.InsertItemsPrn,   s.InsertFiexdLabel};
    default:
        return {};
    }
}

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

bool committed(const BatchResult &result)
{
    if (!result.ok() || result.resultSets.size() != 1)
        return false;
    const RecordSet &set = result.resultSets.first();
    if (set.rows.size() != 1 || set.rows.first().isEmpty())
        return false;
    const QVariant trancount = set.rows.first().first();
    return !trancount.isNull() && trancount.toInt() == 0;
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
// whose query fails is asked again alone before the failure is laid at its door. Entries left
// unwritten are not asked about: a compare has just read them in the source.
bool CopyRun::readModes(Connection &connection, int from, QString *error)
{
    const int count = qMin(m_chunk, int(m_items.size()) - from);
    QList<int> asked;
    QStringList queries;
    for (int i = from; i < from + count; ++i) {
        if (unwritten.contains(m_items.at(i).id))
            continue;
        asked << i;
        queries << BuildCopyStatements(m_items.at(i).id, m_source, m_target).ModeQuery;
    }
    BatchResult result;
    if (!queries.isEmpty())
        result = connection.execute(queries.join(kSeparator));
    const bool complete = result.ok() && result.resultSets.size() == asked.size();
    const qsizetype usable =
        complete ? asked.size() : qBound(qsizetype(0), result.resultSets.size() - 1, asked.size());
    const int stop = usable < asked.size() ? asked.at(usable) : from + count;
    if (stop == from && count == 1) {
        *error = result.error.isEmpty() ? QStringLiteral("服务器没有返回该单据模版的模式。")
                                        : result.error;
        return false;
    }
    for (int i = from, k = 0; i < stop; ++i) {
        Mode mode;
        if (k < asked.size() && asked.at(k) == i) {
            const RecordSet &set = result.resultSets.at(k++);
            mode.found = !set.rows.isEmpty();
            if (mode.found)
                mode.value = set.rows.first().value(0);
        } else {
            mode.found = true;
        }
        m_modes << mode;
    }
    m_chunk = stop == from ? 1 : kModeQueryChunk;
    return true;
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

    auto fail = [&](int index, const QString &error) {
        outcome.status = CopyOutcome::Failed;
        outcome.failedIndex = index;
        outcome.failedItem = m_items.at(index);
        outcome.error = error;
        return outcome;
    };

    m_modes.clear();
    m_chunk = kModeQueryChunk;
    Connection target;
    if (!target.open(LoginTarget{m_server, m_password, m_target}))
        return fail(0, target.lastError());

    const int count = int(m_items.size());
    for (int i = 0; i < count; ++i) {
        const CopyItem &item = m_items.at(i);
        if (progress && !progress(i, count, item)) {
            outcome.status = CopyOutcome::Cancelled;
            return outcome;
        }
        while (m_modes.size() <= i) {
            QString error;
            if (!readModes(target, i, &error))
                return fail(i, error);
        }
        const Mode &mode = m_modes.at(i);
        if (!mode.found)
            return fail(i, notInSourceText());

        const QStringList statements =
            unwritten.contains(item.id)
                ? QStringList()
                : statementsForMode(BuildCopyStatements(item.id, m_source, m_target),
                                    templateMode(mode.value));
        if (!statements.isEmpty()) {
            const BatchResult result = target.execute(templateBatch(statements));
            if (!committed(result)) {
                // Errors that end the batch without ending the transaction leave it open.
                target.execute(QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
                return fail(i, result.ok() ? commitNotConfirmedText() : result.error);
            }
        }
        outcome.modes << mode.value;
        outcome.copied = i + 1;
    }
    return outcome;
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
