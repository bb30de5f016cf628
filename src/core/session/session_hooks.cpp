#include "core/session/session_hooks.h"

#include "core/utils/singleton_registry.h"

#include <map>

namespace {
struct HookTable {
    std::map<SessionHooks::Hook, SessionHooks::ReasonedAction> actions;
};
} // namespace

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
