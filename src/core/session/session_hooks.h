#pragma once

#include <QCoro/QCoroTask>
#include <QString>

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
};
