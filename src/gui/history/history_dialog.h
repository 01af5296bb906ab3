#pragma once

#include <QDialog>

#include "core/backup/backup_store.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class SketchView;

// The history window: runs newest first (time, source -> target, entries, outcome); the chosen
// run's templates (id, name, what the target held before); "撤销" restores the chosen
// templates, or the whole run when none is chosen; beside the templates, the chosen one's
// layout as the target held it before the copy (from the run's backup). Undo connects with the
// login values held now (Module1).
class HistoryDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit HistoryDialog(QWidget *parent = nullptr);

    QTreeWidget *runList() const { return m_runs; }
    QTreeWidget *templateList() const { return m_templates; }
    QPushButton *undoButton() const { return m_undo; }
    SketchView *sketchView() const { return m_sketch; }

    // Reads the store again; keeps the chosen run when it is still there.
    void reload();
    void undo();

  private:
    void showRun();
    void showBefore();
    qint64 currentRunId() const;

    QTreeWidget *m_runs;
    QTreeWidget *m_templates;
    QLabel *m_hint;
    QPushButton *m_undo;
    SketchView *m_sketch;
};

// Opens the history window, modal, over parent.
void showHistoryDialog(QWidget *parent);

// Texts of the window.
QString runOutcomeText(const RunRecord &run);
QString rowsBeforeText(const EntryRecord &entry);
