/*
 * Carries a user from an entry page into the application: with a server account, a local account
 * or a demo workspace. Each path opens the session first and looks at the page afterwards, through
 * a QPointer, because the page can vanish during any wait. The account paths replace the page with
 * the dashboard themselves; the demo paths return the online state and leave the next step to the
 * caller, with nullopt meaning not to go on. After a server sign-in, recovery and synchronisation
 * run detached, so the dashboard does not wait for them.
 */
#include "pages/entry/login_entry.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/notifications/notification_service.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/login_sync_ux_controller.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "core/utils/product_id_utils.h"
#include "pages/dashboard/dashboard_page.h"
#include "services/real_flow_recovery_service.h"
#include "services/session_entry_service.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/loader_guard.h"
#include "widgets/message_loader_service.h"

namespace {

const QString kDashboardKey = QStringLiteral("dashboard");

} // namespace

// The order matters: guest items are read while the guest session is still current, then the
// session is switched, then the dashboard opens, and only then does the background work start.
QCoro::Task<> LoginEntry::enterServerSession(QWidget* page, LoginResponse answer, bool transferGuestData)
{
    const QPointer<QWidget> screen(page);
    SessionEntryService& sessions = SessionEntryService::instance();
    const QString userId = SessionEntryService::userIdFor(answer);
    const QStringList offered = {toQt(answer.deviceUuid.value_or(std::string()))};
    const QString deviceId =
        co_await sessions.deviceIdFor(userId, offered, SessionEntryService::NewDevice::installation);
    const UserSession session = SessionEntryService::serverSession(answer, userId, deviceId);

    // The guest file is read on its own connection before the switch; it never fails.
    std::vector<GuestPendingItem> guestItems;
    // isGuest() has to be asked before enter() changes the session. When the user is no guest or
    // declined the transfer, the list stays empty and runBackground() skips the import.
    if (SessionManager::isGuest() && transferGuestData)
        guestItems = co_await LocalDatabase::instance().guestTransfer().exportGuestPendingSyncItems();

    co_await sessions.enter(session, SessionEntryService::RemoteState::connected);
    // Hidden before the page is tested, so the loader goes away even when the page is already
    // gone.
    MessageLoaderService::instance().hideLoader();

    if (!screen)
        co_return;
    LoginSyncUxController::markState(QStringLiteral("openingDashboard"),
                                     QStringLiteral("Connexion reussie. Ouverture de votre espace..."),
                                     QStringLiteral("login_success_open_dashboard_before_rebuild"));
    co_await sessions.announceSignIn(
        QStringLiteral("Votre espace est ouvert. La mise a jour des donnees continue en arriere-plan."),
        toQt(answer.user.email));
    if (!screen)
        co_return;
    replaceWithDashboard(screen, true);
    // The items move into the coroutine's own parameter, so they outlive this function, which
    // returns without waiting for the synchronisation.
    launchDetached(runBackground(std::move(guestItems)));
}

// The page is tested after each wait: the session is entered even if the page closes, but the
// dashboard then does not open.
QCoro::Task<> LoginEntry::enterLocalAccount(QWidget* page, LocalTiravendAccount account)
{
    const QPointer<QWidget> screen(page);
    co_await SessionEntryService::instance().enterLocalPending(account.email);
    if (!screen)
        co_return;
    const bool online = co_await NetworkService::instance().isOnline();
    if (screen)
        replaceWithDashboard(screen, online);
}

// The guest session starts before the template is applied, so the sample data goes in with that
// session current. The loader covers all three waits.
QCoro::Task<std::optional<bool>> LoginEntry::enterDemoTemplate(QWidget* page, SandboxActivityTemplate activity,
                                                               QString loaderText)
{
    const QPointer<QWidget> screen(page);
    LoaderGuard loader(page, loaderText);
    co_await SessionManager::startGuestSession();
    co_await SandboxService::instance().applyTemplate(activity);
    const bool online = co_await NetworkService::instance().isOnline();
    // The bool is the online state, not success: optional(false) means the demo is ready but
    // offline.
    co_return screen ? std::optional<bool>(online) : std::nullopt;
}

QCoro::Task<std::optional<bool>> LoginEntry::enterDemoChoice(QWidget* page, QString loaderText,
                                                             RouteKeyRegistry::ScreenArgs args)
{
    const QPointer<QWidget> screen(page);
    {
        // The inner block ends the loader before the choice screen is pushed; otherwise it would
        // last as long as the user takes to choose.
        LoaderGuard loader(page, loaderText);
        co_await SessionManager::startGuestSession();
    }
    if (!screen)
        co_return std::nullopt;
    NavigationStack* stack = NavigationStack::of(screen);
    QWidget* choice = RouteKeyRegistry::instance().build(ShellScreenKeys::demoSectorSelection, args);
    if (stack == nullptr || choice == nullptr) {
        // The screen may have been built without a stack to take it, so it is released here; null
        // is fine.
        delete choice;
        co_return std::nullopt;
    }
    // Resumes when the choice screen closes. It pops with true after a template was applied; going
    // back gives no result, which toBool() reads as false.
    const QVariant chosen = co_await stack->push(choice, ShellScreenKeys::demoSectorSelection);
    if (!chosen.toBool() || !screen)
        co_return std::nullopt;
    const bool online = co_await NetworkService::instance().isOnline();
    co_return screen ? std::optional<bool>(online) : std::nullopt;
}

