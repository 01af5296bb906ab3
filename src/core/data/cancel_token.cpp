#include "core/data/cancel_token.h"

#include "core/data/connection.h"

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
    // A cancel that came before the connection was there reaches it all the same.
    if (m_connection && isCancelled())
        m_connection->cancel();
}
