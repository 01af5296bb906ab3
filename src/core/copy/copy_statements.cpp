/*
 * Builds the SQL that copies one voucher template from a source account set into a target: each
 * table's rows for the key are deleted in the target and reinserted by an insert-select from the
 * source, naming both databases in three-part names. Database names are written bare only when
 * they parse as regular identifiers, and bracket-quoted otherwise. Each insert and its select take
 * their columns from one shared list, so values map by position. statementsForMode picks the
 * deletes and inserts that a template's mode needs, and CopyRun wraps them in one transaction.
 */
#include "core/copy/copy_statements.h"

#include <QSet>

namespace
{

// Column lists of the four template tables, in the order both sides of an insert-select use.
const QString kTemplateColumns = QStringLiteral(
    "VT_ID,VT_Name,VT_CardNumber,VT_TemplateMode,VT_Width,VT_Height,VT_BodyTop,VT_BodyLeft,"
    "VT_BodyWidth,VT_BodyHeight,VT_SelfDef1,VT_SelfDef2,VT_SelfDef3,VT_Memo,VT_Lock,"
    "VT_TitleName,VT_TitleTop,VT_TitleLeft,VT_TitleFontState,VT_PageHeader,VT_BodyFixedCols,"
    "VT_BodyMaxRows,VT_GridStyle,VT_WorkAreaColor,VT_FiexdColor,VT_TotalColor,VT_ControlStyle,"
    "VT_GridStyleHead,VT_GridStyleBody,VT_GridStyleTotal,VT_GridPrnRows,VT_GridPrnRowHeight,"
    "VT_Header,VT_Foot,VT_footHeaderFont,VT_PrintTemplID,VT_AutoCalc,VT_PageSubTotal,"
    "VT_PageTotal,VT_PrintGrid,nAutoCalcWidth,nPrintSeril,nPrintGridLine,varPrintSetting");

// The 49 item columns that VoucherItems and VoucherItems_Prn share in the same places.
const QStringList &itemColumns()
{
    // Built on first call, so the namespace-scope lists below can use it.
    static const QStringList columns =
        QStringLiteral(
            "VT_ID,CardNum,CardItemNum,CardItemName,CanNotSelect,ShowIt,LinkIt,LinkTbl,LinkField,"
            "TableName,FieldName,FieldType,ReferType,ReferTable,CardSection,CardFormula1,"
            "CardFormula2,CanModify,MaxLength,MaxShowLen,NumPoint,IsNull,CanDelete,UserCheck,"
            "UserPrompt,FormatChar,IsMain,NeedSum,CalcField,AliasNum,isSelfDef,COX,COY,Width,"
            "Height,TabIndex,DefaultValue,IsFixedLenght,FormatData,FontState,PrintCaption,"
            "PrintUpcase,PrintInterval,DataSource,EnterType,DataRule,ValidityCheck,"
            "ReserveSegTitlePos,BuildArchives")
            .split(QLatin1Char(','));
    return columns;
}

// The two item tables end in different orders.
const QString kItemColumns =
    (itemColumns() + QStringList{"ReferReturnField", "cmemo", "nBorder"}).join(QLatin1Char(','));
// 52 names in all, the 49 shared ones plus three; because the insert and the select lists both
// come from this one list, a column moved here moves in both.
const QStringList kPrnColumnList =
    itemColumns() + QStringList{"nBorder", "ReferReturnField", "cmemo"};
// The insert list and the select list of VoucherItems_Prn name the same columns in the same order
// and differ only in separator spacing.
const QString kPrnInsertColumns = kPrnColumnList.join(QStringLiteral(", "));
const QString kPrnSelectColumns = kPrnColumnList.join(QLatin1Char(','));

const QString kLabelColumns = QStringLiteral("VT_ID,X,Y,Width,Height,FontState,Text,nBorder,"
                                             "nActionText,nActionSource,nRow,sCol,PrintInterval,"
                                             "ReserveSegTitlePos,PrintUpcase");

// Words the server's parser reserves: as bare names they would not name a database.
const QSet<QString> &reservedWords()
{
    // Built once from the space-separated list; lookups compare the upper-cased name, so case does
    // not matter.
    static const QSet<QString> words = [] {
        const QStringList list =
            QStringLiteral(
                "ADD ALL ALTER AND ANY AS ASC AUTHORIZATION BACKUP BEGIN BETWEEN BREAK BROWSE BULK "
                "BY CASCADE CASE CHECK CHECKPOINT CLOSE CLUSTERED COALESCE COLLATE COLUMN COMMIT "
                "COMPUTE CONSTRAINT CONTAINS CONTAINSTABLE CONTINUE CONVERT CREATE CROSS CURRENT "
                "CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATABASE DBCC "
                "DEALLOCATE DECLARE DEFAULT DELETE DENY DESC DISK DISTINCT DISTRIBUTED DOUBLE DROP "
                "DUMP ELSE END ERRLVL ESCAPE EXCEPT EXEC EXECUTE EXISTS EXIT EXTERNAL FETCH FILE "
                "FILLFACTOR FOR FOREIGN FREETEXT FREETEXTTABLE FROM FULL FUNCTION GOTO GRANT GROUP "
                "HAVING HOLDLOCK IDENTITY IDENTITY_INSERT IDENTITYCOL IF IN INDEX INNER INSERT "
                "INTERSECT INTO IS JOIN KEY KILL LEFT LIKE LINENO LOAD MERGE NATIONAL NOCHECK "
                "NONCLUSTERED NOT NULL NULLIF OF OFF OFFSETS ON OPEN OPENDATASOURCE OPENQUERY "
                "OPENROWSET OPENXML OPTION OR ORDER OUTER OVER PERCENT PIVOT PLAN PRECISION "
                "PRIMARY "
                "PRINT PROC PROCEDURE PUBLIC RAISERROR READ READTEXT RECONFIGURE REFERENCES "
                "REPLICATION RESTORE RESTRICT RETURN REVERT REVOKE RIGHT ROLLBACK ROWCOUNT "
                "ROWGUIDCOL RULE SAVE SCHEMA SECURITYAUDIT SELECT SEMANTICKEYPHRASETABLE "
                "SEMANTICSIMILARITYDETAILSTABLE SEMANTICSIMILARITYTABLE SESSION_USER SET SETUSER "
                "SHUTDOWN SOME STATISTICS SYSTEM_USER TABLE TABLESAMPLE TEXTSIZE THEN TO TOP TRAN "
                "TRANSACTION TRIGGER TRUNCATE TRY_CONVERT TSEQUAL UNION UNIQUE UNPIVOT UPDATE "
                "UPDATETEXT USE USER VALUES VARYING VIEW WAITFOR WHEN WHERE WHILE WITH WRITETEXT")
                .split(QLatin1Char(' '));
        return QSet<QString>(list.begin(), list.end());
    }();
    return words;
}

bool isRegularIdentifier(const QString &name)
{
    // An empty name or a reserved word in any case is not regular: order would be written as
    // [order].
    if (name.isEmpty() || reservedWords().contains(name.toUpper()))
        return false;
    // A leading '@' would make the parser read a variable.
    const QChar first = name.front();
    // A first character other than a letter, underscore or # sends the name to quoting, for
    // example 9db becomes [9db].
    if (!(first.isLetter() || first == u'_' || first == u'#'))
        return false;
    // Later characters may also be digits, @ and $; anything else, a space or a hyphen for one,
    // makes the name quoted.
    for (const QChar c : name) {
        // Surrogates (supplementary characters) are never part of a regular identifier.
        if (!(c.isLetter() || c.isDigit() || c == u'_' || c == u'@' || c == u'#' || c == u'$'))
            return false;
    }
    return true;
}

} // namespace

