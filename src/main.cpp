/*
 * Starts the desktop application: it reads the command line, claims the data folder, then builds
 * the root object, launches the startup steps and enters the event loop. A start that cannot claim
 * the folder returns before any screen is registered. The nesting of scopes decides the shutdown
 * order: first the window root and the link listener, then the services, and the folder lock after
 * them.
 */
#include "core/deeplink/deep_link_hand_over.h"
#include "core/deeplink/single_instance_start.h"
#include "core/network/server_address.h"
#include "core/platform/data_folder_lock.h"
#include "core/settings/settings_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/async_task.h"
#include "core/utils/singleton_registry.h"
#include "shell/main_window.h"
#include "shell/my_app.h"
#include "shell/shell_screens.h"
#include "shell/startup_sequence.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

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
    // Ends the process itself for --help, --version or an unknown option, so nothing below runs in
    // those cases.
    parser.process(app);
    ServerAddress::applySetting(parser);

    // One copy per data folder: a later start gives its link to the running
    // copy (or brings it forward) and ends there.
    const std::optional<QString> link = DeepLinkHandOver::linkFromArguments(QApplication::arguments());
    // Lives in the outer scope so that it is destroyed only after destroyAll() has run.
    DataFolderLock folderLock(AppPaths::dataDir());
    switch (SingleInstanceStart::claim(folderLock, link)) {
    case SingleInstanceStart::Outcome::run:
        break;
    case SingleInstanceStart::Outcome::handedOver:
        return 0;
    case SingleInstanceStart::Outcome::alreadyOpen:
        QMessageBox::information(nullptr, QStringLiteral("TiraVend"),
                                 QString::fromUtf8(SingleInstanceStart::kAlreadyOpenMessage));
        return 1;
    }

    int exitCode = 0;
    {
        DeepLinkHandOver laterLinks;
        laterLinks.listen();
        registerShellScreens();
        MyApp root(SettingsService::instance());
        // Passing root as context ends the connection with it, so the captured reference is not
        // used after root is destroyed.
        QObject::connect(&laterLinks, &DeepLinkHandOver::raiseRequested, &root, [&root] {
            QWidget& window = root.window();
            // Clears the minimized bit alone, so a maximized window comes back maximized.
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
            window.show();
            window.raise();
            window.activateWindow();
        });
        launchDetached(StartupSequence::run(StartupSequence::defaultSteps(root, link, &laterLinks)));
        exitCode = QApplication::exec();
    }
    // Services own threads and files; stop them before the application object goes.
    SingletonRegistry::destroyAll();
    return exitCode;
}
