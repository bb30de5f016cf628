#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>

// Session changes (guest start, full and runtime resets) reach into the sync
// engine, caches, stock, cart and status holders. Those parts register their
// step here when they are created; a step nobody registered has nothing to do.
class SessionHooks {
public:
    enum class Hook {
        StopSyncEngine,
        DisconnectRealtime,
        StopConnectivityMonitoring,
        ClearMemoryCache,
        ResetStockEngine,
        ResetStockMergeGuard,
        ResetSyncIdempotency,
        ClearCart,
        WarmCaches,
        MarkStockDirty,
    };
    using Action = std::function<QCoro::Task<>()>;

    static void set(Hook hook, Action action);
    static bool isSet(Hook hook);
    // Runs the registered step; its error reaches the caller.
    static QCoro::Task<> run(Hook hook);

    // Stock steps that carry their caller's request, filled by the stock
    // rebuild coordinator. `MarkDirty` completes once a deferred rebuild is
    // queued; `Rebuild` completes with the rebuild itself (forced, and only in a
    // safe window of the user interface when asked).
    enum class StockHook {
        MarkDirty,
        Rebuild,
    };
    struct StockRequest {
        QStringList resources;
        QString reason;
        bool force = false;
        bool waitForSafeWindow = false;
    };
    using StockAction = std::function<QCoro::Task<>(StockRequest)>;

    static void setStock(StockHook hook, StockAction action);
    static bool isStockSet(StockHook hook);
    // Runs the registered step; its error reaches the caller.
    static QCoro::Task<> runStock(StockHook hook, StockRequest request);
};
