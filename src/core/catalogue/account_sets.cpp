/*
 * Opens a connection to the master database with the typed server and password, lists account-set
 * names from the first column of the first result set, and sorts names case-insensitively while
 * keeping equal names in the order the server returned them.
 */
#include "core/catalogue/account_sets.h"

#include "core/data/connection.h"

#include <algorithm>

bool listAccountSets(const QString &server, const QString &password, QStringList *names,
                     QString *error)
{
    Connection connection;
    if (!connection.open(LoginTarget::master(server, password))) {
        if (error)
            *error = connection.lastError();
        return false;
    }
    const BatchResult result = connection.execute(kAccountSetListingSql);
    if (!result.ok() || result.resultSets.isEmpty()) {
        if (error)
            *error = result.error;
        return false;
    }
    // The list is cleared only after the query succeeded, so a failure leaves the caller's names
    // as they were; names must not be null, unlike error.
    names->clear();
    for (const QVector<QVariant> &row : result.resultSets.first().rows)
        names->append(row.value(0).toString());
    return true;
}

QStringList sortedAsListed(QStringList names)
{
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}