QString sqlDatabaseName(const QString &name)
{
    if (isRegularIdentifier(name))
        return name;
    // Each closing bracket is doubled so it cannot end the quoted name early: a]b becomes [a]]b].
    QString quoted = name;
    quoted.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + quoted + QLatin1Char(']');
}

CopyStatements BuildCopyStatements(qint32 id, const QString &source, const QString &target)
{
    // The numeric overload passes the id's decimal text as the key.
    return BuildCopyStatements(QString::number(id), source, target);
}

CopyStatements BuildCopyStatements(const QString &key, const QString &source, const QString &target)
{
    // Only the database names are quoted; the key goes into every WHERE clause as written, so it
    // must be text the server reads as a VT_ID value.
    const QString from = sqlDatabaseName(source);
    const QString to = sqlDatabaseName(target);

    CopyStatements s;
    // Every delete works on the target; every insert reads the same key's rows from the source
    // through matching column lists.
    s.DeleteItems = "delete from " + to + ".dbo.VoucherItems Where VT_ID = " + key;
    s.DeleteTemplates = "delete from " + to + ".dbo.VoucherTemplates Where VT_ID = " + key;
    s.DeleteItemsPrn = "delete from " + to + ".dbo.VoucherItems_Prn Where VT_ID = " + key;
    s.DeleteFiexdLabel = "delete from " + to + ".dbo.VoucherFiexdLabel Where VT_ID = " + key;
    s.InsertTemplates = "insert " + to + ".dbo.VoucherTemplates(" + kTemplateColumns + ")" +
                        " select " + kTemplateColumns + " from " + from +
                        ".dbo.VoucherTemplates as A where A.VT_ID= " + key;
    s.InsertItems = "insert " + to + ".dbo.VoucherItems" + "(" + kItemColumns + ")" + " select " +
                    kItemColumns + " from " + from + ".dbo.VoucherItems as B where B.VT_ID= " + key;
    s.InsertItemsPrn = "Insert " + to + ".dbo.VoucherItems_Prn(" + kPrnInsertColumns + ")" +
                       " select " + kPrnSelectColumns + " from " + from +
                       ".dbo.VoucherItems_Prn as b where b.vt_id= " + key;
    s.InsertFiexdLabel = "insert " + to + ".dbo.VoucherFiexdLabel(" + kLabelColumns + ")" +
                         " select " + kLabelColumns + " from " + from +
                         ".dbo.VoucherFiexdLabel where vt_id= " + key;
    // The mode query reads the source, not the target: the mode of the template being copied
    // decides which tables statementsForMode touches.
    s.ModeQuery =
        "select VT_TemplateMode from " + from + ".dbo.VoucherTemplates as A where A.VT_ID= " + key;
    return s;
}

