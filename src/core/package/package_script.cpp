/*
 * Turns a package and an import plan into one T-SQL script. importScript writes a comment header
 * with source, target and the plan's templates grouped by status, then a guard that stops unless
 * the current database is the target. Then, for each New or Overwrite template whose mode has
 * tables, it writes a transaction of the statements BackupSql::restoreWrites produces, each
 * followed by an @@ERROR check. Every value goes through scriptLiteral, which picks a plain N'…'
 * literal, a concatenation with NCHAR(n) for unsafe characters, or nothing when the target's
 * version allows no safe form; one empty literal discards the whole script.
 */
#include "core/package/package_script.h"

#include "core/backup/backup_statements.h"
#include "core/copy/copy_statements.h"
#include "core/data/module1.h"

#include <QDateTime>
#include <QRegularExpression>

namespace
{

// Longest nvarchar value without (max): concatenations past it are cut short silently.
constexpr int kNvarcharLimit = 4000;

// Unsafe: control characters below 0x20 (tab, CR and LF included), DEL, and a '$' directly
// followed by '('. In "a$(b)" only the '$' is unsafe; the '(' after it is not.
bool unsafeAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return true;
    // sqlcmd replaces $(name) anywhere in a script, inside literals too.
    return c == u'$' && i + 1 < text.size() && text.at(i + 1) == u'(';
}

// Single quotes are doubled, e.g. it's becomes N'it''s'.
QString quoted(const QString &text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("N'") + doubled + QLatin1Char('\'');
}

// A line of a multi-line literal that a batch tool could read as its own command.
bool commandLine(const QString &line)
{
    // Matched case-insensitively after leading whitespace, e.g. "  GO", ":r x" or "!!dir"; static,
    // so the pattern is compiled once.
    static const QRegularExpression command(
        QStringLiteral("^\\s*(go\\b|:|!!|exit\\b|quit\\b|bye\\b|reset\\b|ed\\b|vi\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return command.match(line).hasMatch();
}

// Comment text on one line, with nothing a batch tool would act on.
QString commentText(const QString &text)
{
    // Each unsafe character becomes a space, so a name holding a line break stays on its one
    // comment line and "$(" becomes " (".
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i)
        out += unsafeAt(text, i) ? QLatin1Char(' ') : text.at(i);
    return out;
}

QString templateLine(const TemplateComparison &c)
{
    return QStringLiteral("--   %1  %2").arg(c.id).arg(commentText(c.name));
}

} // namespace

int productMajorVersion(const QString &productVersion)
{
    bool ok = false;
    // Text before the first '.': "8.00.2039" gives 8 and "15.0.2000.5" gives 15. Empty or
    // non-numeric text gives 0, which importScript treats as a server without nvarchar(max).
    const int major = productVersion.section(QLatin1Char('.'), 0, 0).trimmed().toInt(&ok);
    return ok ? major : 0;
}

QString scriptLiteral(const QVariant &value, bool maxTypes)
{
    // NULL and non-text values are left to BackupSql::literal.
    if (!value.isValid() || value.isNull() || value.metaType().id() != QMetaType::QString)
        return BackupSql::literal(value);
    const QString text = value.toString();
    QStringList pieces;
    QString run;
    bool unsafe = false;
    // Safe characters gather into runs that are quoted; each unsafe one becomes NCHAR(code). E.g.
    // "a\nb" gives N'a'+NCHAR(10)+N'b'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!unsafeAt(text, i)) {
            run += text.at(i);
            continue;
        }
        unsafe = true;
        if (!run.isEmpty())
            pieces << quoted(run);
        run.clear();
        pieces << QStringLiteral("NCHAR(%1)").arg(text.at(i).unicode());
    }
    // Text with no unsafe character is one literal, whatever its length.
    if (!unsafe)
        return quoted(text);
    if (!run.isEmpty())
        pieces << quoted(run);
    // Up to 4000 characters the concatenation fits nvarchar(4000) and nothing is cut.
    if (text.size() <= kNvarcharLimit)
        return pieces.join(QLatin1Char('+'));
    if (maxTypes)
        return QStringLiteral("CAST(N'' AS nvarchar(max))+") + pieces.join(QLatin1Char('+'));
    // SQL Server 2000: a long text cannot be concatenated, so its line breaks stay in the
    // literal, as long as no line of it looks like a command of a batch tool.
    if (text.contains(QStringLiteral("$(")))
        return QString();
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // The first line is skipped because it continues the statement line on which N' opens, so it
    // cannot start a command.
    for (qsizetype k = 1; k < lines.size(); ++k)
        if (commandLine(lines.at(k)))
            return QString();
    return quoted(text);
}