// A code that matches no template leads to the choice screen, with its own loader text, instead of
// failing.
QCoro::Task<std::optional<bool>> LoginEntry::enterDemoSector(QWidget* page, QString code, QString loaderText,
                                                             QString choiceLoaderText, RouteKeyRegistry::ScreenArgs args)
{
    const SandboxActivityTemplate* found = SandboxService::templateByCode(code);
    if (found == nullptr)
        co_return co_await enterDemoChoice(page, std::move(choiceLoaderText), std::move(args));
    const SandboxActivityTemplate activity = *found;
    co_return co_await enterDemoTemplate(page, activity, std::move(loaderText));
}

// Decides whether the bootstrap got far enough to import guest work. One sign is enough: {"ok":
// false, "pulled_count": 3} is accepted, {"ok": false, "pulled_count": 0} is refused, and so is
// anything that is not an object.
bool LoginEntry::acceptsGuestImport(const Json& bootstrap)
{
    if (!bootstrap.is_object())
        return false;
    // A missing key or a value that is not a boolean counts as false, so "ok": 1 is not a yes and
    // get<bool>() cannot throw.
    const auto flag = [&bootstrap](const char* key) {
        const auto found = bootstrap.find(key);
        return found != bootstrap.end() && found->is_boolean() && found->get<bool>();
    };
    const auto pulled = bootstrap.find("pulled_count");
    return flag("background") || flag("ok") || (pulled != bootstrap.end() && safeInt(*pulled) >= 1);
}

// Recovery comes first, then the bootstrap, the guest import, the background synchronisation and
// the notice. A failed bootstrap or import is logged and the rest goes on; an exception that
// reaches the outer handler, such as one from the recovery, skips what is left and leads to the
// warning.
QCoro::Task<> LoginEntry::runBackground(std::vector<GuestPendingItem> guestItems)
{
    bool suspended = false;
    try {
        co_await RealFlowRecoveryService::instance().recoverRealData(false, QString::fromLatin1(kRecoveryReason));
        // This value stands if the bootstrap throws, and acceptsGuestImport() refuses it.
        Json bootstrap = Json{{"ok", false}};
        try {
            bootstrap = co_await LoginSyncUxController::bootstrapFastThenBackground();
        } catch (...) {
            logSwallowedFailure("LOGIN_BOOTSTRAP_FAILED", currentExceptionMessage().toUtf8().constData());
        }
        // Otherwise the guest work stays in the guest file.
        if (!guestItems.empty() && acceptsGuestImport(bootstrap)) {
            // Meant for a single call, since the items are moved out; that is also why the lambda
            // is mutable.
            std::function<QCoro::Task<>()> import = [items = std::move(guestItems)]() mutable {
                return LocalDatabase::instance().guestTransfer().importPendingFromGuest(std::move(items));
            };
            co_await runBestEffortAsync("LOGIN_GUEST_IMPORT_FAILED", import);
        }
        runBestEffort("LOGIN_BACKGROUND_SYNC_FAILED", [] { LoginSyncUxController::runPostLoginBackgroundSync(); });
        NotificationInput notice{
            .title = QStringLiteral("Donnees en cours de mise a jour"),
            .body = QStringLiteral(
                "Vous pouvez travailler. Les ventes, produits, stock et caisse restent disponibles localement."),
            .type = QStringLiteral("sync")};
        co_await NotificationService::instance().push(std::move(notice));
    } catch (...) {
        logSwallowedFailure("LOGIN_BACKGROUND_FAILED", currentExceptionMessage().toUtf8().constData());
        // C++ forbids co_await inside a catch handler, so the handler only sets this flag and the
        // warning is sent after it.
        suspended = true;
    }
    if (!suspended)
        co_return;
    std::function<QCoro::Task<>()> warn = []() -> QCoro::Task<> {
        NotificationInput notice{
            .title = QStringLiteral("Synchronisation suspendue"),
            .body = QStringLiteral(
                "Vous pouvez continuer a travailler hors ligne. La synchronisation reprendra apres reconnexion."),
            .type = QStringLiteral("warning")};
        co_await NotificationService::instance().push(std::move(notice));
    };
    // Best effort as well: a warning that cannot be sent must not throw out of a detached task.
    co_await runBestEffortAsync("LOGIN_SUSPENDED_NOTICE_FAILED", warn);
}

// Without a stack around the page nothing happens, and no dashboard is built that would lack an
// owner.
void LoginEntry::replaceWithDashboard(QWidget* screen, bool isOnline)
{
    NavigationStack* stack = NavigationStack::of(screen);
    if (stack == nullptr)
        return;
    launchDetached(stack->pushReplacement(dashboard(isOnline), kDashboardKey));
}

// Prefers the registered screen and builds the page directly when the registry gives none, so the
// result is never null. It has no parent yet; the caller must hand it on.
QWidget* LoginEntry::dashboard(bool isOnline)
{
    if (QWidget* page = RouteKeyRegistry::instance().build(kDashboardKey, {.isOnline = isOnline}))
        return page;
    return new DashboardPage(isOnline);
}
