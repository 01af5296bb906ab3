/*
 * Declares the history subcommand. run checks the combination of options and calls one of list,
 * prune, check, recover or exportRun. The options split into jobs (--prune, --check, --recover,
 * --export) and helpers that are accepted only beside their job: --keep-days, --keep-runs and
 * --dry-run with --prune, --yes with --recover, and --out with --export. --limit is accepted only
 * when listing.
 */
#pragma once

#include "cli/command.h"

// history: the runs in the backup store, newest first, with the store's size and place; and
// the store's upkeep: --prune by a retention policy, --check, --recover.
class HistoryCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    int list(const QCommandLineParser &parser, const Output &output);
    int prune(const QCommandLineParser &parser, const Output &output);
    int check(const Output &output);
    int recover(const QCommandLineParser &parser, const Output &output);
    int exportRun(const QCommandLineParser &parser, const Output &output);

    const QCommandLineOption m_limitOption{QStringLiteral("limit"),
                                           QStringLiteral("只列出最近的 N 次（默认全部）。"),
                                           QStringLiteral("N")};
    const QCommandLineOption m_pruneOption{
        QStringLiteral("prune"),
        QStringLiteral("按保留规则删除旧的复制记录及其备份，并缩小备份库文件。")};
    // prune parses this into RetentionPolicy::keepDays, and the value must be a whole number from
    // 0 up.
    const QCommandLineOption m_keepDaysOption{
        QStringLiteral("keep-days"),
        QStringLiteral("与 --prune 一起：保留最近 N 天的全部记录（默认 90）。"),
        QStringLiteral("N")};
    // prune parses this into RetentionPolicy::keepRuns, with the same rule of a whole number from
    // 0 up.
    const QCommandLineOption m_keepRunsOption{
        QStringLiteral("keep-runs"),
        QStringLiteral("与 --prune 一起：至少保留最近的 N 次记录（默认 50）。"),
        QStringLiteral("N")};
    const QCommandLineOption m_dryRunOption{
        QStringLiteral("dry-run"), QStringLiteral("与 --prune 一起：只说明将删除什么，不删除。")};
    const QCommandLineOption m_checkOption{
        QStringLiteral("check"),
        QStringLiteral("检查备份库：SQLite 完整性检查，并逐一读出每份备份。")};
    const QCommandLineOption m_recoverOption{
        QStringLiteral("recover"),
        QStringLiteral("把损坏的备份库改名移到一旁，并把仍能读出的记录复制到新的备份库。")};
    const QCommandLineOption m_exportOption{
        QStringLiteral("export"),
        QStringLiteral("把第 RUN 次复制的备份（复制之前的单据模版）导出为模版包文件，与 --out "
                       "一起使用。"),
        QStringLiteral("RUN")};
    // Required exactly when --export is set, and refused otherwise.
    const QCommandLineOption m_outOption{QStringLiteral("out"),
                                         QStringLiteral("与 --export 一起：模版包文件的路径。"),
                                         QStringLiteral("FILE")};
    // Skips the terminal question in recover. Without it, recover fails when stdin is not a
    // terminal.
    const QCommandLineOption m_yesOption{QStringLiteral("yes"),
                                         QStringLiteral("与 --recover 一起：不再询问。")};
};
