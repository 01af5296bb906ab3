#pragma once

#include "core/backup/backup_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// A backup store that fails from outside the run, as a full disk or a broken file would.
namespace StoreFaults
{

// Runs one statement on the store's file through a connection of its own; the error, or
// empty.
inline QString exec(const QString &directory, const QString &sql)
{
    const QString name = QStringLiteral("store-faults");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(directory + QLatin1Char('/') + BackupStore::fileName());
        if (!db.open())
            error = db.lastError().text();
        else if (QSqlQuery q(db); !q.exec(sql))
            error = q.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// From now on every "written" mark fails with `reason` (the store must exist).
inline QString refuseWrittenMarks(const QString &directory, const QString &reason)
{
    return exec(directory, QStringLiteral("CREATE TRIGGER refuse_written BEFORE UPDATE OF state "
                                          "ON entries WHEN NEW.state = 'written' BEGIN SELECT "
                                          "RAISE(ABORT, '%1'); END")
                               .arg(reason));
}

inline QString acceptWrittenMarks(const QString &directory)
{
    return exec(directory, QStringLiteral("DROP TRIGGER IF EXISTS refuse_written"));
}

} // namespace StoreFaults