QString importScript(const TemplatePackage &package, const ImportPlan &plan,
                     const ScriptTarget &target, QString *error)
{
    // nvarchar(max) from major version 9 on: "8.00.760" gives false, "9.00.1399" gives true. A
    // version that does not parse gives 0, so it gets the older form.
    const bool maxTypes = productMajorVersion(target.productVersion) >= 9;
    const ServerVersion scriptServer(productMajorVersion(target.productVersion), 0, 0);
    QStringList replaced, added, same, notCopied;
    // Groups the plan's templates for the header; every status other than the three named ones is
    // listed as not written.
    for (const TemplateComparison &c : plan.comparison.templates) {
        switch (c.status) {
        case CompareStatus::Overwrite:
            replaced << templateLine(c);
            break;
        case CompareStatus::New:
            added << templateLine(c);
            break;
        case CompareStatus::Same:
            same << templateLine(c);
            break;
        default:
            notCopied << templateLine(c);
            break;
        }
    }
    const PackageOrigin &o = package.origin;
    QStringList lines{
        QStringLiteral("-- vtcopy %1 生成的单据模版复制脚本，生成于 %2 UTC。")
            .arg(QStringLiteral(VTCOPY_VERSION),
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        QStringLiteral("-- 来源：服务器 %1，账套 %2（安装版本 %3，SQL Server %4），读取于 %5 UTC。")
            .arg(commentText(o.server), commentText(o.database), commentText(o.installationVersion),
                 commentText(o.productVersion),
                 o.exportedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        QStringLiteral("-- 目标：服务器 %1，账套 %2（SQL Server %3）。")
            .arg(commentText(target.server), commentText(target.database),
                 commentText(target.productVersion)),
        QStringLiteral("-- 脚本只在账套 %1 中执行；在别的数据库中它报错并停止，不作任何改动。")
            .arg(commentText(target.database)),
        QStringLiteral("-- 每条单据模版在一个事务中替换（显示模版：VoucherTemplates、VoucherItems；"
                       "打印模版：VoucherTemplates、VoucherItems_Prn、VoucherFiexdLabel）。"),
        QStringLiteral("-- 任何一句出错，该单据模版回滚，脚本停止，其后的单据模版不执行。"),
        QStringLiteral("--"),
        QStringLiteral("-- 覆盖 %1 条：").arg(replaced.size())};
    lines << replaced << QStringLiteral("-- 新增 %1 条：").arg(added.size()) << added;
    if (!same.isEmpty())
        lines << QStringLiteral("-- 与目标相同、不写入 %1 条：").arg(same.size()) << same;
    if (!notCopied.isEmpty())
        lines << QStringLiteral("-- 不是显示或打印模版、不写入 %1 条：").arg(notCopied.size())
              << notCopied;

    // Shown by RAISERROR when the script runs in another database.
    QString message = QStringLiteral("本脚本须在账套 %1 中执行，当前数据库不是它，未作任何改动。")
                          .arg(target.database);
    // RAISERROR reads % as the start of a format.
    message.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // With XACT_ABORT ON a runtime error ends the batch and rolls back the open transaction. If
    // USE did not leave the target current, RETURN stops before any write.
    lines << QString() << QStringLiteral("SET NOCOUNT ON") << QStringLiteral("SET XACT_ABORT ON")
          << QStringLiteral("USE %1").arg(sqlDatabaseName(target.database))
          << QStringLiteral("IF DB_NAME() <> %1 BEGIN RAISERROR(%2, 16, 1) RETURN END")
                 .arg(scriptLiteral(target.database, maxTypes), scriptLiteral(message, maxTypes));

    QString failure;
    // Records only the first value that has no safe literal. Generation goes on, and the failure
    // is checked after each template's COMMIT line.
    auto literalOf = [&](const QVariant &v) {
        const QString text = scriptLiteral(v, maxTypes);
        if (text.isEmpty() && failure.isEmpty())
            failure =
                QStringLiteral("有一个值（%1…）在 SQL Server %2 上无法写成安全的脚本：它有一行"
                               "会被 sqlcmd 等工具当作命令。")
                    .arg(commentText(v.toString().left(40)), target.productVersion);
        return text;
    };
    // In plan order, the same order as the header lists.
    for (const TemplateComparison &c : plan.comparison.templates) {
        if (c.status != CompareStatus::Overwrite && c.status != CompareStatus::New)
            continue;
        const PackagedTemplate *t = package.find(c.id);
        const QStringList tables = tablesForMode(templateMode(c.mode));
        // A template missing from the package, or a mode with no tables, is skipped; it is still
        // listed in the header.
        if (!t || tables.isEmpty())
            continue;
        // Only the tables of the template's mode are written.
        const TemplateImage image = packageImage(*t, tables);
        lines << QString()
              << QStringLiteral("-- 单据模版 %1 %2：%3 %4")
                     .arg(QString::number(c.id), commentText(c.name), compareStatusText(c.status),
                          tables.join(QStringLiteral("、")))
              << QStringLiteral("BEGIN TRANSACTION");
        for (const QString &w :
             BackupSql::restoreWrites(c.id, target.database, image, scriptServer, literalOf))
            lines << w << QStringLiteral("IF @@ERROR <> 0 BEGIN ROLLBACK TRANSACTION RETURN END");
        lines << QStringLiteral("COMMIT TRANSACTION");
        // A single unwritable value discards the whole script; the error names its template.
        if (!failure.isEmpty()) {
            *error = QStringLiteral("单据模版 %1：%2").arg(c.id).arg(failure);
            return QString();
        }
    }
    // GO ends the script's single batch.
    lines << QString() << QStringLiteral("GO") << QString();
    return lines.join(QLatin1Char('\n'));
}
