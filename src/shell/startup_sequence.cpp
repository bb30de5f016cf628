#include "shell/startup_sequence.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/database_factory_service.h"
#include "core/deeplink/app_deep_link_service.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_service.h"
#include "core/platform/document_printer.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/realtime_hooks.h"
#include "core/platform/share_service.h"
#include "core/platform/url_opener.h"
#include "core/realtime/realtime_notification_handler.h"
#include "core/realtime/realtime_service.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/offline_stock_apply_engine.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/startup/offline_bootstrap_service.h"
#include "core/startup/startup_integrity_audit_service.h"
#include "core/stock/stock_merge_guard_service.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "services/ai_message_reconciler.h"
#include "services/cart_service.h"
#include "shell/my_app.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigator_key.h"
#include "widgets/desktop_app_lifecycle.h"
#include "widgets/desktop_document_printer.h"
#include "widgets/desktop_share_service.h"
#include "widgets/desktop_url_opener.h"
#include "widgets/tray_desktop_notifier.h"
#include "widgets/widget_file_dialogs.h"

#include <QDebug>

namespace {

void print(const QString& line)
{
    qWarning().noquote() << line;
}

// Inside a catch block: the step's text and the error, then (with `withTrace`)
// the error's type on a second line, where a stack trace would go.
void printFailure(const char* step, bool withTrace)
{
    print(QString::fromLatin1(step) + currentExceptionMessage());
    if (withTrace)
        print(currentExceptionTypeName());
}

// Only a real session reaches the realtime channel: a token and a tenant id above 0.
std::optional<std::pair<qint64, QString>> realtimeCredentials()
{
    const auto& session = SessionManager::currentSession();
    const QString token = session ? session->token : QString();
    const qint64 tenantId = session ? safeInt(Json(toStd(session->tenantId))) : 0;
    if (token.isEmpty() || tenantId <= 0)
        return std::nullopt;
    return std::make_pair(tenantId, token);
}

QCoro::Task<> startRealtimeChannel()
{
    const auto credentials = realtimeCredentials();
    if (!credentials)
        co_return;
    try {
        co_await RealtimeHooks::startChannel(credentials->first, credentials->second);
    } catch (...) { // printFailure warns on the console
        printFailure("RealtimeService init error: ", false);
    }
}

QCoro::Task<> startNotifications(const StartupSequence::Steps& steps)
{
    try {
        steps.initNotifications();
    } catch (...) {
        // The handler only starts on initialised notifications.
        printFailure("NativeNotificationService init error: ", true);
        co_return;
    }
    try {
        co_await RealtimeHooks::startNotificationHandler();
    } catch (...) {
        // Start-up ignores the handler's own failure without a message.
    }
}

// A step whose failure start-up ignores without a message.
void installPlatform(const StartupSequence::Steps& steps)
{
    NativeNotificationService::instance().setDesktopNotifier(steps.desktopNotifier());
    FileDialogs::install(steps.fileDialogs());
    UrlOpener::install(steps.urlOpener());
    DesktopAppLifecycle::install();
    DocumentPrinter::install(steps.documentPrinter());
    ShareService::install(steps.shareService());
    // Created now, so that notification events from here on are stored.
    NotificationService::instance();
}

void startSyncEngine()
{
    try {
        launchDetached(SyncRequests::start(false, false, QStringLiteral("app_start")));
        SyncRequests::startPeriodicPull();
    } catch (...) {
        // Start-up ignores a sync engine that cannot be started; the network listener retries.
    }
}

} // namespace

