/*
 * Implements the GUI test support: a FakePrompter that records every message box and file dialog
 * and answers with preset values, and GuiTestBase, which owns a SimServer, that prompter and an
 * App created anew for each test. startSimulator runs once per suite, while startApp and stopApp
 * run around each test. startApp installs the prompter as the Prompter instance and resets its
 * answers before creating the App, so every box a test triggers lands in prompts. The login and
 * selection helpers work the real widgets through focus changes and clicks, the way a user does.
 */
#include "gui_fixture.h"

#include <QDir>
#include <QFileInfo>

#include "core/catalogue/selection_list.h"
#include "core/data/catalogue_model.h"
#include "core/data/data_control.h"
#include "gui/copy/copy_targets_dialog.h"
#include "gui/login/fomkx.h"
#include "gui/main_window/fomjm.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTableView>
#include <QTimer>

void FakePrompter::information(QWidget *, const QString &title, const QString &text)
{
    // Recorded as a plain box with no informative, details or action; onMessage runs after the
    // append, so the message is the list's last entry.
    messages.append({title, text, false, QString(), QString(), QString(), {}});
    if (onMessage)
        onMessage(messages.last());
}

bool FakePrompter::askYesNo(QWidget *, const QString &title, const QString &text,
                            const QString &informative, const QString &details)
{
    messages.append({title, text, true, informative, details, QString(), {}});
    if (onMessage)
        onMessage(messages.last());
    // Every yes/no box gets the same answer, answerYes, which startApp resets to true.
    return answerYes;
}

bool FakePrompter::askYesNoWithAction(QWidget *, const QString &title, const QString &text,
                                      const QString &informative, const QString &details,
                                      const QString &actionText,
                                      const std::function<void(QWidget *over)> &action)
{
    messages.append({title, text, true, informative, details, actionText, action});
    if (onMessage)
        onMessage(messages.last());
    return answerYes;
}

// Both file dialogs return fileName, and an empty one reads as a cancel.
QString FakePrompter::saveFileName(QWidget *, const QString &title, const QString &)
{
    fileDialogs << title;
    return fileName;
}

QString FakePrompter::openFileName(QWidget *, const QString &title, const QString &)
{
    fileDialogs << title;
    return fileName;
}

QStringList FakePrompter::texts() const
{
    QStringList list;
    for (const Message &m : messages)
        list << m.text;
    return list;
}

GuiTestBase::GuiTestBase(SimServer::Options options) : sim(std::move(options)) {}

GuiTestBase::~GuiTestBase()
{
    // prompts is a member destroyed with this object, so the Prompter instance must stop pointing
    // at it first.
    Prompter::setInstance(nullptr);
}

void GuiTestBase::startSimulator()
{
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // The copy keeps its backups next to the stand-in's data, never in the user's folder.
    qputenv("VTCOPY_DATA_DIR", QFileInfo(sim.dataDir()).dir().filePath("backups").toUtf8());
}

void GuiTestBase::startApp()
{
    // The prompter is installed and reset before the App is created, so no box of the new App
    // escapes it.
    Prompter::setInstance(&prompts);
    prompts.messages.clear();
    prompts.answerYes = true;
    prompts.onMessage = nullptr;
    quitRequests = 0;
    // A new App per test gives fresh window objects; quitRequested is counted instead of ending
    // the run.
    app = std::make_unique<App>();
    connect(app.get(), &App::quitRequested, this, [this] { ++quitRequests; });
    FomKX *window = app->showLogin();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Drops the statements run while the login window opened, so tests see only their own.
    sim.clearLog();
}

void GuiTestBase::stopApp()
{
    // Destroying the App closes its windows, and clearing the faults keeps one test's injected
    // failures from reaching the next.
    app.reset();
    prompts.onMessage = nullptr;
    sim.setFaults("[]");
}

FomKX *GuiTestBase::login() const
{
    // Null while there is no App, so callers can check it before use.
    return app ? app->loginWindow() : nullptr;
}

FomJM &GuiTestBase::main() const
{
    return app->mainWindow();
}

FomJMForm *GuiTestBase::form() const
{
    // Null until the main window exists, which loginAs relies on to report a failed login rather
    // than crash.
    return app && app->hasMainWindow() ? app->mainWindow().loadedForm() : nullptr;
}

QStringList GuiTestBase::itemTexts(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

void GuiTestBase::focus(QWidget *widget, Qt::FocusReason reason)
{
    if (QWidget *window = widget->window(); !window->isActiveWindow()) {
        window->activateWindow();
        // Key presses that follow go to the wrong window if it never became active.
        if (!QTest::qWaitForWindowActive(window))
            qWarning("window %s did not become active", qPrintable(window->objectName()));
    }
    widget->setFocus(reason);
    QCoreApplication::processEvents();
}

void GuiTestBase::typeServerAndPassword(const QString &server, const QString &password)
{
    FomKX *w = login();
    QVERIFY(w);
    w->TxtFWQ->setText(server);
    focus(w->TxtSA);
    w->TxtSA->setText(password);
}

void GuiTestBase::chooseAndAccept(const QString &source, const QString &target)
{
    FomKX *w = login();
    QVERIFY(w);
    focus(w->CobBZK); // lists the account sets
    const int s = w->CobBZK->findText(source);
    QVERIFY2(s >= 0, qPrintable("no source " + source));
    w->CobBZK->setCurrentIndex(s);
    focus(w->CobMBK); // rebuilds the targets
    const int t = w->CobMBK->findText(target);
    QVERIFY2(t >= 0, qPrintable("no target " + target));
    w->CobMBK->setCurrentIndex(t);
    QTest::mouseClick(w->CmdOK, Qt::LeftButton);
    QCoreApplication::processEvents();
}

void GuiTestBase::loginAs(const QString &source, const QString &target)
{
    typeServerAndPassword(sim.serverName(), sim.password());
    chooseAndAccept(source, target);
    // On failure the message lists every prompt text, so a refused login shows its reason.
    QVERIFY2(form() && form()->isVisible(), qPrintable(prompts.texts().join(" | ")));
    QVERIFY(QTest::qWaitForWindowActive(form()));
}

void GuiTestBase::take(const QList<int> &ids)
{
    CatalogueModel *catalogue = form()->Adodc1->recordset();
    for (int id : ids) {
        int row = -1;
        for (int r = 0; r < catalogue->rowCount(); ++r)
            if (catalogue->data(catalogue->index(r, 0)).toInt() == id)
                row = r;
        QVERIFY2(row >= 0, qPrintable(QString("template %1 not in the catalogue").arg(id)));
        form()->DaGMB->setCurrentIndex(catalogue->index(row, 0));
        QTest::mouseClick(form()->Cmd1, Qt::LeftButton);
    }
    QCOMPARE(form()->selection->count(), ids.size());
}

void GuiTestBase::copyToMany(const std::function<void(CopyTargetsDialog *)> &inDialog)
{
    bool seen = false;
    // A zero-delay shot fires once the dialog's modal loop runs inside trigger() below; seen stays
    // false, and the test fails, if the active modal widget is not a CopyTargetsDialog.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<CopyTargetsDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            qWarning("no target dialog");
            return;
        }
        seen = true;
        inDialog(dialog);
        // Rejecting a dialog still open ends its modal loop so trigger() returns.
        if (dialog->isVisible())
            dialog->reject();
    });
    form()->actionCopyToMany->trigger();
    QVERIFY(seen);
}
