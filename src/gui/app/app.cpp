#include "gui/app/app.h"

#include "core/catalogue/account_sets.h"
#include "core/data/login_target.h"
#include "core/data/module1.h"
#include "gui/compare/compare_dialog.h"
#include "gui/copy/copy_targets_dialog.h"
#include "gui/copy/package_actions.h"
#include "gui/history/history_dialog.h"
#include "gui/login/fomkx.h"
#include "gui/main_window/fomjm.h"
#include "gui/sketch/sketch_view.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

App::App() = default;

App::~App()
{
    m_main.reset();
    delete m_login.data();
}

FomKX *App::showLogin()
{
    closeLogin();
    auto *login = new FomKX;
    m_login = login;
    connect(login, &FomKX::loginAccepted, this, &App::login);
    connect(login, &FomKX::exitRequested, this, &App::end);
    connect(login, &FomKX::frameClosed, this, &App::end);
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
        connect(m_main.get(), &FomJM::reLoginRequested, this, &App::reLogin);
        connect(m_main.get(), &FomJM::exitRequested, this, &App::end);
        connect(m_main.get(), &FomJM::frameClosed, this, &App::end);
        connect(m_main.get(), &FomJM::historyRequested, this,
                [this] { showHistoryDialog(m_main->loadedForm()); });
        connect(m_main.get(), &FomJM::copyToManyRequested, this, &App::copyToMany);
        connect(m_main.get(), &FomJM::compareRequested, this, &App::openCompare);
        connect(m_main.get(), &FomJM::sketchRequested, this, &App::openSketch);
        connect(m_main.get(), &FomJM::exportRequested, this, [this] {
            exportTemplates(m_main->loadedForm(), Module1::StrFWQ, Module1::StrSA, Module1::StrBZK,
                            m_main->selectedTemplates());
        });
        connect(m_main.get(), &FomJM::importRequested, this, [this] {
            importTemplates(m_main->loadedForm(), Module1::StrFWQ, Module1::StrSA, Module1::StrMBK);
        });
    }
    return *m_main;
}

void App::copyToMany()
{
    FomJMForm *form = m_main ? m_main->loadedForm() : nullptr;
    if (!form)
        return;
    const CopyTargetsChoice choice =
        chooseCopyTargets(form, Module1::StrFWQ, Module1::StrSA, Module1::StrBZK, Module1::StrMBK);
    if (!choice.targets.isEmpty())
        m_main->copyInto(choice.targets, choice.server, choice.password);
}

void App::login(const QString &server, const QString &password, const QString &source,
                const QString &target)
{
    FomJM &main = mainWindow();
    // A failure leaves the login window as it is, silently; the main window stays hidden.
    if (!main.openCatalogue(LoginTarget{server, password, source}, kLoginCatalogueSql))
        return;
    main.setAccountSets(source, target);
    closeLogin();
    main.show();
}

void App::reLogin()
{
    // The main window has unloaded itself; the login window opens before anything else runs.
    showLogin()->writeBack(Module1::StrFWQ, Module1::StrSA);
}

void App::closeLogin()
{
    // Hidden rather than closed: a close is the user's and would end the program.
    if (FomKX *login = m_login) {
        m_login = nullptr;
        disconnect(login, nullptr, this, nullptr);
        login->hide();
        login->deleteLater();
    }
}

void App::end()
{
    if (m_ended)
        return;
    m_ended = true;
    closeLogin();
    if (m_main)
        m_main->unload();
    emit quitRequested();
}

namespace
{
// Qt's own texts (the buttons of the message boxes, 显示详情…) in the user's language:
// qtbase from Qt's translations folder, or where a deployment next to the program puts Qt's
// translations (windeployqt merges them into qt_<language>). Without a translation for the
// locale Qt's English stays.
bool loadQtTranslation(QTranslator &translator)
{
    const QString deployed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    const QList<QPair<QString, QString>> places{
        {QLibraryInfo::path(QLibraryInfo::TranslationsPath), QStringLiteral("qtbase")},
        {deployed, QStringLiteral("qtbase")},
        {deployed, QStringLiteral("qt")}};
    for (const auto &[folder, name] : places)
        if (translator.load(QLocale(), name, QStringLiteral("_"), folder))
            return true;
    return false;
}
} // namespace

int runApplication(QApplication &application)
{
    QTranslator qtTexts;
    if (loadQtTranslation(qtTexts))
        QCoreApplication::installTranslator(&qtTexts);
    // Only App ends the program: not the last window closing (a re-login closes the main window
    // before it opens the login window), nor the last event-loop locker going away.
    application.setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    App app;
    QObject::connect(&app, &App::quitRequested, &application, [] { QCoreApplication::exit(0); });
    app.showLogin();
    return application.exec();
}

void App::openSketch(QWidget *over, const QList<CopyItem> &items)
{
    CompareDialog *dialog = openCompareDialog(over, Module1::StrFWQ, Module1::StrSA,
                                              Module1::StrBZK, Module1::StrMBK, items);
    dialog->detailTabs->setCurrentWidget(dialog->sketch);
}

void App::openCompare()
{
    // The selection list's templates, or when it is empty the grid's current filter.
    QList<CopyItem> items = m_main->selectedTemplates();
    if (items.isEmpty())
        items = m_main->catalogueTemplates();
    openCompareDialog(m_main->loadedForm(), Module1::StrFWQ, Module1::StrSA, Module1::StrBZK,
                      Module1::StrMBK, items);
}
