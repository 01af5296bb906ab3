#pragma once

#include <QString>

// The nine texts that replace one template in the target account set by the source's copy.
struct CopyStatements {
    QString DeleteItems;
    QString DeleteTemplates;
    QString DeleteItemsPrn;
    QString DeleteFiexdLabel;
    QString InsertTemplates;
    QString InsertItems;
    QString InsertItemsPrn;
    QString InsertFiexdLabel;
    QString ModeQuery;
};

// Pure: touches no database and cannot fail.
CopyStatements BuildCopyStatements(qint32 id, const QString &source, const QString &target);
// The same texts with `key` (a number, or a variable such as @id) in place of the id.
CopyStatements BuildCopyStatements(const QString &key, const QString &source,
                                   const QString &target);

// A database name as it goes into a three-part name: unchanged when it is a regular
// identifier, otherwise in brackets with ']' doubled.
QString sqlDatabaseName(const QString &name);

// The four template tables, in the order of their deletes' counterparts: header first.
QStringList templateTables();
// The columns the copy statements write for a table, in the select lists' order (no AutoID).
QStringList copyColumns(const QString &table);
// The tables a mode replaces (0: VoucherTemplates, VoucherItems; 1: VoucherTemplates,
// VoucherItems_Prn, VoucherFiexdLabel); none for any other mode.
QStringList tablesForMode(int mode);
// The statements a template of this mode is copied with, in the order they are sent: the
// deletes (items before the header), then the header's insert before its items'. None for a
// mode other than 0 or 1.
QStringList statementsForMode(const CopyStatements &statements, int mode);
