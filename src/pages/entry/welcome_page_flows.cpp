// The welcome screen's ways in: resuming the known workspace, the guest and
// demo workspaces, and the Google sign-in.
#include "pages/entry/welcome_page.h"

#include "core/auth/auth_service.h"
#include "core/auth/google_sign_in_error.h"
#include "core/auth/google_windows_auth_service.h"
#include "core/db/local_database.h"
#include "core/feedback/feedback_type.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/network/session_active_exception.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/startup/workspace_resume.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"
#include "pages/entry/login_entry.h"
#include "pages/account/snack_bar.h"
#include "services/real_flow_recovery_service.h"
#include "services/sandbox_service.h"
#include "services/session_entry_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/navigator_key.h"
#include "ui/route_key_registry.h"
#include "widgets/confirm_dialog.h"
#include "widgets/loader_guard.h"
#include "widgets/message_loader_service.h"

#include <QDebug>

namespace {

// Under the loader while the sector choice opens, from a tile or "all sectors".
constexpr const char* kWelcomeChoiceLoader = "Ouverture du choix secteur...";

// The loader's context: the screen while it is shown, else the root stack.
QWidget* loaderContext(const QPointer<WelcomePage>& self)
{
    // A QPointer turns null by itself once the widget is destroyed, so this is asked again at each
    // loader shown after a wait. A raw pointer kept across a co_await could still look valid after
    // the screen has gone.
    if (self != nullptr)
        return self.data();
    return AppGlobals::navigatorKey().currentState();
}

// Saves the Google session, ends the guest session and opens the account's file.
QCoro::Task<> enterGoogleAccount(SessionEntryService& sessions, LoginResponse answer)
{
    // The id is worked out once and used for both the device lookup and the session record, so the
    // two can't name different users.
    const QString userId = SessionEntryService::userIdFor(answer);
    // The same user on the same device keeps one device id.
    const QString deviceId =
        co_await sessions.deviceIdFor(userId, QStringList(), SessionEntryService::NewDevice::fresh);
    // The session must be entered before the recovery below runs, since the recovery works on real
    // data rather than on the guest's. Nothing is caught here: a failure in any step goes up to
    // the try block of the calling sign-in.
    const UserSession session = SessionEntryService::serverSession(answer, userId, deviceId);
    co_await sessions.enter(session, SessionEntryService::RemoteState::unchanged);
    co_await RealFlowRecoveryService::instance().recoverRealData(true, QStringLiteral("welcome_login"));
}

// Gives the engine start a coroutine of its own that can be handed by name to runBestEffortAsync,
// which then receives a failure in place of the sign-in.
QCoro::Task<> startSyncEngine()
{
    co_await SyncRequests::start();
}

// Runs detached after sign-in, so it handles sync failures itself; no caller is waiting to catch
// them.
QCoro::Task<> syncAfterLogin()
{
    // C++ forbids co_await inside a catch handler. The handler therefore only copies the message,
    // and the awaited notice is sent after the try block. An empty optional means the sync
    // succeeded.
    std::optional<QString> failure;
    try {
        co_await SyncRequests::manualSync();
    } catch (const std::exception& error) {
        // Logged as a warning and told in a notice below.
        failure = QString::fromUtf8(error.what());
    }
    if (!failure)
        co_return;
    qWarning().noquote() << QStringLiteral("Sync error after login (background): ") + *failure;
    // The lambda captures nothing, so its coroutine doesn't depend on how long the closure lives.
    std::function<QCoro::Task<>()> notice = []() -> QCoro::Task<> {
        NotificationInput input{QStringLiteral("Erreur de synchronisation"),
                                QStringLiteral("Une erreur est survenue lors de la synchronisation initiale."),
                                QStringLiteral("error")};
        co_await NotificationService::instance().push(std::move(input));
    };
    QCoro::Task<> push = runBestEffortAsync("WELCOME_GOOGLE_SYNC_NOTICE_FAILED", std::move(notice));
    co_await std::move(push);
}

} // namespace

