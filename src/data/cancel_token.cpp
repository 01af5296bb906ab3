/*
 * Flags cancellation and, under the mutex, stops the statement of whichever connection is
 * attached.
 */
#include "cancel_token.h"

#include "connection.h"

void CancelToken::cancel()
{
    m_cancelled.storeRelease(1);
    const QMutexLocker lock(&m_mutex);
    if (m_connection)
        m_connection->cancel();
}

void CancelToken::attach(Connection *connection)
{
    const QMutexLocker lock(&m_mutex);
    m_connection = connection;
}
