/*
 * Counts nested resets and keeps the latest reason. For example, entering "A" then "B" gives depth
 * 2; one leave gives depth 1 with reason "B", and the next gives depth 0 and no reason.
 */
#include "core/session/runtime_reset_guard.h"

#include "core/utils/singleton_registry.h"

namespace {
struct GuardState {
    int depth = 0;
    std::optional<QString> reason;
};
} // namespace

int RuntimeResetGuard::depth()
{
    return processInstance<GuardState>().depth;
}

std::optional<QString> RuntimeResetGuard::reason()
{
    return processInstance<GuardState>().reason;
}

void RuntimeResetGuard::enter(const QString& reason)
{
    auto& state = processInstance<GuardState>();
    ++state.depth;
    state.reason = reason;
}

void RuntimeResetGuard::leave()
{
    auto& state = processInstance<GuardState>();
    // An extra leave() has no effect at zero, so the depth never becomes negative and later resets
    // still count correctly.
    if (state.depth > 0)
        --state.depth;
    if (state.depth == 0)
        state.reason.reset();
}
