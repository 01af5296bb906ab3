#pragma once

#include "core/copy/copy_types.h"

#include <QJsonObject>
#include <QString>

// A run's outcome in --json, as copy and undo print it: target, run, status, copied, total,
// error, history_error, and failed for a failed run.
QJsonObject runJson(const QString &target, const CopyOutcome &outcome);

// Asks on the terminal (the prompt on stderr); anything but yes is no.
bool askYes(const QString &prompt);
