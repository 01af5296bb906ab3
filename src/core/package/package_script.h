#pragma once

#include "core/package/package_import.h"

#include <QString>
#include <QVariant>

// Where a script is meant to run.
struct ScriptTarget {
    QString server;         // as the user typed it, for the header
    QString database;       // the account set it writes
    QString productVersion; // of the target's server: the script uses only what that has
};

// The import (or the copy) as a T-SQL script that does what the run would do, to be read and
// run by an administrator: one batch, SET XACT_ABORT ON, a check that it runs in the target
// account set, then per template that the plan writes (新增 / 覆盖 of a display or print
// template) one transaction that replaces the tables of its mode with the package's values,
// written inline. Any error rolls its template back and ends the script; templates before it
// stay written. Single-row INSERTs and no TRY/CATCH, so it runs on SQL Server 2000 too.
// Every value is a literal that no line-oriented tool (sqlcmd, osql, tsql) can misread: texts
// as N'…' with quotes doubled, and line breaks, control characters and "$(" written as
// NCHAR(n) where the server version allows. Empty with *error when a value cannot be written
// safely for that version.
QString importScript(const TemplatePackage &package, const ImportPlan &plan,
                     const ScriptTarget &target, QString *error);

// A value as the script writes it (exposed for the tests). maxTypes: the server has
// nvarchar(max) (2005 and later). Empty when it cannot be written safely.
QString scriptLiteral(const QVariant &value, bool maxTypes);

// 8 for SQL Server 2000, 9 for 2005…; 0 when the text is not a version.
int productMajorVersion(const QString &productVersion);
