/*
 * Empties what the running application holds in memory, then removes matching preference keys.
 * clearRuntime() and clearAccountData() share the same memory steps and differ only in the
 * predicate that picks the keys. Both hold a RuntimeResetScope for the whole coroutine,
 * suspensions included, so RuntimeResetGuard reports a reset until the last key is handled.
 */
#include "core/session/local_runtime_reset_service.h"

#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/pos_session.h"
#include "core/session/runtime_reset_guard.h"
#include "core/sync/sync_status_holder.h"

#include <array>

namespace {

// Entries must be lower case, because isCacheLikeKey() lowers the key before comparing.
constexpr std::array kCacheKeys = {"pos_cache", "pos_last_ticket", "pos_suspended_cart", "pos_selected_caisse_uuid",
                                   "stock_cache", "dashboard_cache", "cached_produits", "cached_clients", "caisses_cache"};

constexpr auto kInvoiceDetailPrefix = "facture_detail_";

void removePreferencesWhere(bool (*matches)(const QString&))
{
    auto& prefs = PreferencesStore::instance();
    for (const QString& key : prefs.keys()) {
        // The result of a removal is not checked: a key that cannot be removed does not stop the
        // others.
        if (matches(key))
            prefs.remove(key);
    }
}

} // namespace

const QStringList& LocalRuntimeResetService::pullCursorKeys()
{
    static const QStringList keys = {"last_sync_at", "last_local_sync_at", "sync_last_pull_at",
                                     "ordamontex_last_sync_at", "last_pull_at"};
    return keys;
}

bool LocalRuntimeResetService::isAccountDataKey(const QString& key)
{
    // Wider than isCacheLikeKey(): "last_sync_at" and "facture_detail_12" match here but survive
    // clearRuntime(). Cursor names and the invoice prefix are compared with their exact case.
    return isCacheLikeKey(key) || pullCursorKeys().contains(key)
        || key.startsWith(QLatin1String(kInvoiceDetailPrefix));
}

QCoro::Task<> LocalRuntimeResetService::clearAccountData(QString reason)
{
    RuntimeResetScope scope(reason);
    co_await clearMemoryOnly();
    removePreferencesWhere(&LocalRuntimeResetService::isAccountDataKey);
}

bool LocalRuntimeResetService::isCacheLikeKey(const QString& key)
{
    const QString lower = key.toLower();
    for (const char* name : kCacheKeys) {
        if (lower == QLatin1String(name))
            return true;
    }
    // Catches cache keys absent from the list, so a new preference named "cached_x" or "x_cache"
    // is wiped by every reset that removes keys.
    return lower.startsWith(QStringLiteral("cached_")) || lower.endsWith(QStringLiteral("_cache"));
}

QCoro::Task<> LocalRuntimeResetService::clearRuntime(QString reason)
{
    RuntimeResetScope scope(reason);
    co_await clearMemoryOnly();
    removePreferencesWhere(&LocalRuntimeResetService::isCacheLikeKey);
}

QCoro::Task<> LocalRuntimeResetService::clearMemoryOnly()
{
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ClearMemoryCache);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetStockEngine);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetStockMergeGuard);
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ResetSyncIdempotency);
    // This step also removes the stored register selection from the preferences, not just the one
    // in memory.
    co_await runBestEffortAsync("POS_SESSION_CLEAR_FAILED", [] { return PosSession::clearAsync(); });
    co_await SessionHooks::runBestEffort(SessionHooks::Hook::ClearCart);
    // Set after the other steps, so the idle status appears only once they have finished or
    // failed.
    SyncStatusHolder::instance().setValue({{"status", "idle"}});
}
