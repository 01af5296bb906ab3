#pragma once

#include "core/package/template_package.h"

#include <QList>
#include <QString>

class CancelToken;
class Connection;

struct PackageRead {
    bool ok = false;
    QString error;
    TemplatePackage package;
};

// Reads the chosen templates' rows of the four tables from an account set, whole (long text
// too), with where they came from: one connection, forward-only reads, nothing written. A
// template that the account set does not hold fails the read. Used by the export and by the
// copy between servers, which keeps the package in memory.
PackageRead readPackage(const QString &server, const QString &password, const QString &database,
                        const QList<qint32> &ids, CancelToken *cancel = nullptr);

// The rows of the four tables of an account set for some templates (copyColumns order), one
// result per table in templateTables() order, long values whole.
QString packageRowsBatch(const QString &database, const QList<qint32> &ids);
int packageRowsResultCount();

// Reads the rows of `ids` from `database` through `connection` into templates of their own
// (absent ids: no rows), for the export and the import's compare.
bool readTemplateRows(Connection &connection, const QString &database, const QList<qint32> &ids,
                      QList<PackagedTemplate> *templates, QString *error);

// The server's product version (SERVERPROPERTY('ProductVersion')), one row.

// Templates per round trip.
constexpr int kPackageChunk = 50;
