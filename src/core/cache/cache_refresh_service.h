#pragma once

#include <QCoro/QCoroTask>

// Drops what a stock rebuild makes stale for display: the client and register
// lists in memory and the stored stock and product caches.
class CacheRefreshService final {
public:
    static CacheRefreshService& instance();

    // Clears the transient memory lists, then removes "stock_cache" and
    // "cached_produits". Each step runs even when the one before failed; never fails.
    QCoro::Task<> clearAllCachesSafe();
};
