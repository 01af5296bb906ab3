#pragma once

#include "cli/command.h"
#include "cli/selection.h"

// compare: what a copy would do to each chosen template in the target; writes nothing.
class CompareCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("compare"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_sourceOption{
        QStringLiteral("source"), QStringLiteral("标准账套（数据库名）。"), QStringLiteral("DB")};
    const QCommandLineOption m_targetOption{
        QStringLiteral("target"), QStringLiteral("目标账套（数据库名）。"), QStringLiteral("DB")};
    SelectionOptions m_selection;
};
