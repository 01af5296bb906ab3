/*
 * Declares the sketch command and its options. run requires --source, --id and --out. --target and
 * --overlay choose a two-sided picture, and --zoom is a percentage.
 */
#pragma once

#include "cli/command.h"

// sketch: a picture of one template's layout, or of the template in source and target with
// what the copy changes marked; writes the picture and nothing else.
class SketchCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("sketch"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_sourceOption{
        QStringLiteral("source"), QStringLiteral("标准账套（数据库名）。"), QStringLiteral("DB")};
    const QCommandLineOption m_idOption{
        QStringLiteral("id"), QStringLiteral("单据模版编号（VT_ID）。"), QStringLiteral("N")};
    const QCommandLineOption m_targetOption{
        QStringLiteral("target"),
        QStringLiteral("目标账套（数据库名）：画出两边并标出复制会改变的地方。"),
        QStringLiteral("DB")};
    const QCommandLineOption m_outOption{QStringLiteral("out"),
                                         QStringLiteral("输出文件，按扩展名为 PNG、SVG 或 PDF。"),
                                         QStringLiteral("FILE")};
    // A flag with no value; run refuses it when --target is absent or empty, and without it the
    // two sides are placed side by side.
    const QCommandLineOption m_overlayOption{
        QStringLiteral("overlay"),
        QStringLiteral("两边叠成一张图（默认左右并排）；须有 --target。")};
    // The fourth argument is the default, so parser.value returns "100" when --zoom is absent, and
    // that value still goes through run's 10 to 800 check.
    const QCommandLineOption m_zoomOption{QStringLiteral("zoom"),
                                          QStringLiteral("缩放百分比，10 至 800（默认 100）。"),
                                          QStringLiteral("PERCENT"), QStringLiteral("100")};
};
