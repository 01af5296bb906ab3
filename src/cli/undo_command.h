/*
 * Declares the undo command: RUN is its positional argument, --id limits the undo to the given
 * templates, --yes skips the confirmation, and --yes-changed also restores templates changed after
 * the run.
 */
#pragma once

#include "cli/command.h"

// undo: gives back what a run replaced, for all its templates or the chosen ones.
class UndoCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("undo"); }
    QString description() const override;

  protected:
    QString positionalName() const override { return QStringLiteral("RUN"); }
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    // Repeatable; run drops duplicates and refuses values that are not 32-bit integers.
    const QCommandLineOption m_idOption{
        QStringLiteral("id"), QStringLiteral("只恢复这个单据模版（可重复；默认该次复制的全部）。"),
        QStringLiteral("ID")};
    const QCommandLineOption m_yesOption{QStringLiteral("yes"),
                                         QStringLiteral("不再询问确认（无人值守时使用）。")};
    const QCommandLineOption m_yesChangedOption{
        QStringLiteral("yes-changed"),
        QStringLiteral("复制之后又被改动过的单据模版也恢复（这些改动将丢失）。")};
};
