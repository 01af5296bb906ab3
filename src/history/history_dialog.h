#pragma once

class QWidget;

// The history window: runs newest first, a run's templates, and undo. Modal; undo connects
// with the login values held now (Module1).
void showHistoryDialog(QWidget *parent);
