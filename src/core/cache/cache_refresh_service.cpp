/*
 * Empties the display caches in one run without suspending: the memory lists and each stored key
 * are cleared in separate guarded steps, so one failure does not hold back the rest.
 */
#include "core/cache/cache_refresh_service.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"

CacheRefreshService& CacheRefreshService::instance()
{
    return processInstance<CacheRefreshService>();
}

QCoro::Task<> CacheRefreshService::clearAllCachesSafe()
{
    runBestEffort("CACHE_TRANSIENT_CLEAR_FAILED", [] { MemoryCacheService::instance().clearTransientUiStateOnly(); });
    for (const char* key : {"stock_cache", "cached_produits"}) {
        runBestEffort("CACHE_PREFERENCE_CLEAR_FAILED",
                      [key] { PreferencesStore::instance().remove(QString::fromLatin1(key)); });
    }
    co_return;
}
