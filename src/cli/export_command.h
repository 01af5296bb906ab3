/*
 * Declares the export subcommand: its name, the --source and --out options it registers, and the
 * shared selection options that decide which templates of the source are read into the package.
 */
#pragma once

#include "cli/command.h"
#include "cli/selection.h"

// export: the selected templates of an account set into a package file (.vtpl).
class ExportCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("export"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_sourceOption{QStringLiteral("source"),
                                            QStringLiteral("导出来源的账套（数据库名）。"),
                                            QStringLiteral("DB")};
    // The path is used as given; run turns it into an absolute path only in its JSON report.
    const QCommandLineOption m_outOption{QStringLiteral("out"),
                                         QStringLiteral("写入的单据模版包文件（.vtpl）。"),
                                         QStringLiteral("FILE")};
    SelectionOptions m_selection;
};
