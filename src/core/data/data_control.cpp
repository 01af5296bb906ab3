/*
 * Keeps one connection to the set target and refills the catalogue model from the record source on
 * each refresh(). setConnection() closes the old connection, so the next refresh opens one to the
 * new target. Any failure leaves the model as it was, with the reason in lastError().
 */
#include "core/data/data_control.h"

DataControl::DataControl(QObject *parent) : QObject(parent) {}

void DataControl::setConnection(const LoginTarget &target)
{
    m_target = target;
    m_hasTarget = true;
    m_connection.close();
}

bool DataControl::refresh()
{
    m_lastError.clear();
    if (!m_hasTarget) {
        m_lastError = QStringLiteral("No connection has been set.");
        return false;
    }
    if (!m_connection.isOpen()) {
        if (!m_connection.open(m_target)) {
            m_lastError = m_connection.lastError();
            return false;
        }
        // Session settings go only onto a freshly opened connection, so a changed lock timeout
        // first applies after the next reopen.
        m_connection.setSessionSettings(lockTimeoutSetting(m_lockTimeoutSeconds));
    }
    m_connection.clearCancel();
    const BatchResult result = m_connection.execute(m_recordSource);
    if (!result.ok() || result.resultSets.isEmpty()) {
        m_lastError = result.ok() ? QStringLiteral("The statement returned no rows to show.")
                                  : batchFailureText(result);
        // The driver does not say whether the connection survived: the next refresh opens
        // a new one.
        m_connection.close();
        return false;
    }
    m_model.setRecordSet(result.resultSets.first());
    return true;
}