StartupSequence::Steps StartupSequence::defaultSteps(MyApp& root, std::optional<QString> initialLink,
                                                     DeepLinkHandOver* laterLinks)
{
    Steps steps;
    steps.prepareDatabase = [] { DatabaseFactoryService::ensureInitialized(); };
    steps.createServices = &StartupSequence::createServices;
    steps.bootstrap = [] { return OfflineBootstrapService::instance().init(); };
    steps.audit = [] { return StartupIntegrityAuditService::instance().runAtStartup(); };
    steps.desktopNotifier = []() -> std::unique_ptr<DesktopNotifier> { return std::make_unique<TrayDesktopNotifier>(); };
    steps.fileDialogs = []() -> std::unique_ptr<FileDialogs> { return std::make_unique<WidgetFileDialogs>(); };
    steps.urlOpener = []() -> std::unique_ptr<UrlOpener> { return std::make_unique<DesktopUrlOpener>(); };
    steps.documentPrinter = []() -> std::unique_ptr<DocumentPrinter> { return std::make_unique<DesktopDocumentPrinter>(); };
    steps.shareService = []() -> std::unique_ptr<ShareService> { return std::make_unique<DesktopShareService>(); };
    steps.initNotifications = [] { NativeNotificationService::instance().initialize(); };
    steps.loadSettings = [] { return SettingsService::instance().init(); };
    steps.loadPosSession = [] { return AppGlobals::loadPosSession(); };
    steps.initDeepLinks = [link = std::move(initialLink), laterLinks] {
        AppDeepLinkService::instance().initialize(link, laterLinks);
    };
    steps.showRoot = [&root] { root.show(); };
    return steps;
}

void StartupSequence::createServices()
{
    MemoryCacheService::instance();
    StockRebuildCoordinator::instance();
    OfflineStockApplyEngine::instance();
    StockMergeGuardService::instance();
    NetworkService::instance();
    NetworkService::instance().setLocalRefresh([] { return CacheWarmup::forceLocalRefresh(); });
    RealtimeService::instance();
    // Registers its start, run right after the desktop notifications are initialised.
    RealtimeNotificationHandler::instance();
    SyncIdempotencyService::instance();
    CartService::instance();
    SyncEngine::instance();
    // Registers itself with the sync engine's push cycle.
    AiMessageReconciler::instance();
}

QCoro::Task<> StartupSequence::run(Steps steps)
{
    try {
        steps.prepareDatabase();
    } catch (...) { // printFailure warns on the console
        printFailure("DatabaseFactoryService init error: ", false);
    }

    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    // Qt prints the errors of its own widgets on the console already.

    // Their reset steps and registrations must exist before the session is restored.
    runBestEffort("STARTUP_SERVICES_CREATION_FAILED", steps.createServices);
    try {
        co_await steps.bootstrap();
    } catch (...) { // printFailure warns on the console
        printFailure("OfflineBootstrapService.init error: ", true);
    }

    co_await runBestEffortAsync("STARTUP_AUDIT_FAILED", steps.audit);

    runBestEffort("STARTUP_PLATFORM_INSTALL_FAILED", [&steps] { installPlatform(steps); });
    co_await startNotifications(steps);
    co_await startRealtimeChannel();

    co_await runBestEffortAsync("STARTUP_SETTINGS_LOAD_FAILED", steps.loadSettings);
    co_await runBestEffortAsync("STARTUP_POS_SESSION_LOAD_FAILED", steps.loadPosSession);

    try {
        steps.initDeepLinks();
    } catch (...) { // printFailure warns on the console
        printFailure("AppDeepLinkService init error: ", false);
    }

    steps.showRoot();

    startSyncEngine();
    try {
        QObject::connect(&NetworkService::instance(), &NetworkService::statusChanged, &NetworkService::instance(),
                         [](NetworkStatus status) { followNetworkStatus(status); });
    } catch (...) {
        // Without the listener the periodic pull keeps its first state; nothing to show.
    }
}

void StartupSequence::followNetworkStatus(NetworkStatus status)
{
    try {
        if (status == NetworkStatus::backend) {
            SyncRequests::startPeriodicPull();
            SyncRequests::scheduleSync(QStringLiteral("backend_reachable"));
        } else {
            SyncRequests::stopPeriodicPull();
        }
    } catch (...) {
        // The next status tries again; the listener never stops for one failure.
    }
}
