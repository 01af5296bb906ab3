#pragma once

#include "gui/app/app.h"
#include "gui/app/prompter.h"
#include "sim_server.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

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
        QString actionText; // the box's further button, if any
        std::function<void(QWidget *over)> action;
    };
    QList<Message> messages;
    bool answerYes = true;
    // Runs while a box is "up", e.g. to look at the windows at that moment.
    std::function<void(const Message &)> onMessage;

    void information(QWidget *parent, const QString &title, const QString &text) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text,
                  const QString &informative = QString(),
                  const QString &details = QString()) override;
    bool askYesNoWithAction(QWidget *parent, const QString &title, const QString &text,
                            const QString &informative, const QString &details,
                            const QString &actionText,
                            const std::function<void(QWidget *over)> &action) override;
    // The file dialogs answer with this (empty: cancelled) and remember their titles.
    QString fileName;
    QStringList fileDialogs;
    QString saveFileName(QWidget *parent, const QString &title, const QString &filter) override;
    QString openFileName(QWidget *parent, const QString &title, const QString &filter) override;
    QStringList texts() const;
};

// How long a widget takes to repaint after update(), asked again as soon as it has painted.
class PaintProbe : public QObject
{
  public:
    PaintProbe(QWidget *widget, const QElapsedTimer &clock) : m_widget(widget), m_clock(clock)
    {
        widget->installEventFilter(this);
    }
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        if (m_asked < 0) {
            m_asked = now;
            m_widget->update();
        } else {
            worst = qMax(worst, now - m_asked); // still not painted
        }
    }
    qint64 worst = 0;
    int paints = 0;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && m_asked >= 0) {
            worst = qMax(worst, m_clock.elapsed() - m_asked);
            m_asked = -1;
            ++paints;
        }
        return false;
    }

  private:
    QWidget *m_widget;
    const QElapsedTimer &m_clock;
    qint64 m_asked = -1;
};

// Base of the GUI suites: one stand-in per suite, a fresh App (and so fresh window objects)
// per test, message boxes answered by a FakePrompter.
class CopyTargetsDialog;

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

    // Puts these templates into the selection, as the user does (a click on the catalogue's
    // row, then 选择); fails the test when one is not in the catalogue.
    void take(const QList<int> &ids);
    // Opens 复制到多个账套 and runs inDialog with its dialog (rejected after, unless closed).
    void copyToMany(const std::function<void(CopyTargetsDialog *)> &inDialog);

    // The entries of a list, in order.
    static QStringList itemTexts(const QComboBox *list);

    // Moves the focus the way the user does and lets the events run.
    static void focus(QWidget *widget, Qt::FocusReason reason = Qt::TabFocusReason);

    SimServer sim;
    FakePrompter prompts;
    std::unique_ptr<App> app;
    int quitRequests = 0;
};
