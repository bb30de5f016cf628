/*
 * Holds the sync operations registered by the engine and forwards each request to the matching
 * one. The setters fill one shared `Steps` record, and the request methods copy the step they need
 * out of it before calling. An empty step means that nothing is registered: `start` and
 * `bootstrap` then answer with `unavailableResult`, and the other forwarding calls do nothing.
 * `manualSync` adds session checks and error handling on top of `start`.
 */
#include "core/sync_engine/sync_requests.h"

#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/session/session_manager.h"
#include "core/utils/exception_text.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <optional>

namespace {

struct Steps {
    SyncRequests::StartStep start;
    SyncRequests::BootstrapStep bootstrap;
    SyncRequests::SchedulePullStep schedulePull;
    SyncRequests::ScheduleSyncStep scheduleSync;
    SyncRequests::ScheduleSyncWithStep scheduleSyncWith;
    SyncRequests::PeriodicPullStep startPeriodicPull;
    SyncRequests::PeriodicPullStep stopPeriodicPull;
};

// Setters and requests all go through this one instance, which is how a step set in one place is
// found by a caller elsewhere.
Steps& steps()
{
    return processInstance<Steps>();
}

} // namespace

// As with the other setters, a new registration replaces the previous one, and an empty function
// unregisters it.
void SyncRequests::setStart(StartStep step)
{
    steps().start = std::move(step);
}

void SyncRequests::setBootstrap(BootstrapStep step)
{
    steps().bootstrap = std::move(step);
}

void SyncRequests::setSchedulePull(SchedulePullStep step)
{
    steps().schedulePull = std::move(step);
}

void SyncRequests::setScheduleSync(ScheduleSyncStep step)
{
    steps().scheduleSync = std::move(step);
}

void SyncRequests::setScheduleSyncWith(ScheduleSyncWithStep step)
{
    steps().scheduleSyncWith = std::move(step);
}

void SyncRequests::setStartPeriodicPull(PeriodicPullStep step)
{
    steps().startPeriodicPull = std::move(step);
}

void SyncRequests::setStopPeriodicPull(PeriodicPullStep step)
{
    steps().stopPeriodicPull = std::move(step);
}

QCoro::Task<Json> SyncRequests::start(bool force, bool pullOnly, QString reason)
{
    // Copied first: the step may replace its own registration while it runs.
    const StartStep step = steps().start;
    if (!step)
        co_return unavailableResult();
    // Awaited here rather than handed on, so the copied step lives in this coroutine's frame until
    // the run ends. A step that is a coroutine lambda reads its captures from that copy while
    // suspended.
    co_return co_await step(force, pullOnly, std::move(reason));
}

QCoro::Task<Json> SyncRequests::manualSync()
{
    // Tested before the token, so a guest gets a successful result with nothing sent instead of
    // "not_logged".
    if (SessionManager::isGuest())
        co_return Json{{"ok", true}, {"sent", 0}, {"message", "guest_mode"}};
    const auto& session = SessionManager::currentSession();
    if (!session || session->token.isEmpty())
        co_return Json{{"ok", false}, {"sent", 0}, {"message", "not_logged"}};

    std::optional<std::string> failure;
    try {
        // The await has to stay inside the `try`: errors of the run surface there, and `start`
        // itself lets them through.
        co_return co_await start(true, false, QStringLiteral("manual"));
    } catch (...) { // logged just below
        failure = toStd(currentExceptionMessage());
    }
    // Only reached through the handler above, so `failure` is set and may be dereferenced.
    const Json record{{"event", "SYNC_MANAGER_DELEGATE_ENGINE_FAILED"},
                      {"error", *failure},
                      {"timestamp", toStd(SyncTime::nowLocalIso())}};
    runBestEffort("SYNC_LOG_WRITE_FAILED", [&record] { SyncFileLogger::logFailure(record); });
    co_return Json{{"ok", false}, {"sent", 0}, {"message", *failure}};
}

QCoro::Task<Json> SyncRequests::bootstrap()
{
    const BootstrapStep step = steps().bootstrap;
    if (!step)
        co_return unavailableResult();
    co_return co_await step();
}

void SyncRequests::schedulePull(std::chrono::milliseconds delay, QString reason)
{
    // The copy made in the condition keeps the function alive for the call, even if the step
    // registers a replacement meanwhile.
    if (const SchedulePullStep step = steps().schedulePull)
        step(delay, std::move(reason));
}

void SyncRequests::scheduleSync(QString reason)
{
    if (const ScheduleSyncStep step = steps().scheduleSync)
        step(std::move(reason));
}

void SyncRequests::scheduleSync(ScheduleOptions options, QString reason)
{
    // Without a detailed step the options are dropped: a request with force true and a 2000 ms
    // debounce becomes a plain request carrying just its reason.
    if (const ScheduleSyncWithStep step = steps().scheduleSyncWith)
        step(options, std::move(reason));
    else
        scheduleSync(std::move(reason));
}

void SyncRequests::startPeriodicPull()
{
    if (const PeriodicPullStep step = steps().startPeriodicPull)
        step();
}

void SyncRequests::stopPeriodicPull()
{
    if (const PeriodicPullStep step = steps().stopPeriodicPull)
        step();
}

Json SyncRequests::unavailableResult()
{
    return Json{{"ok", false}, {"message", kUnavailable}};
}

void SyncRequests::resetForTesting()
{
    // Assigning a fresh record empties all the steps at once, so requests behave again as they do
    // before any registration.
    steps() = Steps{};
}
