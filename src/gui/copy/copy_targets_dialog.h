#pragma once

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

// The first step of 复制到多个账套: lists the server's account sets and lets the user check the
// targets, the login's target checked at the start. Empty when the listing failed (said) or
// the user cancelled.
QStringList chooseCopyTargets(QWidget *parent, const QString &server, const QString &password,
                              const QString &source, const QString &target);
