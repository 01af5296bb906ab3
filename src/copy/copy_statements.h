#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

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

// The columns each insert-select copies, in its order: the one definition of what a copy
// carries (VoucherFiexdLabel's AutoID is not copied, the target numbers its own rows).
QStringList templateColumnList();
QStringList itemColumnList();       // VoucherItems
QStringList itemPrnColumnList();    // VoucherItems_Prn: the last three in another order
QStringList fixedLabelColumnList(); // VoucherFiexdLabel

// A template's mode as the copy reads it: 0 display, 1 print, -1 anything else (NULL
// included), compared as numbers.
int templateMode(const QVariant &value);

// A database name as it goes into a three-part name: unchanged when it is a regular
// identifier, otherwise in brackets with ']' doubled.
QString sqlDatabaseName(const QString &name);
