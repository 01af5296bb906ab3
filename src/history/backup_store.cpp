/*
 * Reports that no template image existed, and names the store's SQLite file.
 */
#include "backup_store.h"

bool TemplateImage::existed() const
{
    return false;
}

QString BackupStore::fileName()
{
    return QStringLiteral("backups.sqlite");
}
