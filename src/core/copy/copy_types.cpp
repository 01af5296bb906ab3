/*
 * Maps a template's stored mode to 0, 1 or -1, and a run's status to its word; neither function
 * keeps state.
 */
#include "core/copy/copy_types.h"

// 0 display, 1 print, -1 anything else (NULL included), compared as numbers.
int templateMode(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return -1;
    bool ok = false;
    // Going through text lets a value such as " 1.0 " count as mode 1 just as the integer 1 does.
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok)
        return -1;
    if (number == 0)
        return 0;
    if (number == 1)
        return 1;
    return -1;
}

QString runStatusName(CopyOutcome::Status status)
{
    switch (status) {
    case CopyOutcome::Done:
        return QStringLiteral("done");
    case CopyOutcome::Failed:
        return QStringLiteral("failed");
    case CopyOutcome::Refused:
        return QStringLiteral("refused");
    case CopyOutcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}
