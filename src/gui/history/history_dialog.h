#pragma once

#include <QDialog>

#include "core/backup/backup_store.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class SketchView;

// The history window: runs newest first (time, source -> target, entries, outcome); the chosen
// run's templates (id, name, what the target held before); "撤销" restores the chosen
// templates, or the whole run when none is chosen; beside the templates, the chosen one's
// layout as the target held it before the copy (from the run's backup). Undo connects with the
// login values held now (Module1). Below, the store: where it is and what it takes, "清理" by
// the retention policy set beside it, "检查", and "恢复备份库" once the store is found damaged.
class HistoryDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit HistoryDialog(QWidget *parent = nullptr);

    QTreeWidget *runList() const { return m_runs; }
    QTreeWidget *templateList() const { return m_templates; }
    QPushButton *undoButton() const { return m_undo; }
    SketchView *sketchView() const { return m_sketch; }
    QLabel *hintLabel() const { return m_hint; }
    QLabel *storeLabel() const { return m_store; }
    QSpinBox *keepDaysBox() const { return m_keepDays; }
    QSpinBox *keepRunsBox() const { return m_keepRuns; }
    QPushButton *pruneButton() const { return m_prune; }
    QPushButton *checkButton() const { return m_check; }
    QPushButton *recoverButton() const { return m_recover; }

    // Reads the store again; keeps the chosen run when it is still there.
    void reload();
    void undo();
    void prune();
    void check();
    void recover();

  private:
    void showRun();
    void showBefore();
    qint64 currentRunId() const;

    QTreeWidget *m_runs;
    QTreeWidget *m_templates;
    QLabel *m_hint;
    QPushButton *m_undo;
    SketchView *m_sketch;
    QLabel *m_store;
    QSpinBox *m_keepDays;
    QSpinBox *m_keepRuns;
    QPushButton *m_prune;
    QPushButton *m_check;
    QPushButton *m_recover;
};

// Opens the history window, modal, over parent.
void showHistoryDialog(QWidget *parent);

// Texts of the window.
QString runOutcomeText(const RunRecord &run);
QString rowsBeforeText(const EntryRecord &entry);
