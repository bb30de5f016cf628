#pragma once

#include "core/network/network_status.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DeepLinkHandOver;
class DesktopNotifier;
class DocumentPrinter;
class FileDialogs;
class MyApp;
class ShareService;
class UrlOpener;

// The program's start, step by step and in order. Every step is guarded on
// its own: a failure is printed (or logged, or ignored, as each step says)
// and the start goes on. Nothing is shown before the root; the sync engine
// starts after it, and from then on the periodic pull follows the network.
class StartupSequence {
public:
    // The steps that reach the platform or a service; tests replace them.
    struct Steps {
        // Prepares the SQLite engine once.
        std::function<void()> prepareDatabase;
        // Creates every service that registers a session step or fills a
        // registration point, before the session is restored.
        std::function<void()> createServices;
        // Restores the session, opens the store, warms caches, starts monitoring.
        std::function<QCoro::Task<>()> bootstrap;
        // The read-only audit; prints and logs on its own.
        std::function<QCoro::Task<>()> audit;
        // The desktop's notifier, file dialogs, browser, printer and share action, installed
        // before notifications start.
        std::function<std::unique_ptr<DesktopNotifier>()> desktopNotifier;
        std::function<std::unique_ptr<FileDialogs>()> fileDialogs;
        std::function<std::unique_ptr<UrlOpener>()> urlOpener;
        std::function<std::unique_ptr<DocumentPrinter>()> documentPrinter;
        std::function<std::unique_ptr<ShareService>()> shareService;
        std::function<void()> initNotifications;
        std::function<QCoro::Task<>()> loadSettings;
        std::function<QCoro::Task<>()> loadPosSession;
        std::function<void()> initDeepLinks;
        // Shows the root of the user interface.
        std::function<void()> showRoot;
    };

    StartupSequence() = delete;

    // The real steps: `root` is shown at its step; the deep-link service gets the
    // link the program was started with and the hand-over of later links.
    static Steps defaultSteps(MyApp& root, std::optional<QString> initialLink, DeepLinkHandOver* laterLinks);

    // Creates every service that registers a session step or fills a
    // registration point (the default `createServices`).
    static void createServices();

    // Runs every step; never throws.
    static QCoro::Task<> run(Steps steps);

    // The network listener: "backend" starts the periodic pull and asks for a
    // sync, any other status stops the periodic pull. Never throws.
    static void followNetworkStatus(NetworkStatus status);
};
