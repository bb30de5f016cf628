/*
 * Runs the background work of a resumed workspace in a fixed order: publish the status, warm the
 * caches, rebuild the stock, then ask the server about the session. The local steps are awaited
 * one by one and need no connection. The server's verdict decides the rest: accepted starts the
 * synchronisation, refused records the session as expired, and any other verdict leaves everything
 * as it is.
 */
#include "core/startup/workspace_resume.h"

#include "core/auth/remote_session_check.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/cache_warmup.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/session_manager.h"
#include "core/sync_engine/login_sync_ux_controller.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/async_task.h"

const QString WorkspaceResume::kSyncingMessage = QStringLiteral("Synchronisation en cours...");
const QString WorkspaceResume::kExpiredMessage = QStringLiteral("Session en ligne expiree. Vous pouvez continuer hors ligne.");

namespace {

QCoro::Task<> warmCaches()
{
    co_await CacheWarmup::warmCaches();
}

QCoro::Task<> rebuildStock()
{
    // Both locals live in the coroutine's frame, so they stay valid until the awaited rebuild has
    // finished.
    const QStringList resources{QStringLiteral("stock")};
    const QString reason = QString::fromLatin1(WorkspaceResume::kStockReason);
    co_await StockRebuildCoordinator::instance().rebuildIfNeededShared(resources, reason);
}

QCoro::Task<> startSync()
{
    co_await SyncRequests::start();
}

bool hasSessionToken()
{
    const auto& session = SessionManager::currentSession();
    return session && !session->token.isEmpty();
}

} // namespace

QCoro::Task<> WorkspaceResume::runBackground(QString reason, bool online)
{
    LoginSyncUxController::markState(QStringLiteral("syncBackground"), kSyncingMessage, reason);
    // Bound to locals: a std::function temporary inside co_await is destroyed twice by g++ 12.
    QCoro::Task<> warm = runBestEffortAsync("WELCOME_RESUME_WARM_CACHES_FAILED", warmCaches);
    co_await std::move(warm);
    QCoro::Task<> rebuild = runBestEffortAsync("WELCOME_RESUME_STOCK_REBUILD_FAILED", rebuildStock);
    co_await std::move(rebuild);
    // The token is read after the local steps, so a session that ended meanwhile is noticed;
    // `online` is still the caller's value from the start.
    if (!online || !hasSessionToken())
        co_return;

    const RemoteSessionVerdict verdict = co_await RemoteSessionCheck::check();
    if (verdict == RemoteSessionVerdict::accepted) {
        // Detached, so the pull below is requested without waiting for this run to finish.
        launchDetached(runBestEffortAsync("WELCOME_RESUME_SYNC_START_FAILED", startSync));
        LoginSyncUxController::runResumePullInBackground(reason);
    } else if (verdict == RemoteSessionVerdict::refused) {
        markSessionExpired(reason);
    }
}

// Changes the stored preferences and the published status, not the session itself. If the second
// write fails, the first stays stored and the last two preferences keep their former values.
void WorkspaceResume::markSessionExpired(const QString& reason)
{
    auto& prefs = PreferencesStore::instance();
    // In this order; a failed write stops the rest, the status is still published.
    [[maybe_unused]] const bool written = prefs.setBool(QStringLiteral("tiravend_remote_token_valid"), false)
        && prefs.setBool(QStringLiteral("tiravend_sync_allowed"), false)
        && prefs.setString(QStringLiteral("tiravend_remote_session_status"), QStringLiteral("expired"))
        && prefs.setString(QStringLiteral("tiravend_remote_session_message"), kExpiredMessage);
    LoginSyncUxController::markState(QStringLiteral("sessionExpired"), kExpiredMessage, reason);
}