QStringList templateTables()
{
    return {QStringLiteral("VoucherTemplates"), QStringLiteral("VoucherItems"),
            QStringLiteral("VoucherItems_Prn"), QStringLiteral("VoucherFiexdLabel")};
}

QStringList copyColumns(const QString &table)
{
    // Gives the same column list the statements use; a table name not among the four gives an
    // empty list.
    if (table == QLatin1String("VoucherTemplates"))
        return kTemplateColumns.split(QLatin1Char(','));
    if (table == QLatin1String("VoucherItems"))
        return kItemColumns.split(QLatin1Char(','));
    if (table == QLatin1String("VoucherItems_Prn"))
        return kPrnColumnList;
    if (table == QLatin1String("VoucherFiexdLabel"))
        return kLabelColumns.split(QLatin1Char(','));
    return {};
}

QStringList tablesForMode(int mode)
{
    // Keep in step with statementsForMode: 0 (display) touches the main table and VoucherItems, 1
    // (print) the main table, VoucherItems_Prn and VoucherFiexdLabel.
    switch (mode) {
    case 0:
        return {QStringLiteral("VoucherTemplates"), QStringLiteral("VoucherItems")};
    case 1:
        return {QStringLiteral("VoucherTemplates"), QStringLiteral("VoucherItems_Prn"),
                QStringLiteral("VoucherFiexdLabel")};
    default:
        return {};
    }
}

QStringList statementsForMode(const CopyStatements &s, int mode)
{
    // Child rows are deleted before the VoucherTemplates row and inserted after it. Any mode other
    // than 0 or 1 gives no statements, and CopyRun then counts the entry as copied without sending
    // a batch.
    switch (mode) {
    case 0:
        return {s.DeleteItems, s.DeleteTemplates, s.InsertTemplates, s.InsertItems};
    case 1:
        return {s.DeleteItemsPrn,  s.DeleteFiexdLabel, s.DeleteTemplates,
                s.InsertTemplates, s.InsertItemsPrn,   s.InsertFiexdLabel};
    default:
        return {};
    }
}
