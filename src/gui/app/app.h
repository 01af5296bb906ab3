#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

struct CopyItem;

class FomKX;
class FomJM;
class QApplication;

// The one owner of the two windows and the one place that decides when the program ends.
// The windows only say what the user did; this wires the login to the main window, the
// re-login back to a fresh login window, and 退出 or a frame's close to the end of the program.
class App : public QObject
{
    Q_OBJECT
  public:
    App();
    ~App() override;

    // A new login window with its controls as at load, shown.
    FomKX *showLogin();
    FomKX *loginWindow() const;
    // The main window object, created on first use; it lives as long as the App.
    FomJM &mainWindow();
    bool hasMainWindow() const { return bool(m_main); }

  signals:
    // The user ended the program: 退出 on either window, 退出(&X), or a window's frame. Sent
    // once; the windows are gone by then.
    void quitRequested();

  private:
    void login(const QString &server, const QString &password, const QString &source,
               const QString &target);
    void reLogin();
    void closeLogin();
    void end();
    // Tools menu: the main window's selection into several account sets.
    void copyToMany();
    // Menu 工具 → 比较所选模版: a comparison window over the main window.
    void openCompare();
    // The copy's confirmation asks for the layouts: the comparison window on its 版式 tab, over
    // the box (it closes with the box).
    void openSketch(QWidget *over, const QList<CopyItem> &items);

    QPointer<FomKX> m_login;
    std::unique_ptr<FomJM> m_main;
    bool m_ended = false;
};

// Start-up as the vtcopy executable runs it: the login window, then the application's event
// loop until the user ends the program. Returns the program's exit code.
int runApplication(QApplication &application);
