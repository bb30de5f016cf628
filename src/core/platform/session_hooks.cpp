/*
 * Keeps at most one coroutine per hook in a HookTable, with the stock steps in a map of their own
 * because they take a request instead of a reason. Setting a hook again replaces its step, and
 * running a hook without one completes at once. run and runStock let a step's error through, while
 * runBestEffort wraps run and passes along the event name for a failure.
 */
#include "core/platform/session_hooks.h"

#include "core/logging/best_effort.h"
#include "core/utils/singleton_registry.h"

#include <map>

namespace {

struct HookTable {
    std::map<SessionHooks::Hook, SessionHooks::ReasonedAction> actions;
    std::map<SessionHooks::StockHook, SessionHooks::StockAction> stockActions;
};

// A new Hook needs its case here: without a default the compiler can warn about a missing one, and
// reaching Q_UNREACHABLE is undefined behaviour.
const char* failureEvent(SessionHooks::Hook hook)
{
    switch (hook) {
    case SessionHooks::Hook::StopSyncEngine:
        return "STOP_SYNC_ENGINE_FAILED";
    case SessionHooks::Hook::DisconnectRealtime:
        return "DISCONNECT_REALTIME_FAILED";
    case SessionHooks::Hook::StopConnectivityMonitoring:
        return "STOP_CONNECTIVITY_MONITORING_FAILED";
    case SessionHooks::Hook::ClearMemoryCache:
        return "CLEAR_MEMORY_CACHE_FAILED";
    case SessionHooks::Hook::ResetStockEngine:
        return "RESET_STOCK_ENGINE_FAILED";
    case SessionHooks::Hook::ResetStockMergeGuard:
        return "RESET_STOCK_MERGE_GUARD_FAILED";
    case SessionHooks::Hook::ResetSyncIdempotency:
        return "RESET_SYNC_IDEMPOTENCY_FAILED";
    case SessionHooks::Hook::ClearCart:
        return "CLEAR_CART_FAILED";
    case SessionHooks::Hook::WarmCaches:
        return "WARM_CACHES_FAILED";
    case SessionHooks::Hook::MarkStockDirty:
        return "MARK_STOCK_DIRTY_FAILED";
    }
    Q_UNREACHABLE();
}

} // namespace

// Wrapped to drop the reason, so one map and one run() serve both kinds of step.
void SessionHooks::set(Hook hook, Action action)
{
    set(hook, ReasonedAction([action = std::move(action)](QString) { return action(); }));
}

void SessionHooks::set(Hook hook, ReasonedAction action)
{
    processInstance<HookTable>().actions[hook] = std::move(action);
}

bool SessionHooks::isSet(Hook hook)
{
    return processInstance<HookTable>().actions.count(hook) > 0;
}

QCoro::Task<> SessionHooks::run(Hook hook, QString reason)
{
    auto& actions = processInstance<HookTable>().actions;
    const auto it = actions.find(hook);
    if (it == actions.end())
        co_return;
    // Copy first: the step may replace its own registration.
    const ReasonedAction action = it->second;
    co_await action(std::move(reason));
}

QCoro::Task<> SessionHooks::runBestEffort(Hook hook, QString reason)
{
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    auto step = [hook, reason] { return run(hook, reason); };
    co_await runBestEffortAsync(failureEvent(hook), std::move(step));
}

void SessionHooks::setStock(StockHook hook, StockAction action)
{
    processInstance<HookTable>().stockActions[hook] = std::move(action);
}

bool SessionHooks::isStockSet(StockHook hook)
{
    return processInstance<HookTable>().stockActions.count(hook) > 0;
}

QCoro::Task<> SessionHooks::runStock(StockHook hook, StockRequest request)
{
    auto& actions = processInstance<HookTable>().stockActions;
    const auto it = actions.find(hook);
    if (it == actions.end())
        co_return;
    // The copy keeps the callable's captures alive while its coroutine is suspended, even if
    // setStock replaces the entry.
    const StockAction action = it->second;
    co_await action(std::move(request));
}
