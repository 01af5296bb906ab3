#pragma once

#include "copy_engine.h"
#include "copy_run.h"

class QWidget;

// Runs the copy with a progress window that appears once the run has taken about half a
// second, keeps the windows painted, and can stop the run between two templates.
CopyOutcome runWithProgress(QWidget *parent, CopyRun &run);

// The same for the copy with backups: the dialog's cancel stops the run at the end of the
// batch under way.
QList<CopyOutcome> runWithProgress(QWidget *parent, CopyEngine &engine);
