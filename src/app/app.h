#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class FomKX;
class FomJM;

// Owns the two windows for the run. The program ends when the last of them has closed and
// no handler is running any more, so closing the main window for a re-login does not end it.
class App : public QObject
{
    Q_OBJECT
  public:
    App();
    ~App() override;

    static App *current();

    // A new login window with its controls as at load, shown.
    FomKX *showLogin();
    FomKX *loginWindow() const;
    // The main window object, created on first use; it lives as long as the App.
    FomJM &mainWindow();
    bool hasMainWindow() const { return bool(m_main); }

  signals:
    // The last window has closed: time to end the program.
    void quitRequested();

  private:
    void windowClosed();
    // Tools menu: the main window's selection into several account sets.
    void copyToMany();
    // Menu 工具 → 比较所选模版: a comparison window over the main window.
    void openCompare();

    QPointer<FomKX> m_login;
    std::unique_ptr<FomJM> m_main;
    bool m_quitting = false;
};
