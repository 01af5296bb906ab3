// The program as the user runs it: runApplication(), the start-up of the vtcopy executable,
// with the application's own event loop, and the user's steps played from inside that loop
// by keys and mouse clicks. Each test checks that the program ends exactly when the user ends
// it: a program that ends early, or never ends, fails.

#include "core/catalogue/account_sets.h"
#include "core/catalogue/selection_list.h"
#include "core/copy/copy_report.h"
#include "gui/app/app.h"
#include "gui/login/fomkx.h"
#include "gui/main_window/fomjm.h"
#include "sim_server.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace
{

const QStringList kAccountSets = {"ACCSET_001_2026", "ACCSET_002_2026", "ACCSET_003_2026",
                                  "ReportServerTmp"};
constexpr int kFailedCode = 98;

// A window of the program, if it is on the screen.
QWidget *shownWindow(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == name)
            return w;
    }
    return nullptr;
}

FomKX *loginWindow()
{
    return qobject_cast<FomKX *>(shownWindow(QStringLiteral("FomKX")));
}

FomJMForm *mainWindow()
{
    return qobject_cast<FomJMForm *>(shownWindow(QStringLiteral("FomJM")));
}

QMessageBox *messageBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

// A dialog on the screen that is not a message box: the copy run's progress window.
QDialog *progressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QDialog *>(w) && !qobject_cast<QMessageBox *>(w))
            return static_cast<QDialog *>(w);
    }
    return nullptr;
}

QWidget *focused()
{
    return QApplication::focusWidget();
}

// A key pressed and released where the focus is, through the window system's path (so the
// menu bar's access keys and open menus see it as they see a real key).
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = QGuiApplication::focusWindow();
    if (QWidget *popup = QApplication::activePopupWidget())
        window = popup->windowHandle();
    QTest::keyClick(window, key, modifiers);
}

void pressEnterOnKeypad()
{
    press(Qt::Key_Enter, Qt::KeypadModifier);
}

void type(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
}

void click(QWidget *widget, QPoint at = QPoint())
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// The user's steps, played on the running application. Each step waits until the program
// shows what the user waits for, then acts. The acts run from the event loop, so an act that
// opens a modal box leaves the next steps free to answer it, as a user would.
class Road : public QObject
{
  public:
    using Ready = std::function<bool()>;
    using Act = std::function<void()>;

    // Waits until ready() holds, then acts.
    Road &step(const QString &name, Ready ready, Act act = {})
    {
        m_steps.append({name, std::move(ready), std::move(act), 0});
        return *this;
    }
    Road &act(const QString &name, Act act)
    {
        return step(
            name, [] { return true; }, std::move(act));
    }
    // The program keeps running for this long.
    Road &stay(const QString &name, int ms)
    {
        m_steps.append({name, [] { return true; }, {}, ms});
        return *this;
    }
    // Answers the message box that is up: checks its text, presses a button.
    Road &answer(const QString &text, QMessageBox::StandardButton button = QMessageBox::Ok)
    {
        return step(
            "message box \"" + text + "\"", [] { return messageBox() != nullptr; },
            [this, text, button] {
                QMessageBox *box = messageBox();
                check(box->text() == text, "message box says \"" + box->text() + "\"");
                check(box->icon() == QMessageBox::NoIcon, "message box with an icon");
                QAbstractButton *b = box->button(button);
                check(b != nullptr, "message box without the expected button");
                if (b)
                    click(b);
            });
    }

    void check(bool condition, const QString &what)
    {
        if (condition || !m_failure.isEmpty())
            return;
        m_failure = QStringLiteral("at step %1 \"%2\": %3")
                        .arg(m_done)
                        .arg(m_steps.value(m_done - 1).name, what);
        QCoreApplication::exit(kFailedCode);
    }

