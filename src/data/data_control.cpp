/*
 * Holds a login target and a record source; refresh() runs the source on a connection opened on
 * demand and loads the first result set into the model.
 */
#include "data_control.h"

DataControl::DataControl(QObject *parent) : QObject(parent) {}

void DataControl::setConnection(const LoginTarget &target)
{
    m_target = target;
    m_hasTarget = true;
    // Closing the connection makes the next refresh open one to the new target.
    m_connection.close();
}

QString DataControl::connectionString() const
{
    return m_hasTarget ? m_target.adoConnectionString() : QString();
}

bool DataControl::refresh()
{
    m_lastError.clear();
    if (!m_hasTarget) {
        m_lastError = QStringLiteral("No connection has been set.");
        return false;
    }
    if (!m_connection.isOpen() && !m_connection.open(m_target)) {
        m_lastError = m_connection.lastError();
        return false;
    }
    const BatchResult result = m_connection.execute(m_recordSource);
    // A batch that returns no result sets fails too, and the model then keeps its previous rows.
    if (!result.ok() || result.resultSets.isEmpty()) {
        m_lastError =
            result.ok() ? QStringLiteral("The statement returned no rows to show.") : result.error;
        // A lost connection is opened anew by the next refresh.
        m_connection.close();
        return false;
    }
    m_model.setRecordSet(result.resultSets.first());
    return true;
}
