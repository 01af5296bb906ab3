#include "gui/copy/copy_targets_dialog.h"

#include "core/catalogue/account_sets.h"
#include "core/data/module1.h"
#include "gui/app/prompter.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CopyTargetsDialog::CopyTargetsDialog(const QStringList &accountSets, const QString &source,
                                     const QStringList &checked, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("复制到多个账套"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("标准账套： ") + source, this));
    layout->addWidget(new QLabel(QStringLiteral("选择目标账套："), this));
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("targets"));
    for (const QString &name : accountSets) {
        if (sameDatabase(name, source))
            continue;
        auto *item = new QListWidgetItem(name, list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool on = std::any_of(checked.cbegin(), checked.cend(),
                                    [&](const QString &c) { return sameDatabase(c, name); });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemChanged, this, &CopyTargetsDialog::updateOk);
    updateOk();
}

QStringList CopyTargetsDialog::checkedTargets() const
{
    QStringList targets;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked)
            targets << list->item(row)->text();
    return targets;
}

void CopyTargetsDialog::updateOk()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!checkedTargets().isEmpty());
}

QStringList chooseCopyTargets(QWidget *parent, const QString &server, const QString &password,
                              const QString &source, const QString &target)
{
    QStringList accountSets;
    QString error;
    if (!listAccountSets(server, password, &accountSets, &error)) {
        prompter().information(parent, kListingFailedTitle, kListingFailedText);
        return {};
    }
    CopyTargetsDialog dialog(sortedAsListed(accountSets), source, {target}, parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.checkedTargets();
}