    // Runs the program as main() does while the steps play; returns its exit code.
    int play()
    {
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, this, &Road::advance);
        poll.start();
        m_since.start();
        const int code = runApplication(*qobject_cast<QApplication *>(qApp));
        poll.stop();
        return code;
    }

    // Why the road failed, or empty.
    QString failure() const
    {
        if (!m_failure.isEmpty())
            return m_failure;
        if (m_done < m_steps.size())
            return QStringLiteral("the program ended while the user was at step %1 \"%2\"")
                .arg(m_done + 1)
                .arg(m_steps[m_done].name);
        return QString();
    }

  private:
    struct Step {
        QString name;
        Ready ready;
        Act act;
        int stayMs;
    };

    void advance()
    {
        if (!m_failure.isEmpty() || m_queued)
            return;
        giveBackTheFocus();
        // The two windows are never open at the same time.
        check(!(loginWindow() && mainWindow()), "both windows are open");
        if (m_done == m_steps.size()) {
            check(m_since.elapsed() < kEndTimeoutMs, "the program did not end");
            return;
        }
        const Step &s = m_steps[m_done];
        if (s.stayMs > 0 ? m_since.elapsed() < s.stayMs : !s.ready()) {
            if (s.stayMs == 0 && m_since.elapsed() > kStepTimeoutMs) {
                ++m_done;
                check(false, "waited in vain; " + screen());
            }
            return;
        }
        ++m_done;
        m_since.restart();
        if (!s.act)
            return;
        m_queued = true;
        QTimer::singleShot(0, this, [this, act = s.act] {
            m_queued = false;
            if (m_failure.isEmpty())
                act();
        });
    }

    // A window system gives the focus back to the window left on top when a box closes; the
    // offscreen platform leaves no window active.
    static void giveBackTheFocus()
    {
        if (QApplication::activeWindow() || QApplication::activePopupWidget())
            return;
        QWidget *top = QApplication::activeModalWidget();
        if (!top)
            top = progressWindow();
        if (!top)
            top = mainWindow();
        if (!top)
            top = loginWindow();
        if (top)
            top->activateWindow();
    }

    // What the user sees, for a failure message.
    static QString screen()
    {
        QStringList windows;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                windows << QStringLiteral("%1 \"%2\"")
                               .arg(w->metaObject()->className(), w->windowTitle());
        }
        QWidget *f = focused();
        return QStringLiteral("windows: %1; active: %2; focus: %3")
            .arg(windows.join(", "),
                 QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle()
                                              : QStringLiteral("none"),
                 f ? f->objectName() + " in " + f->window()->windowTitle()
                   : QStringLiteral("none"));
    }

    static constexpr int kStepTimeoutMs = 20000;
    static constexpr int kEndTimeoutMs = 10000;
    QList<Step> m_steps;
    int m_done = 0;
    bool m_queued = false;
    QElapsedTimer m_since;
    QString m_failure;
};

} // namespace

class GuiLifecycle : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reLoginRoad_data();
    void reLoginRoad();
    void userEndsTheProgram_data();
    void userEndsTheProgram();
    void messageBoxesDoNotEndTheProgram();
    void frameClosedDuringCopyRunEndsAfterIt();
    void standardButtonsInTheUsersLanguage();

  private:
    // From the login window as it opens (or as a re-login leaves it) to the main window, by
    // keyboard only: server, Enter, password, Enter, a source, Enter, a target, Enter, Enter.
    void loginByKeyboard(Road &road, const QString &source, const QString &target, bool typed);
    // The main window as a login into this pair leaves it.
    void expectMainWindow(Road &road, const QString &source, const QString &target);
    // The login window as a re-login leaves it.
    void expectReLoginWindow(Road &road);
    // Five templates chosen by Enter on >, the copy started by the keypad's Enter on 确定 and
    // confirmed; waits until the progress window shows. Their identifiers go to *ids.
    void startCopyOfFive(Road &road, QList<int> *ids);
    int templateCount(const QString &database) const;

    SimServer sim;
};

void GuiLifecycle::initTestCase()
{
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
}

void GuiLifecycle::init()
{
    QCOMPARE(sim.exec("DUZADaro", "update UA_Version set iver = 852"), QString());
    // Templates an earlier test copied differ again, so that each copy writes (the copy
    // leaves templates alone that are already identical in the target).
    for (int k = 1; k <= 3; ++k) {
        QCOMPARE(
            sim.exec(QStringLiteral("ACCSET_%1_2026").arg(k, 3, 10, QLatin1Char('0')),
                     QStringLiteral("update VoucherTemplates set VT_Width = VT_Width + %1").arg(k)),
            QString());
    }
    sim.setFaults("[]");
}

