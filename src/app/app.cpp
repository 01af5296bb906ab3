/*
 * Keeps the program's login and main windows and decides when the program should end. Each
 * window's closing reaches windowClosed, which defers its check by one event-loop turn and emits
 * quitRequested once neither window is showing. The main window is created on first use in
 * mainWindow(), where its history, copy-to-many and compare requests are connected to this
 * object's handlers. A file-level pointer records the latest App for current().
 */
#include "app.h"

#include "compare/compare_dialog.h"
#include "copy/copy_targets_dialog.h"
#include "data/module1.h"
#include "history/history_dialog.h"
#include "login/fomkx.h"
#include "main_window/fomjm.h"

#include <QTimer>

namespace
{
// The most recently constructed App; only that same object's destructor clears it.
App *g_current = nullptr;
}

App::App()
{
    g_current = this;
}

App::~App()
{
    // The main window goes first. m_login is a QPointer, so data() is null once the login window
    // has been destroyed, and deleting null does nothing.
    m_main.reset();
    delete m_login.data();
    if (g_current == this)
        g_current = nullptr;
}

App *App::current()
{
    return g_current;
}

FomKX *App::showLogin()
{
    auto *login = new FomKX;
    m_login = login;
    // Destroying the login window, not merely hiding it, triggers the quit check; the QPointer
    // becomes null at that point.
    connect(login, &QObject::destroyed, this, &App::windowClosed);
    login->show();
    login->activateWindow();
    return login;
}

FomKX *App::loginWindow() const
{
    return m_login;
}

FomJM &App::mainWindow()
{
    if (!m_main) {
        m_main = std::make_unique<FomJM>();
        connect(m_main.get(), &FomJM::unloaded, this, &App::windowClosed);
        connect(m_main.get(), &FomJM::historyRequested, this,
                [this] { showHistoryDialog(m_main->loadedForm()); });
        connect(m_main.get(), &FomJM::copyToManyRequested, this, &App::copyToMany);
        connect(m_main.get(), &FomJM::compareRequested, this, &App::openCompare);
    }
    return *m_main;
}

void App::copyToMany()
{
    // Nothing to copy when no main window exists yet or it has no loaded form.
    FomJMForm *form = m_main ? m_main->loadedForm() : nullptr;
    if (!form)
        return;
    CopyToManyRequest request{
        Module1::StrFWQ, Module1::StrSA, Module1::StrBZK, Module1::StrMBK, {}};
    for (const SelectionEntry &entry : form->selection->entries())
        request.items.append({qint32(entry.id), entry.name});
    ::copyToMany(form, request);
}

void App::windowClosed()
{
    // Checked once the handler that closed the window has finished: a re-login shows the
    // login window right after closing the main one.
    QTimer::singleShot(0, this, [this] {
        const bool loginOpen = m_login && m_login->isVisible();
        const bool mainOpen = m_main && m_main->isShown();
        // m_quitting makes quitRequested fire at most once, even when several closings have queued
        // a check.
        if (!loginOpen && !mainOpen && !m_quitting) {
            m_quitting = true;
            emit quitRequested();
        }
    });
}

void App::openCompare()
{
    // The selection list's templates, or when it is empty the grid's current filter.
    QList<CopyItem> items = m_main->selectedTemplates();
    // An empty selection falls back to the templates of the grid's current filter.
    if (items.isEmpty())
        items = m_main->catalogueTemplates();
    openCompareDialog(m_main->loadedForm(), Module1::StrFWQ, Module1::StrSA, Module1::StrBZK,
                      Module1::StrMBK, items);
}
