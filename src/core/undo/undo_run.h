#pragma once

#include "core/copy/copy_types.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class CancelToken;

struct UndoRequest {
    QString server; // must name the run's server
    QString password;
    qint64 runId = 0;
    QList<qint32> ids; // the templates to restore; empty: every template the run wrote
    // Templates changed since the run (see check()) are restored only when listed here.
    QSet<qint32> confirmedChanged;
    QString origin = kOriginGui;
    int lockTimeoutSeconds = kDefaultLockTimeoutSeconds;
    CancelToken *cancel = nullptr;
    QString storeDirectory; // empty: BackupStore::defaultDirectory()
};

// A template of the run as the target holds it now.
struct UndoCandidate {
    enum State {
        Restorable,       // holds what the run wrote
        Changed,          // changed since the run: restore only after a second confirmation
        NothingToRestore, // holds what it held before the run (never written)
    };
    CopyItem item;
    State state = Restorable;
};

struct UndoCheck {
    bool ok = false;
    QString error;
    QList<UndoCandidate> templates; // in the run's order

    QList<CopyItem> changed() const; // changed since the run
    int restorable() const;          // changed or still as the run wrote them
};

// Gives back what a run replaced: each chosen template restored from the store in one
// transaction of its own, a template that was absent deleted again. The undo is itself a run
// in the store (kind "undo") with its own backups, so it can be undone. Same threading rules
// as CopyEngine.
class UndoRun
{
  public:
    explicit UndoRun(UndoRequest request);
    ~UndoRun();

    std::function<void(const CopyProgress &)> progress;

    // Reads the target (one connection, writes nothing) and says per chosen template whether
    // it still holds what the run wrote.
    UndoCheck check();

    // The undo run. Changed templates not in confirmedChanged stay as they are and are listed
    // in leftChanged; templates never written are counted without writing.
    CopyOutcome run();

  private:
    UndoRequest m_request;
};

// Texts of the history window and of undo, under copyMessageTitle().
QString undoConfirmationText(int count);
QString undoChangedText(const QList<CopyItem> &changed);
QString undoCompletedText(const CopyOutcome &outcome);
// Every chosen template is as it was before the run.
QString undoNothingText();
