/*
 * Starts the GUI with the login window shown, and ends the event loop only when App reports its
 * last window gone.
 */
#include "app/app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    App app;
    QObject::connect(&app, &App::quitRequested, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    app.showLogin();
    return application.exec();
}
