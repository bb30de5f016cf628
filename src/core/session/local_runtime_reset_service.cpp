#include "core/session/local_runtime_reset_service.h"

#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/pos_session.h"
#include "core/session/runtime_reset_guard.h"
#include "core/sync/sync_status_holder.h"

#include <array>

namespace {

constexpr std::array kCacheKeys = {"pos_cache", "pos_last_ticket", "pos_suspended_cart", "pos_selected_caisse_uuid",
                                   "stock_cache", "dashboard_cache", "cached_produits", "cached_clients", "caisses_cache"};

} // namespace

bool LocalRuntimeResetService::isCacheLikeKey(const QString& key)
{
    const QString lower = key.toLower();
    for (const char* name : kCacheKeys) {
        if (lower == QLatin1String(name))
            return true;
    }
    return lower.startsWith(QStringLiteral("cached_")) || lower.endsWith(QStringLiteral("_cache"));
}

QCoro::Task<> LocalRuntimeResetService::clearRuntime(QString reason)
{
    RuntimeResetScope scope(reason);
    co_await clearMemoryOnly();
    auto& prefs = PreferencesStore::instance();
    for (const QString& key : prefs.keys()) {
        if (isCacheLikeKey(key))
            prefs.remove(key);
    }
}

QCoro::Task<> LocalRuntimeResetService::clearMemoryOnly()
{
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ClearMemoryCache);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetStockEngine);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetStockMergeGuard);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetSyncIdempotency);
    co_await runBestEffortAsync("POS_SESSION_CLEAR_FAILED", [] { return PosSession::clearAsync(); });
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ClearCart);
    SyncStatusHolder::instance().setValue({{"status", "idle"}});
}
