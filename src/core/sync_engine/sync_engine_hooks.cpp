/*
 * Forwards sync requests to whichever steps are registered, so callers need no direct link to the
 * engine. The setters fill one shared set of steps, and each call copies its step out of that set
 * before running it. Without a registered step, the calls that return a result answer with the
 * unavailable result, and the others do nothing.
 */
#include "core/sync_engine/sync_engine_hooks.h"

#include "core/utils/singleton_registry.h"

namespace {

struct Steps {
    SyncEngineHooks::StartStep start;
    SyncEngineHooks::BootstrapStep bootstrap;
    SyncEngineHooks::SchedulePullStep schedulePull;
    SyncEngineHooks::ScheduleSyncStep scheduleSync;
    SyncEngineHooks::ScheduleSyncWithStep scheduleSyncWith;
    SyncEngineHooks::PeriodicPullStep startPeriodicPull;
    SyncEngineHooks::PeriodicPullStep stopPeriodicPull;
};

Steps& steps()
{
    return processInstance<Steps>();
}

} // namespace

void SyncEngineHooks::setStart(StartStep step)
{
    // Replaces the earlier step; an empty one unregisters it, and start() then answers
    // unavailable.
    steps().start = std::move(step);
}

void SyncEngineHooks::setBootstrap(BootstrapStep step)
{
    steps().bootstrap = std::move(step);
}

void SyncEngineHooks::setSchedulePull(SchedulePullStep step)
{
    steps().schedulePull = std::move(step);
}

void SyncEngineHooks::setScheduleSync(ScheduleSyncStep step)
{
    steps().scheduleSync = std::move(step);
}

void SyncEngineHooks::setScheduleSyncWith(ScheduleSyncWithStep step)
{
    steps().scheduleSyncWith = std::move(step);
}

void SyncEngineHooks::setStartPeriodicPull(PeriodicPullStep step)
{
    steps().startPeriodicPull = std::move(step);
}

void SyncEngineHooks::setStopPeriodicPull(PeriodicPullStep step)
{
    steps().stopPeriodicPull = std::move(step);
}

QCoro::Task<Json> SyncEngineHooks::start(bool force, bool pullOnly, QString reason)
{
    // Copied first: the step may replace its own registration while it runs.
    const StartStep step = steps().start;
    if (!step)
        co_return unavailableResult();
    co_return co_await step(force, pullOnly, std::move(reason));
}

QCoro::Task<Json> SyncEngineHooks::bootstrap()
{
    const BootstrapStep step = steps().bootstrap;
    if (!step)
        co_return unavailableResult();
    // The local copy sits in this coroutine's frame, so whatever the step captured stays alive
    // until the awaited task ends.
    co_return co_await step();
}

void SyncEngineHooks::schedulePull(std::chrono::milliseconds delay, QString reason)
{
    if (const SchedulePullStep step = steps().schedulePull)
        step(delay, std::move(reason));
}

void SyncEngineHooks::scheduleSync(QString reason)
{
    if (const ScheduleSyncStep step = steps().scheduleSync)
        step(std::move(reason));
}

void SyncEngineHooks::scheduleSync(ScheduleOptions options, QString reason)
{
    // Only one of the two steps runs. Without the step that takes options, the request falls back
    // to the plain one, which receives the reason but not the options; with neither registered the
    // request is dropped.
    if (const ScheduleSyncWithStep step = steps().scheduleSyncWith)
        step(options, std::move(reason));
    else
        scheduleSync(std::move(reason));
}

void SyncEngineHooks::startPeriodicPull()
{
    if (const PeriodicPullStep step = steps().startPeriodicPull)
        step();
}

void SyncEngineHooks::stopPeriodicPull()
{
    if (const PeriodicPullStep step = steps().stopPeriodicPull)
        step();
}

Json SyncEngineHooks::unavailableResult()
{
    return Json{{"ok", false}, {"message", kUnavailable}};
}

void SyncEngineHooks::resetForTesting()
{
    // Clears all seven steps at once, so each has to be registered again before its call has any
    // effect.
    steps() = Steps{};
}