void GuiLifecycle::cleanup()
{
    // The windows went with the program.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("FomKX") ||
                    w->objectName() == QLatin1String("FomJM"))
                    return false;
            }
            return true;
        }(),
        2000);
}

int GuiLifecycle::templateCount(const QString &database) const
{
    return sim.query(database, "select count(*) from VoucherTemplates").value(0).value(0).toInt();
}

void GuiLifecycle::loginByKeyboard(Road &road, const QString &source, const QString &target,
                                   bool typed)
{
    const int sourceAt = int(kAccountSets.indexOf(source));
    road.step(
            "login window open, focus in the server box",
            [] {
                FomKX *w = loginWindow();
                return w && w->isActiveWindow() && focused() == w->TxtFWQ;
            },
            [this, &road, typed] {
                FomKX *w = loginWindow();
                if (typed) {
                    // At start the server name is selected, and typing replaces it.
                    road.check(w->TxtFWQ->selectedText() == w->TxtFWQ->text(),
                               "server name not selected");
                    type(sim.serverName());
                }
                press(Qt::Key_Return);
                road.check(focused() == w->TxtSA, "Enter did not move to the password");
                if (typed)
                    type(sim.password());
                press(Qt::Key_Return); // lists the account sets
            })
        .step(
            "source list has the focus and the account sets",
            [] {
                FomKX *w = loginWindow();
                return w && focused() == w->CobBZK && w->CobBZK->count() == kAccountSets.size();
            },
            [sourceAt] {
                for (int i = 0; i <= sourceAt; ++i)
                    press(Qt::Key_Down);
                pressEnterOnKeypad(); // rebuilds the targets
            })
        .step(
            "target list has the focus",
            [] {
                FomKX *w = loginWindow();
                return w && focused() == w->CobMBK;
            },
            [&road, source, target] {
                FomKX *w = loginWindow();
                road.check(w->CobBZK->currentText() == source, "wrong source chosen");
                const int targetAt = w->CobMBK->findText(target);
                road.check(targetAt >= 0, "target not offered");
                for (int i = 0; i <= targetAt; ++i)
                    press(Qt::Key_Down);
                press(Qt::Key_Return);
                road.check(focused() == w->CmdOK, "Enter did not move to 确定");
                road.check(loginWindow() == w, "Enter in the target list pressed 确定");
                press(Qt::Key_Return); // presses 确定
            });
}

void GuiLifecycle::expectMainWindow(Road &road, const QString &source, const QString &target)
{
    road.step(
        "main window for " + source,
        [] {
            FomJMForm *f = mainWindow();
            return f && f->isActiveWindow();
        },
        [this, &road, source, target] {
            FomJMForm *f = mainWindow();
            const int templates = templateCount(source);
            road.check(!loginWindow(), "login window still open");
            road.check(f->Label6->text() == QStringLiteral("标准账套： ") + source,
                       "Label6 is " + f->Label6->text());
            road.check(f->Label5->text() == QStringLiteral("目标账套： ") + target,
                       "Label5 is " + f->Label5->text());
            road.check(f->Label3->text() == QString::number(templates),
                       "Label3 is " + f->Label3->text());
            road.check(f->DaGMB->model()->rowCount() == templates, "grid rows");
            road.check(f->LstYx->model()->rowCount() == 0 && f->Lab2->text().isEmpty(),
                       "selection not empty");
            road.check(focused() == f->CobMK, "focus not in the module list");
        });
}

void GuiLifecycle::expectReLoginWindow(Road &road)
{
    road.step(
            "login window after the re-login",
            [] {
                FomKX *w = loginWindow();
                return w && w->isActiveWindow();
            },
            [this, &road] {
                FomKX *w = loginWindow();
                road.check(!mainWindow(), "main window still open");
                road.check(w->TxtFWQ->text() == sim.serverName(), "server not written back");
                road.check(w->TxtSA->text() == sim.password(), "password not written back");
                road.check(w->CobBZK->count() == 0 && w->CobMBK->count() == 0,
                           "account-set lists not empty");
            })
        .stay("the program goes on running", 3000);
}

