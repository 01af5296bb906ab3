#pragma once

#include "core/backup/batch_runner.h"
#include "core/copy/copy_types.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class CancelToken;

// One target of a copy: an account set, and the templates that need no writing there (a
// compare found them identical); those are counted as copied and not sent.
struct CopyTarget {
    QString database;
    QSet<qint32> unchangedIds;
};

struct CopyRequest {
    QString server;
    QString password;
    QString source;
    QList<CopyTarget> targets; // one run each, in this order
    QList<CopyItem> items;     // the selection, in order; an id listed twice is written once
    QString origin = kOriginGui;
    int lockTimeoutSeconds =
        kDefaultLockTimeoutSeconds; // SET LOCK_TIMEOUT on each target connection
    CancelToken *cancel = nullptr;  // checked between batches; interrupts the statement under way
    QString storeDirectory;         // empty: BackupStore::defaultDirectory()
};

// Copies the selection into each target with backups: a run record per target in the backup
// store, each replaced template's rows kept before its replacement commits, several templates
// per round trip, each template in a transaction of its own that first checks that the target
// still holds what was backed up.
//
// The caller checks the installation's version (checkVersion) once before. Runs in the thread
// that calls run(): every connection (server and backup store) is opened there. Touches no
// widget; progress is a plain callback, safe to forward through a queued signal.
class CopyEngine
{
  public:
    explicit CopyEngine(CopyRequest request);
    ~CopyEngine();

    std::function<void(const CopyProgress &)> progress;
    // Replaces the request's cancel token (for a caller that makes its own).
    void setCancelToken(CancelToken *token) { m_request.cancel = token; }

    // One outcome per target, in order (CopyOutcome::target and runId set). A target equal to
    // the source is Refused; a store that cannot be opened or written refuses every target
    // before anything is written; a failure stops its own target only; cancel stops the
    // target under way at the end of its batch and the targets after it (Cancelled, copied 0).
    QList<CopyOutcome> run();

    // Templates per round trip.
    static constexpr int kBatchSize = BatchRunner::kBatchSize;

  private:
    CopyRequest m_request;
};