// Opens the local database first and leaves the online work to a background task started after the
// dashboard is up. The reason is taken by value because it must outlive the click handler across
// the waits below.
QCoro::Task<> WelcomePage::_continueLocalFirst(QString reason)
{
    // A second click during an opening stops here. The flag is set before the first co_await, so
    // no other click can slip in between the test and the change.
    if (m_isOpening)
        co_return;
    QPointer<WelcomePage> self(this);
    setOpening(true);
    auto& loader = MessageLoaderService::instance();
    loader.showLoader(this, QStringLiteral("Ouverture de votre espace..."));

    // The current session wins over the stored account: with a session for "u1", the account's
    // email isn't looked at. With neither, the id stays empty and is passed on as such.
    QString userId;
    if (const auto& session = SessionManager::currentSession())
        userId = session->userId;
    else if (m_accountState)
        userId = m_accountState->email;
    // Both calls share one failure path: an exception from the network check leads to the login
    // screen just as one from the database does. Being offline is no failure; it simply leaves
    // this false.
    bool online = false;
    try {
        co_await LocalDatabase::instance().init(userId);
        online = co_await NetworkService::instance().isOnline();
    } catch (const std::exception& error) {
        logSwallowedFailure("WELCOME_RESUME_OPEN_FAILED", error.what());
        // The loader belongs to a shared service, so it is taken down even when the screen is
        // gone; only the steps after it need the screen.
        loader.hideLoader();
        if (self) {
            self->setOpening(false);
            self->openLogin();
        }
        co_return;
    }
    // Written before the dashboard replaces this screen. It is best effort because an unwritten
    // status message shouldn't keep the user out of an opened workspace.
    runBestEffort("WELCOME_RESUME_MESSAGE_WRITE_FAILED", [] {
        PreferencesStore::instance().setString(QStringLiteral("tiravend_remote_session_message"),
                                               WorkspaceResume::kSyncingMessage);
    });
    loader.hideLoader();
    if (!self)
        co_return;
    replaceByDashboard(online);
    // The screen may already be on its way out here, so this line uses only the local values and
    // no member.
    launchDetached(WorkspaceResume::runBackground(std::move(reason), online));
}

// The guard is a local of the coroutine, so it lasts through both waits and is destroyed on every
// way out, an exception included.
QCoro::Task<> WelcomePage::_guest()
{
    QPointer<WelcomePage> self(this);
    LoaderGuard loader(this, QStringLiteral("Initialisation du mode hors ligne..."));
    co_await SessionManager::startGuestSession();
    const bool online = co_await NetworkService::instance().isOnline();
    if (self)
        self->replaceByDashboard(online);
}

QCoro::Task<> WelcomePage::_sandbox()
{
    QPointer<WelcomePage> self(this);
    RouteKeyRegistry::ScreenArgs args;
    args.isOnline = m_isOnline;
    // The optional says whether a demo was entered, and the bool inside says whether it is online.
    // A result holding false therefore still opens the dashboard, offline; only an empty one
    // leaves this screen in place.
    const std::optional<bool> online =
        co_await LoginEntry::enterDemoChoice(this, QString::fromLatin1(kWelcomeChoiceLoader), args);
    if (online && self)
        self->replaceByDashboard(*online);
}

QCoro::Task<> WelcomePage::_startFeaturedSandbox(QString code)
{
    QPointer<WelcomePage> self(this);
    RouteKeyRegistry::ScreenArgs args;
    args.isOnline = m_isOnline;
    // The code is held in this coroutine's frame, so it stays valid for the whole wait. The result
    // reads as in _sandbox: empty means stay here.
    const std::optional<bool> online = co_await LoginEntry::enterDemoSector(
        this, code, QStringLiteral("Preparation de la demonstration..."), QString::fromLatin1(kWelcomeChoiceLoader), args);
    if (online && self)
        self->replaceByDashboard(*online);
}

