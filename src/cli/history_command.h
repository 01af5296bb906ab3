#pragma once

#include "cli/command.h"

// history: the runs in the backup store, newest first.
class HistoryCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &parser) override;
    int run(const QCommandLineParser &parser, const Output &output) override;

  private:
    const QCommandLineOption m_limitOption{QStringLiteral("limit"),
                                           QStringLiteral("只列出最近的 N 次（默认全部）。"),
                                           QStringLiteral("N")};
};
