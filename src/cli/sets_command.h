#pragma once

#include "cli/command.h"

// sets: the server's account sets, as the login window lists them.
class SetsCommand : public Command
{
  public:
    QString name() const override { return QStringLiteral("sets"); }
    QString description() const override;

  protected:
    void addOptions(QCommandLineParser &) override {}
    int run(const QCommandLineParser &parser, const Output &output) override;
};
