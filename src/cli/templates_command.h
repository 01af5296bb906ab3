#pragma once

#include "cli/command.h"
#include "cli/selection.h"

// templates: the source account set's catalogue, narrowed as the main window narrows it.
class TemplatesCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("templates"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_sourceOption{
        QStringLiteral("source"), QStringLiteral("标准账套（数据库名）。"), QStringLiteral("DB")};
    SelectionOptions m_filter;
};
