#pragma once

#include "core/copy/copy_report.h"
#include "core/copy/copy_types.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QListWidget;

// Chooses the target account sets of a copy: every account set of the server but the source,
// each with a check box.
class CopyTargetsDialog : public QDialog
{
    Q_OBJECT
  public:
    CopyTargetsDialog(const QStringList &accountSets, const QString &source,
                      const QStringList &checked, QWidget *parent = nullptr);

    QStringList checkedTargets() const;

    QListWidget *list = nullptr;
    QDialogButtonBox *buttons = nullptr;

  private:
    void updateOk();
};

// A copy of the main window's selection into several account sets.
struct CopyToManyRequest {
    QString server;
    QString password;
    QString source;
    QString target; // checked at the start
    QList<CopyItem> items;
};

// The whole road: lists the account sets, lets the user check the targets, then the version
// gate, the selection check, the confirmation with the counts per target, the runs with
// their progress (target k of m, template i of n), and one report with a part per target.
// Returns the outcomes (empty when nothing was run).
QList<TargetOutcome> copyToMany(QWidget *parent, const CopyToManyRequest &request);