QCoro::Task<> WelcomePage::_google()
{
    QPointer<WelcomePage> self(this);
    // Taken now: the sign-in goes on when the screen closes meanwhile.
    SessionEntryService& sessions = m_sessions;
    auto& loader = MessageLoaderService::instance();
    loader.showLoader(this, QStringLiteral("Connexion avec Google..."));
    // Kept for the whole attempt: a forced retry exchanges the same ticket.
    GoogleWindowsCredential credential;
    // These two carry the outcome out of the handlers, where nothing can be awaited. At most one
    // is set: an active session leads to a question, any other exception to a snack bar.
    std::exception_ptr failure;
    bool sessionActive = false;
    try {
        credential = co_await GoogleWindowsAuthService::instance().authorize();
        const LoginResponse answer = co_await AuthService().loginWithGoogleWindows(credential.state, credential.ticket);
        // Closing the screen before this point drops the sign-in with nothing saved. Once the
        // account is entered, the flow finishes without the screen and skips only the dashboard.
        if (!self) {
            loader.hideLoader();
            co_return;
        }
        std::vector<GuestPendingItem> guestItems;
        // The question and the export must come before enterGoogleAccount, which ends the guest
        // session. The exported items wait in memory until the account's file is open.
        if (SessionManager::isGuest()) {
            loader.hideLoader();
            // There are three outcomes: true exports, false shows the notice, and an empty result
            // does neither. The sign-in goes on in all three.
            const std::optional<bool> transfer = co_await ConfirmDialog::choose(
                this, QStringLiteral("Transferer les donnees invitees ?"),
                QStringLiteral("Voulez-vous transferer les donnees du mode invite vers votre compte apres la connexion ?"),
                QStringLiteral("Non"), QStringLiteral("Oui"));
            if (transfer == false && self) {
                showSnackBar(self, QStringLiteral("Transfert invite ignore. Synchronisation du compte en cours..."),
                             FeedbackType::sync);
            }
            // The guest state is read again because it may have changed while the dialog was open.
            if (transfer == true && SessionManager::isGuest()) {
                loader.showLoader(loaderContext(self), QStringLiteral("Preparation du transfert des donnees invitees..."));
                try {
                    guestItems = co_await LocalDatabase::instance().guestTransfer().exportGuestPendingSyncItems();
                } catch (const std::exception& error) {
                    logSwallowedFailure("WELCOME_GOOGLE_GUEST_EXPORT_FAILED", error.what());
                }
                loader.hideLoader();
            }
        }
        co_await enterGoogleAccount(sessions, answer);
        // The import is awaited before the sync tasks are launched below, so they don't start
        // halfway through it. A failed export left the list empty and skips this block.
        if (!guestItems.empty()) {
            loader.showLoader(loaderContext(self), QStringLiteral("Import des donnees invitees..."));
            try {
                co_await LocalDatabase::instance().guestTransfer().importPendingFromGuest(std::move(guestItems));
            } catch (const std::exception& error) {
                logSwallowedFailure("WELCOME_GOOGLE_GUEST_IMPORT_FAILED", error.what());
            }
            loader.hideLoader();
        }
        // Both tasks are detached, so a slow or failing sync neither delays the dashboard nor
        // reaches the handlers below.
        launchDetached(runBestEffortAsync("WELCOME_GOOGLE_SYNC_START_FAILED", startSyncEngine));
        launchDetached(syncAfterLogin());
        const QString email = toQt(answer.user.email);
        co_await sessions.announceSignIn(QStringLiteral("Bienvenue ") + email, email);
        if (self)
            self->replaceByDashboard(true);
        loader.hideLoader();
        co_return;
    } catch (const SessionActiveException&) {
        // Answered below by the question to force the sign-in.
        sessionActive = true;
    } catch (...) {
        // Shown to the user in the snack bar below.
        failure = std::current_exception();
    }
    loader.hideLoader();
    if (failure) {
        if (self)
            showSnackBar(self, humanGoogleSignInError(failure), FeedbackType::error);
        co_return;
    }
    if (!sessionActive || !self)
        co_return;

    // The dialog needs a living parent, hence the test of self just above. From here on the screen
    // is reached only through self, as it can close while the question is open.
    const bool force = co_await ConfirmDialog::ask(
        this, QStringLiteral("Session active"),
        QStringLiteral("Votre compte est deja connecte sur un autre appareil. Voulez-vous forcer la connexion et fermer "
                       "les autres sessions ?"),
        QStringLiteral("Annuler"), QStringLiteral("Forcer"));
    if (!force)
        co_return;
    loader.showLoader(loaderContext(self), QStringLiteral("Forcer la connexion..."));
    try {
        const LoginResponse answer
            = co_await AuthService().loginWithGoogleWindows(credential.state, credential.ticket, true);
        // Tested twice because entering the account suspends: the first test decides whether the
        // answer is used at all, the second whether there is still a screen to replace.
        if (self) {
            co_await enterGoogleAccount(sessions, answer);
            launchDetached(runBestEffortAsync("WELCOME_GOOGLE_SYNC_START_FAILED", startSyncEngine));
            if (self)
                self->replaceByDashboard(true);
        }
    } catch (const std::exception& error) {
        // The forced attempt ends silently; its cause is kept for diagnosis.
        logSwallowedFailure("WELCOME_GOOGLE_FORCED_LOGIN_FAILED", error.what());
    }
    loader.hideLoader();
}
