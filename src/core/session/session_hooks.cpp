/*
 * Stores callbacks by hook and runs them on demand, in two separate tables: plain steps, and stock
 * steps that receive a request. Callers await the callback's completion; a hook with no entry
 * completes at once.
 */
#include "core/session/session_hooks.h"

#include "core/utils/singleton_registry.h"

#include <map>

namespace {
struct HookTable {
    std::map<SessionHooks::Hook, SessionHooks::Action> actions;
    std::map<SessionHooks::StockHook, SessionHooks::StockAction> stockActions;
};
} // namespace

void SessionHooks::set(Hook hook, Action action)
{
    // Registering a hook again replaces its earlier step. The action must hold a callable, since
    // run() calls it without checking.
    processInstance<HookTable>().actions[hook] = std::move(action);
}

bool SessionHooks::isSet(Hook hook)
{
    return processInstance<HookTable>().actions.count(hook) > 0;
}

QCoro::Task<> SessionHooks::run(Hook hook)
{
    auto& actions = processInstance<HookTable>().actions;
    const auto it = actions.find(hook);
    if (it == actions.end())
        co_return;
    // Copy first: the step may replace its own registration.
    const Action action = it->second;
    co_await action();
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
    // The copy lives in the coroutine, so replacing the registration while the step is suspended
    // does not destroy the callable being run.
    const StockAction action = it->second;
    // The request is moved into the step, so its lists are handed over and not used here
    // afterwards.
    co_await action(std::move(request));
}