void GuiLifecycle::startCopyOfFive(Road &road, QList<int> *ids)
{
    // Each template takes a while, so that the progress window shows.
    sim.setFaults(R"([{"match": "^delete", "action": "delay", "ms": 100}])");
    road.act("five templates chosen by Enter on >",
             [&road, ids] {
                 FomJMForm *f = mainWindow();
                 press(Qt::Key_Backtab); // from the module list round to the last arrow
                 road.check(focused() == f->Cmd1, "Shift+Tab did not reach >");
                 for (int i = 0; i < 5; ++i)
                     press(Qt::Key_Return);
                 road.check(f->Lab2->text() == QLatin1String("5"), "Lab2 is " + f->Lab2->text());
                 for (const SelectionEntry &entry : f->selection->entries())
                     ids->append(entry.id);
                 // Enter in the selection list presses no button.
                 click(f->LstYx, f->LstYx->visualRect(f->LstYx->model()->index(0, 0)).center());
                 road.check(focused() == f->LstYx, "selection list not focused");
                 press(Qt::Key_Return);
                 road.check(!messageBox() && mainWindow() == f, "Enter in the list did something");
                 road.check(f->Lab2->text() == QLatin1String("5"), "Lab2 is " + f->Lab2->text());
                 press(Qt::Key_Tab);
                 road.check(focused() == f->CmdOK, "Tab did not reach 确定");
                 pressEnterOnKeypad(); // the copy run
             })
        .answer(copyConfirmationText(), QMessageBox::Yes)
        .step("progress window", [] { return progressWindow() != nullptr && mainWindow(); });
}

void GuiLifecycle::reLoginRoad_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::addColumn<bool>("copyFirst");
    QTest::newRow("menu by mouse") << true << false;
    QTest::newRow("Alt+S, R") << false << false;
    QTest::newRow("after a copy run, Alt+S, R") << false << true;
    QTest::newRow("after a copy run, menu by mouse") << true << true;
}

void GuiLifecycle::reLoginRoad()
{
    QFETCH(bool, byMouse);
    QFETCH(bool, copyFirst);
    Road road;
    loginByKeyboard(road, "ACCSET_001_2026", "ACCSET_002_2026", true);
    expectMainWindow(road, "ACCSET_001_2026", "ACCSET_002_2026");
    QList<int> copied;
    if (copyFirst) {
        startCopyOfFive(road, &copied);
        road.answer(copyCompletedText(5))
            .step(
                "main window after the copy",
                [] {
                    FomJMForm *f = mainWindow();
                    return f && !progressWindow() && f->isActiveWindow();
                },
                [&road] {
                    FomJMForm *f = mainWindow();
                    f->Cmd4->setFocus(Qt::TabFocusReason);
                    press(Qt::Key_Return); // << clears the list
                    road.check(f->Lab2->text() == QLatin1String("0"), "<< by Enter did not clear");
                })
            .stay("the program goes on running after the copy", 1000);
    }
    if (byMouse) {
        road.act("系统(&S) clicked",
                 [] {
                     FomJMForm *f = mainWindow();
                     click(f->menuBar(),
                           f->menuBar()->actionGeometry(f->menuSystem->menuAction()).center());
                 })
            .step(
                "menu open", [] { return mainWindow() && mainWindow()->menuSystem->isVisible(); },
                [] {
                    QMenu *menu = mainWindow()->menuSystem;
                    click(menu, menu->actionGeometry(mainWindow()->actionReLogin).center());
                });
    } else {
        road.act("Alt+S", [] { press(Qt::Key_S, Qt::AltModifier); })
            .step(
                "menu open", [] { return mainWindow() && mainWindow()->menuSystem->isVisible(); },
                [] { press(Qt::Key_R); });
    }
    expectReLoginWindow(road);
    loginByKeyboard(road, "ACCSET_002_2026", "ACCSET_003_2026", false);
    expectMainWindow(road, "ACCSET_002_2026", "ACCSET_003_2026");
    road.act("退出 clicked", [] { click(mainWindow()->CmdNO); });

    const int code = road.play();
    QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
    QCOMPARE(code, 0);
}

