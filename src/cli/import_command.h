#pragma once

#include "cli/command.h"

// import: a package file's templates into an account set, as the copy writes them; or, with
// --script, the T-SQL script that would do it.
class ImportCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("import"); }
    QString description() const override;

  protected:
    QString positionalName() const override { return QStringLiteral("FILE"); }
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_targetOption{
        QStringLiteral("target"), QStringLiteral("目标账套（数据库名）。"), QStringLiteral("DB")};
    const QCommandLineOption m_idOption{
        QStringLiteral("id"), QStringLiteral("只导入这个单据模版（可重复；默认包中的全部）。"),
        QStringLiteral("ID")};
    const QCommandLineOption m_dryRunOption{
        QStringLiteral("dry-run"),
        QStringLiteral("只比较，给出各单据模版会被怎样处理，不写入任何内容。")};
    const QCommandLineOption m_yesOption{QStringLiteral("yes"),
                                         QStringLiteral("不再询问确认（无人值守时使用）。")};
    const QCommandLineOption m_scriptOption{
        QStringLiteral("script"),
        QStringLiteral("不写入服务器，而把导入要做的写成 T-SQL 脚本文件，供审阅后执行。"),
        QStringLiteral("FILE")};
};
