/*
 * Lets the user tick target account sets either on the login's server or on another server that
 * the user names. showSets rebuilds the list from the login's sets, given at construction, or from
 * a listing of the other server. m_listedServer and m_listedPassword record which server the list
 * belongs to, and stay empty for the login's server. Ticks on the login's server are saved when
 * switching away and restored when switching back. Any edit of the other server's name or password
 * empties the list.
 */
#include "gui/copy/copy_targets_dialog.h"

#include "core/catalogue/account_sets.h"
#include "core/data/module1.h"
#include "gui/app/prompter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
bool sameServer(const QString &a, const QString &b)
{
    // Trimmed and case-insensitive: " Host " and "host" count as one server.
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}
} // namespace

CopyTargetsDialog::CopyTargetsDialog(const QString &server, const QStringList &accountSets,
                                     const QString &source, const QStringList &checked,
                                     QWidget *parent)
    : QDialog(parent), m_server(server), m_source(source), m_homeSets(accountSets),
      m_homeChecked(checked)
{
    setWindowTitle(QStringLiteral("复制到多个账套"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("标准账套： ") + source, this));

    otherServer = new QCheckBox(QStringLiteral("目标在另一台服务器(&S)"), this);
    layout->addWidget(otherServer);
    auto *form = new QFormLayout;
    serverEdit = new QLineEdit(this);
    serverEdit->setObjectName(QStringLiteral("targetServer"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("targetPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    listButton = new QPushButton(QStringLiteral("列出账套(&L)"), this);
    // autoDefault is off, so focusing this button does not make it the default for Enter; Enter in
    // the password field lists through returnPressed.
    listButton->setAutoDefault(false);
    form->addRow(QStringLiteral("服务器："), serverEdit);
    form->addRow(QStringLiteral("SA密码："), passwordEdit);
    form->addRow(QString(), listButton);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("选择目标账套："), this));
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("targets"));
    layout->addWidget(list);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemChanged, this, &CopyTargetsDialog::updateOk);
    connect(otherServer, &QCheckBox::toggled, this, &CopyTargetsDialog::otherServerToggled);
    connect(listButton, &QPushButton::clicked, this, &CopyTargetsDialog::listOtherServer);
    connect(passwordEdit, &QLineEdit::returnPressed, this, &CopyTargetsDialog::listOtherServer);
    connect(serverEdit, &QLineEdit::textEdited, this, &CopyTargetsDialog::forgetListing);
    connect(passwordEdit, &QLineEdit::textEdited, this, &CopyTargetsDialog::forgetListing);
    // Starts on the login's server: the server fields disabled, and the login's sets shown with
    // the initial ticks.
    otherServerToggled(false);
}

void CopyTargetsDialog::showSets(const QStringList &accountSets, const QStringList &checked)
{
    // Signals are blocked while items are added, so itemChanged does not call updateOk per item;
    // updateOk runs once at the end.
    const QSignalBlocker quiet(list);
    list->clear();
    // On the login's server the source is no target; on another server a namesake is.
    const bool home = m_listedServer.isEmpty();
    for (const QString &name : accountSets) {
        if (home && sameDatabase(name, m_source))
            continue;
        auto *item = new QListWidgetItem(name, list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Ticks match by sameDatabase, the same test that hides the source, rather than by exact
        // text.
        const bool on = std::any_of(checked.cbegin(), checked.cend(),
                                    [&](const QString &c) { return sameDatabase(c, name); });
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    updateOk();
}

void CopyTargetsDialog::otherServerToggled(bool on)
{
    serverEdit->setEnabled(on);
    passwordEdit->setEnabled(on);
    listButton->setEnabled(on);
    m_listedServer.clear();
    m_listedPassword.clear();
    if (on) {
        // The current ticks are saved before the list empties, so switching back restores them.
        m_homeChecked = checkedTargets();
        showSets({}, {});
        serverEdit->setFocus();
    } else {
        showSets(m_homeSets, m_homeChecked);
    }
}

void CopyTargetsDialog::forgetListing()
{
    if (!otherServer->isChecked())
        return;
    m_listedServer.clear();
    m_listedPassword.clear();
    showSets({}, {});
}

bool CopyTargetsDialog::listOtherServer()
{
    if (!otherServer->isChecked())
        return false;
    const QString server = serverEdit->text().trimmed();
    const QString password = passwordEdit->text();
    // The previous listing is dropped before trying, so a failure leaves an empty list and no
    // server recorded.
    m_listedServer.clear();
    m_listedPassword.clear();
    showSets({}, {});
    if (server.isEmpty()) {
        prompter().information(this, kListingFailedTitle, QStringLiteral("请输入目标服务器。"));
        return false;
    }
    // Logging in to the server's master database is the check of the password.
    QStringList names;
    // The listing runs in the calling thread, behind the wait cursor, and returns before the list
    // is rebuilt.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool listed = listAccountSets(server, password, &names);
    QGuiApplication::restoreOverrideCursor();
    if (!listed) {
        prompter().information(this, kListingFailedTitle, kListingFailedText);
        return false;
    }
    // The login's own server named again: its list as at the start, the login's password.
    if (sameServer(server, m_server)) {
        showSets(m_homeSets, {});
        return true;
    }
    m_listedServer = server;
    m_listedPassword = password;
    // A fresh listing of another server starts with nothing ticked.
    showSets(sortedAsListed(names), {});
    return true;
}

QStringList CopyTargetsDialog::checkedTargets() const
{
    QStringList targets;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked)
            targets << list->item(row)->text();
    return targets;
}

CopyTargetsChoice CopyTargetsDialog::choice() const
{
    return CopyTargetsChoice{checkedTargets(), m_listedServer, m_listedPassword};
}

void CopyTargetsDialog::updateOk()
{
    // 确定 is enabled only while at least one target is ticked.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!checkedTargets().isEmpty());
}

CopyTargetsChoice chooseCopyTargets(QWidget *parent, const QString &server, const QString &password,
                                    const QString &source, const QString &target)
{
    QStringList accountSets;
    QString error;
    if (!listAccountSets(server, password, &accountSets, &error)) {
        prompter().information(parent, kListingFailedTitle, kListingFailedText);
        return {};
    }
    // The login's target starts ticked; if it is the source, showSets hides it.
    CopyTargetsDialog dialog(server, sortedAsListed(accountSets), source, {target}, parent);
    // A cancelled dialog returns the same empty choice as a failed listing, which callers read as
    // no targets.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.choice();
}
