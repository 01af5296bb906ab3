#pragma once

#include "core/copy/copy_types.h"

#include <QList>
#include <QString>

class QWidget;

// 工具 → 导出所选模版: the selection list's templates into a package file chosen in a file
// dialog, read in the worker behind a progress window. False when nothing was written.
bool exportTemplates(QWidget *parent, const QString &server, const QString &password,
                     const QString &source, const QList<CopyItem> &items);

// 工具 → 从文件导入模版: a package file into the target account set, as the window's copy
// goes: the file checked, the version gate, the compare with its counts in the confirmation,
// then the run (backups, one transaction per template, identical ones left unwritten, 取消)
// in the worker behind a window-modal progress window, and its report. The run is in the
// history and undo takes it back. False when nothing was run.
bool importTemplates(QWidget *parent, const QString &server, const QString &password,
                     const QString &target);
