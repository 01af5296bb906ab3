#pragma once

#include "core/data/catalogue_model.h"
#include "core/data/connection.h"

#include <QObject>

// The main window's data source: a connection target and a statement; refresh() reopens the
// catalogue from both. The connection stays open between refreshes.
class DataControl : public QObject
{
    Q_OBJECT
  public:
    explicit DataControl(QObject *parent = nullptr);

    void setConnection(const LoginTarget &target);
    void setRecordSource(const QString &statement) { m_recordSource = statement; }
    QString recordSource() const { return m_recordSource; }

    // On failure the catalogue keeps its rows and lastError() holds the server's message.
    bool refresh();
    QString lastError() const { return m_lastError; }
    // A refresh that waits longer than this on another session's lock fails with
    // lockedByOthersText() (from the next connection on).
    void setLockTimeout(int seconds) { m_lockTimeoutSeconds = seconds; }
    // Any thread: interrupts the refresh under way, which then fails.
    void cancel() { m_connection.cancel(); }

    CatalogueModel *recordset() { return &m_model; }

  private:
    LoginTarget m_target;
    bool m_hasTarget = false;
    QString m_recordSource;
    Connection m_connection;
    CatalogueModel m_model;
    QString m_lastError;
    int m_lockTimeoutSeconds = 30;
};
