#include "core/network/server_address.h"
#include "core/utils/singleton_registry.h"
#include "widgets/main_window.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TiraVend"));
    QApplication::setOrganizationName(QStringLiteral("TiraVend"));
    QApplication::setApplicationVersion(QStringLiteral("10.3.0"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    ServerAddress::addCommandLineOption(parser);
    parser.process(app);
    ServerAddress::applySetting(parser);

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        exitCode = QApplication::exec();
    }
    // Services own threads and files; stop them before the application object goes.
    SingletonRegistry::destroyAll();
    return exitCode;
}
