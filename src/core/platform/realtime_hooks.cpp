/*
 * Keeps two replaceable start functions in one Starts record reached through processInstance, so
 * the part that registers a start and the code that runs it need not know each other. The start
 * coroutines complete at once when their slot is empty.
 */
#include "core/platform/realtime_hooks.h"

#include "core/utils/singleton_registry.h"

namespace {

struct Starts {
    RealtimeHooks::HandlerStart handler;
    RealtimeHooks::ChannelStart channel;
};

Starts& starts()
{
    return processInstance<Starts>();
}

} // namespace

void RealtimeHooks::setNotificationHandlerStart(HandlerStart start)
{
    starts().handler = std::move(start);
}

void RealtimeHooks::setChannelStart(ChannelStart start)
{
    starts().channel = std::move(start);
}

bool RealtimeHooks::hasNotificationHandler()
{
    return static_cast<bool>(starts().handler);
}

bool RealtimeHooks::hasChannel()
{
    return static_cast<bool>(starts().channel);
}

QCoro::Task<> RealtimeHooks::startNotificationHandler()
{
    // Copied first: the start may replace its own registration while it runs.
    const HandlerStart start = starts().handler;
    if (start)
        co_await start();
}

QCoro::Task<> RealtimeHooks::startChannel(qint64 tenantId, QString token)
{
    // Copied so the callable and its captures outlive the co_await, even if setChannelStart
    // replaces the slot meanwhile.
    const ChannelStart start = starts().channel;
    if (start)
        co_await start(tenantId, std::move(token));
}
