#pragma once

#include "cli/command.h"
#include "cli/selection.h"

// copy: the selected templates from the source into one or more targets, each target a run
// of its own; a failure in one target stops that target only.
class CopyCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("copy"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_sourceOption{QStringLiteral("source"),
                                            QStringLiteral("标准账套（复制来源的数据库名）。"),
                                            QStringLiteral("DB")};
    const QCommandLineOption m_targetOption{QStringLiteral("target"),
                                            QStringLiteral("目标账套（数据库名，可重复）。"),
                                            QStringLiteral("DB")};
    const QCommandLineOption m_dryRunOption{
        QStringLiteral("dry-run"),
        QStringLiteral("只比较，给出每个目标账套中各单据模版会被怎样处理，不写入任何内容。")};
    const QCommandLineOption m_yesOption{QStringLiteral("yes"),
                                         QStringLiteral("不再询问确认（无人值守时使用）。")};
    const QCommandLineOption m_sourceServerOption{
        QStringLiteral("source-server"),
        QStringLiteral("标准账套所在的服务器（默认与 --server 相同）。另一台服务器的 sa 密码取自"
                       "环境变量 VTCOPY_SOURCE_SA_PASSWORD，或 --password-stdin 的第二行，"
                       "或在终端上输入。"),
        QStringLiteral("NAME")};
    const QCommandLineOption m_scriptOption{
        QStringLiteral("script"),
        QStringLiteral("不写入目标账套，而把复制要做的写成 T-SQL 脚本文件，供审阅后执行。"),
        QStringLiteral("FILE")};
    SelectionOptions m_selection;

    // The copy between servers, and the copy as a script: the selection read into a package
    // in memory, then imported into the one target.
    int copyThroughPackage(const QCommandLineParser &parser, const Output &output,
                           const QString &source, const QString &target, const QString &password,
                           int lockSeconds);
};
