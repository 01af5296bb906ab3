#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// What a run of the built vtcopy-cli gave: its exit code and both streams.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// The whole of it, for a failing assertion's message.
inline QString shown(const CliResult &r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.exitCode).arg(r.out, r.err);
}
