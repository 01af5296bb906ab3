#pragma once

#include "core/compare/template_compare.h"

#include <QJsonArray>
#include <QString>

// The status word of a compared template: missing_in_source, skipped, new, identical,
// differs.
QString compareStatusName(CompareStatus status);
// Per template: id, name, status and the tables that differ.
QJsonArray compareJson(const CompareResult &result);
// One line a template, tab-separated: id, status (as the window says it), name, the tables
// that differ.
QString compareLines(const CompareResult &result);
