#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One entry of the selection list, in list order.
struct CopyItem {
    qint32 id = 0;
    QString name;
};

// A template's mode compared as a number: 0 display, 1 print, -1 anything else (NULL too).
int templateMode(const QVariant &value);

// Who asked for a run, as the backup store records it.
inline const QString kOriginGui = QStringLiteral("gui");
inline const QString kOriginCli = QStringLiteral("cli");

// How long a statement of a run waits for a lock that another session holds before its
// template fails (SET LOCK_TIMEOUT); negative: without limit.
constexpr int kDefaultLockTimeoutSeconds = 30;

// How a copy or an undo into one account set ended.
struct CopyOutcome {
    enum Status {
        Done,      // every entry handled
        Cancelled, // stopped by the cancel token; the template under way was rolled back
        Failed,    // stopped at failedItem; that template is in the target as it was
        Refused,   // nothing attempted (same source and target, a store that cannot be used)
    };
    Status status = Done;
    int total = 0;        // entries in the selection
    int copied = 0;       // entries finished before the run ended, modes other than 0/1 included
    int failedIndex = -1; // position of failedItem in the selection
    CopyItem failedItem;
    QString error; // the reason for Failed/Refused (failureReason() for a server error)
    // The target account set and the run's id in the backup store (0 when refused before a
    // run was recorded).
    QString target;
    qint64 runId = 0;
    // Undo only: templates changed since the run that were not confirmed, left as they are.
    QList<CopyItem> leftChanged;
    // Why the backup store could not record what the run did (a status mark that failed after
    // the templates were written); empty when it recorded everything.
    QString historyError;
};

// "done", "failed", "refused", "cancelled": the words the store and the command line use.
QString runStatusName(CopyOutcome::Status status);

// Where a run stands, reported before each batch and after each template.
struct CopyProgress {
    int targetIndex = 0; // 0-based
    int targetCount = 1;
    QString target;
    int done = 0; // templates of this target finished (written, or nothing to write)
    int count = 0;
    CopyItem item; // the template being handled (the next one; the last one when done == count)
};
