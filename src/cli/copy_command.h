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
    SelectionOptions m_selection;
};