void GuiLifecycle::userEndsTheProgram_data()
{
    QTest::addColumn<bool>("inMain");
    QTest::addColumn<QString>("how");
    QTest::newRow("login: 退出 clicked") << false << "click";
    QTest::newRow("login: Enter on 退出") << false << "enter";
    QTest::newRow("login: frame") << false << "frame";
    QTest::newRow("main: 退出 clicked") << true << "click";
    QTest::newRow("main: Enter on 退出") << true << "enter";
    QTest::newRow("main: 退出(&X) by Alt+S, X") << true << "menu";
    QTest::newRow("main: frame") << true << "frame";
}

void GuiLifecycle::userEndsTheProgram()
{
    QFETCH(bool, inMain);
    QFETCH(QString, how);
    Road road;
    if (inMain) {
        loginByKeyboard(road, "ACCSET_001_2026", "ACCSET_003_2026", true);
        expectMainWindow(road, "ACCSET_001_2026", "ACCSET_003_2026");
    } else {
        road.step("login window open", [] {
            FomKX *w = loginWindow();
            return w && w->isActiveWindow();
        });
    }
    auto window = [inMain]() -> QWidget * {
        return inMain ? static_cast<QWidget *>(mainWindow()) : loginWindow();
    };
    auto exitButton = [inMain]() -> QPushButton * {
        return inMain ? mainWindow()->CmdNO : loginWindow()->CmdNO;
    };
    if (how == QLatin1String("click")) {
        road.act("退出 clicked", [exitButton] { click(exitButton()); });
    } else if (how == QLatin1String("enter")) {
        road.act("Enter on 退出", [&road, inMain, exitButton] {
            // Round the tab order backwards: the login window's server box, or the main
            // window's module list and its arrows, to 退出.
            press(Qt::Key_Backtab);
            for (int i = 0; inMain && i < 4; ++i)
                press(Qt::Key_Backtab);
            road.check(focused() == exitButton(), "Shift+Tab did not reach 退出");
            press(Qt::Key_Return);
        });
    } else if (how == QLatin1String("menu")) {
        road.act("Alt+S", [] { press(Qt::Key_S, Qt::AltModifier); })
            .step(
                "menu open", [] { return mainWindow() && mainWindow()->menuSystem->isVisible(); },
                [] { press(Qt::Key_X); });
    } else {
        // Through the window system, as the frame's close button does.
        road.act("frame closed", [window] { window()->windowHandle()->close(); });
    }

    const int code = road.play();
    QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
    QCOMPARE(code, 0);
}

void GuiLifecycle::messageBoxesDoNotEndTheProgram()
{
    Road road;
    road.step(
            "login window open",
            [] {
                FomKX *w = loginWindow();
                return w && w->isActiveWindow() && focused() == w->TxtFWQ;
            },
            [this] {
                type(sim.serverName());
                press(Qt::Key_Return);
                type("wrong");
                press(Qt::Key_Return); // the listing fails twice
            })
        .answer(kListingFailedText)
        .answer(kListingFailedText)
        .step("source list after the failures",
              [] { return loginWindow() && focused() == loginWindow()->CobBZK && !messageBox(); })
        .stay("the program goes on running after the listing's boxes", 2000)
        .act("Enter, Enter, Enter: 确定 with nothing chosen",
             [] {
                 for (int i = 0; i < 3; ++i)
                     press(Qt::Key_Return);
             })
        .answer(kEmptyChoiceText)
        .stay("the program goes on running after the empty-choice box", 1000)
        .act("退出 clicked", [] { click(loginWindow()->CmdNO); });

    const int code = road.play();
    QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
    QCOMPARE(code, 0);
}

