#include "core/deeplink/deep_link_hand_over.h"
#include "core/network/server_address.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "shell/my_app.h"
#include "shell/shell_screens.h"
#include "shell/startup_sequence.h"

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
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A reset-password link to open."),
                                 QStringLiteral("[link]"));
    parser.process(app);
    ServerAddress::applySetting(parser);

    // A second start with a link gives it to the program already running and ends there.
    const std::optional<QString> link = DeepLinkHandOver::linkFromArguments(QApplication::arguments());
    if (link && DeepLinkHandOver::sendToRunningInstance(*link))
        return 0;

    int exitCode = 0;
    {
        DeepLinkHandOver laterLinks;
        laterLinks.listen();
        registerShellScreens();
        MyApp root(SettingsService::instance());
        launchDetached(StartupSequence::run(StartupSequence::defaultSteps(root, link, &laterLinks)));
        exitCode = QApplication::exec();
    }
    // Services own threads and files; stop them before the application object goes.
    SingletonRegistry::destroyAll();
    return exitCode;
}
