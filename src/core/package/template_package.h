#pragma once

#include "core/copy/copy_types.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// One table of a packaged template: its rows as the server sent them, columns in the copy
// statements' order (copyColumns), NULL kept apart from empty text.
struct PackageTable {
    QString table;
    QList<QVariantList> rows;
};

// A template as a package carries it: its rows in all four tables (templateTables() order),
// whatever its mode; the import writes only the tables its mode replaces.
struct PackagedTemplate {
    qint32 id = 0;
    QList<PackageTable> tables;

    QString name() const;  // VT_Name of its VoucherTemplates row
    QVariant mode() const; // VT_TemplateMode of its VoucherTemplates row (invalid when none)
    const PackageTable *table(const QString &name) const;
    // SHA-256 over a canonical serialization of the id and every table's columns and cells
    // (type, NULL and bytes): equal exactly when the template's contents are.
    QByteArray digest() const;
};

// Where a package's templates came from.
struct PackageOrigin {
    QString server;              // as the user typed it
    QString database;            // the account set
    QString installationVersion; // the installation's version (UA_Version.iver)
    QString productVersion;      // the server's SERVERPROPERTY('ProductVersion')
    QDateTime exportedAt;        // UTC
    QString toolVersion;
};

struct TemplatePackage {
    PackageOrigin origin;
    QList<PackagedTemplate> templates; // in the order they were chosen

    QList<CopyItem> items() const;
    const PackagedTemplate *find(qint32 id) const;
};

// The package file (.vtpl): an SQLite database. PRAGMA application_id marks it as a package,
// PRAGMA user_version holds the format; each template's digest is kept with it, and a digest
// over the origin and the list of templates guards the rest.
namespace PackageFile
{

constexpr int kFormatVersion = 1;
// "VTPL" as a big-endian number.
constexpr qint32 kApplicationId = 0x5654504C;
inline const QString kSuffix = QStringLiteral("vtpl");

// Written whole or not at all: built in a temporary file, then put in place with QSaveFile.
// False with *error (a Chinese sentence) when it could not be written; nothing is left at
// `path` then, and a file that was there stays as it was.
bool write(const TemplatePackage &package, const QString &path, QString *error);

// Reads and checks a package: a file that is not a package, is damaged or edited (a digest
// does not match), or has a newer format is refused with *error saying which. Never creates
// or changes the file.
std::optional<TemplatePackage> read(const QString &path, QString *error);

} // namespace PackageFile