void GuiLifecycle::frameClosedDuringCopyRunEndsAfterIt()
{
    const QString source = QStringLiteral("ACCSET_001_2026");
    const QString target = QStringLiteral("ACCSET_003_2026");
    const QStringList tables{"VoucherTemplates", "VoucherItems", "VoucherItems_Prn"};
    auto rowsOf = [this](const QString &database, const QString &table, int id) {
        return sim.query(database,
                         QStringLiteral("select * from %1 where VT_ID = %2 order by 1, 2, 3")
                             .arg(table)
                             .arg(id));
    };
    QHash<QString, QList<QVariantList>> before;
    for (const QString &table : tables)
        before.insert(table, sim.query(target, "select * from " + table + " order by 1, 2, 3"));

    Road road;
    loginByKeyboard(road, source, target, true);
    expectMainWindow(road, source, target);
    QList<int> ids;
    startCopyOfFive(road, &ids);
    // The frame's close reaches the window (QWindow::close() passes the progress window's
    // block, as a close does on some desktops). The window asks whether to cancel the run;
    // once the run has ended and said so, the window closes and the program ends.
    road.act("frame closed during the run", [] { mainWindow()->windowHandle()->close(); })
        .answer(copyRunningCloseText(), QMessageBox::Yes)
        .step(
            "the run's own message", [] { return messageBox() != nullptr; },
            [&road] {
                QMessageBox *box = messageBox();
                road.check(box->text().startsWith(QStringLiteral("复制已取消")) ||
                               box->text() == copyCompletedText(5),
                           "message box says \"" + box->text() + "\"");
                click(box->button(QMessageBox::Ok));
            });

    const int code = road.play();
    QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
    QCOMPARE(code, 0);
    // Every template of the run is whole: copied, or as it was before the run.
    QCOMPARE(ids.size(), 5);
    for (int id : std::as_const(ids)) {
        const bool copied =
            rowsOf(target, "VoucherTemplates", id) == rowsOf(source, "VoucherTemplates", id);
        for (const QString &table : tables) {
            if (copied) {
                QCOMPARE(rowsOf(target, table, id), rowsOf(source, table, id));
            } else {
                QList<QVariantList> was;
                for (const QVariantList &row : before.value(table))
                    if (row.value(0).toInt() == id)
                        was.append(row);
                QCOMPARE(rowsOf(target, table, id), was);
            }
        }
    }
}

// On a Chinese desktop Qt's own texts in the message boxes are Chinese too: the confirmation's
// Yes, No and details buttons as Qt's translation for the locale has them.
void GuiLifecycle::standardButtonsInTheUsersLanguage()
{
    const QLocale desktop;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const auto restore = qScopeGuard([desktop] { QLocale::setDefault(desktop); });
    QStringList seen;
    Road road;
    loginByKeyboard(road, "ACCSET_001_2026", "ACCSET_002_2026", true);
    expectMainWindow(road, "ACCSET_001_2026", "ACCSET_002_2026");
    road.act("the first template chosen, 确定 clicked",
             [] {
                 FomJMForm *f = mainWindow();
                 f->DaGMB->setCurrentIndex(f->DaGMB->model()->index(0, 0));
                 click(f->Cmd1);
                 click(f->CmdOK);
             })
        .step(
            "the confirmation", [] { return messageBox() != nullptr; },
            [&road, &seen] {
                QMessageBox *box = messageBox();
                road.check(box->text() == copyConfirmationText(), "box says " + box->text());
                for (QAbstractButton *b : box->buttons())
                    seen << b->text();
                seen.sort();
                click(box->button(QMessageBox::No));
            })
        .step(
            "back in the main window", [] { return mainWindow() && !messageBox(); },
            [] { click(mainWindow()->CmdNO); });

    const int code = road.play();
    QVERIFY2(road.failure().isEmpty(), qPrintable(road.failure()));
    QCOMPARE(code, 0);
    // Qt's English would be "&No", "&Yes" and "Show Details...".
    QCOMPARE(seen, QStringList({"否(&N)", "是(&Y)", "显示详情..."}));
}

QTEST_MAIN(GuiLifecycle)
#include "gui_lifecycle.moc"
