#include "gui/app/app.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    {
        // --help and --version answer before any window system is needed, so they work
        // without a display. Other arguments (Qt's own, such as -platform) go on to QApplication.
        QCoreApplication arguments(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(VTCOPY_VERSION));
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("在同一台 SQL Server 的账套之间复制单据模版。"));
        const QCommandLineOption help = parser.addHelpOption();
        const QCommandLineOption version = parser.addVersionOption();
        parser.parse(arguments.arguments());
        if (parser.isSet(version))
            parser.showVersion();
        if (parser.isSet(help))
            parser.showHelp();
    }
    QApplication application(argc, argv);
    return runApplication(application);
}
