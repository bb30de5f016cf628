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
    // A step told why it runs (MarkStockDirty: the rebuild's reason).
    using ReasonedAction = std::function<QCoro::Task<>(QString reason)>;

    static void set(Hook hook, Action action);
    static void set(Hook hook, ReasonedAction action);
    static bool isSet(Hook hook);
    // Runs the registered step with `reason`; its error reaches the caller.
    static QCoro::Task<> run(Hook hook, QString reason = {});
    // Runs the registered step for a caller that goes on whatever happens: a
    // failure is logged under the step's own event ("STOP_SYNC_ENGINE_FAILED", ...).
    static QCoro::Task<> runBestEffort(Hook hook, QString reason = {});

    // The forced stock rebuild, filled by the stock rebuild coordinator: it
    // completes with the rebuild itself (only in a safe window of the user
    // interface when asked).
    enum class StockHook {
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
