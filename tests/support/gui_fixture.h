#pragma once

#include "gui/app/app.h"
#include "gui/app/prompter.h"
#include "sim_server.h"

#include <QObject>

#include <functional>
#include <memory>

class FomJM;
class FomJMForm;
class FomKX;
class QComboBox;
class QWidget;

// Answers the tool's message boxes and remembers them.
class FakePrompter : public Prompter
{
  public:
    struct Message {
        QString title;
        QString text;
        bool yesNo = false;
        QString informative;
        QString details;
    };
    QList<Message> messages;
    bool answerYes = true;
    // Runs while a box is "up", e.g. to look at the windows at that moment.
    std::function<void(const Message &)> onMessage;

    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text,
                  const QString &informative = QString(),
                  const QString &details = QString()) override;
    // The file dialogs answer with this (empty: cancelled) and remember their titles.
    QString fileName;
    QStringList fileDialogs;
    QString saveFileName(QWidget *parent, const QString &title, const QString &filter) override;
    QString openFileName(QWidget *parent, const QString &title, const QString &filter) override;
    QStringList texts() const;
};

// Base of the GUI suites: one stand-in per suite, a fresh App (and so fresh window objects)
// per test, message boxes answered by a FakePrompter.
class GuiTestBase : public QObject
{
    Q_OBJECT
  public:
    explicit GuiTestBase(SimServer::Options options = {});
    ~GuiTestBase() override;

  protected:
    // Call from initTestCase(); fails the test when the stand-in does not start.
    void startSimulator();
    // Call from init(): a new App with its login window shown; the log and messages cleared.
    void startApp();
    // Call from cleanup().
    void stopApp();

    FomKX *login() const;
    FomJM &main() const;
    FomJMForm *form() const;

    // Types the stand-in's server and password and lists the account sets.
    void typeServerAndPassword(const QString &server, const QString &password);
    // Chooses a source and a target through the lists, the way a user does, and presses OK.
    void chooseAndAccept(const QString &source, const QString &target);
    // The whole login road to the main window; fails the test if it does not open.
    void loginAs(const QString &source, const QString &target);

    // The entries of a list, in order.
    static QStringList itemTexts(const QComboBox *list);

    // Moves the focus the way the user does and lets the events run.
    static void focus(QWidget *widget, Qt::FocusReason reason = Qt::TabFocusReason);

    SimServer sim;
    FakePrompter prompts;
    std::unique_ptr<App> app;
    int quitRequests = 0;
};
