/*
 * Checks how SyncEngineHooks passes calls on to whatever steps are registered: the arguments they
 * receive, the answers without any step, and the errors that come back. Registrations are static
 * and outlast the call that made them, so a test whose steps capture local variables resets them
 * before those variables go away. Most steps just append a line to a list, which shows both the
 * arguments and the order of the calls.
 */
#include "core/sync_engine/sync_engine_hooks.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// Without an engine nobody is told that a sync ran: both runs answer a failed result.
TEST(SyncEngineHooks, UnregisteredRunsAnswerUnavailable)
{
    // A run must still give its caller a result, so the missing engine shows as a failure with a
    // message of its own.
    const Json expected = {{"ok", false}, {"message", "sync_engine_unavailable"}};
    EXPECT_EQ(awaitTask(SyncEngineHooks::bootstrap()), expected);
    EXPECT_EQ(awaitTask(SyncEngineHooks::start(true, true, "r")), expected);
    // The scheduling calls have nothing to do and do not throw.
    SyncEngineHooks::schedulePull(0ms, "r");
    SyncEngineHooks::scheduleSync("r");
    SyncEngineHooks::startPeriodicPull();
    SyncEngineHooks::stopPeriodicPull();
}

// Each step gets what its caller passed, and after the reset the calls act as if no engine had
// registered.
TEST(SyncEngineHooks, RegisteredStepsReceiveTheirArgumentsUntilReset)
{
    std::vector<std::string> calls;
    SyncEngineHooks::setStart([&](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
        // A bool prints as 0 or 1, so start(true, false, "x") is recorded as "start 10 x".
        calls.push_back("start " + std::to_string(force) + std::to_string(pullOnly) + " " + toStd(reason));
        co_return Json{{"ok", true}, {"message", "done"}};
    });
    SyncEngineHooks::setBootstrap([&]() -> QCoro::Task<Json> {
        calls.push_back("bootstrap");
        co_return Json{{"ok", true}};
    });
    SyncEngineHooks::setSchedulePull([&](std::chrono::milliseconds delay, QString reason) {
        calls.push_back("pull " + std::to_string(delay.count()) + " " + toStd(reason));
    });
    SyncEngineHooks::setScheduleSync([&](QString reason) { calls.push_back("sync " + toStd(reason)); });
    SyncEngineHooks::setStartPeriodicPull([&] { calls.push_back("periodic on"); });
    SyncEngineHooks::setStopPeriodicPull([&] { calls.push_back("periodic off"); });

    // Called without arguments, start passes false, false and "manual", hence "start 00 manual" in
    // the list.
    EXPECT_EQ(awaitTask(SyncEngineHooks::start()), (Json{{"ok", true}, {"message", "done"}}));
    awaitTask(SyncEngineHooks::start(true, false, "x"));
    EXPECT_EQ(awaitTask(SyncEngineHooks::bootstrap()), (Json{{"ok", true}}));
    SyncEngineHooks::schedulePull(250ms, "later");
    SyncEngineHooks::scheduleSync("backend_reachable");
    SyncEngineHooks::startPeriodicPull();
    SyncEngineHooks::stopPeriodicPull();
    EXPECT_EQ(calls, (std::vector<std::string>{"start 00 manual", "start 10 x", "bootstrap", "pull 250 later",
                                               "sync backend_reachable", "periodic on", "periodic off"}));

    SyncEngineHooks::resetForTesting();
    // The earlier step answered ok, so a false here shows that it is gone.
    EXPECT_EQ(awaitTask(SyncEngineHooks::bootstrap())["ok"], false);
    SyncEngineHooks::startPeriodicPull();
    // Still the seven calls from before the reset: neither the bootstrap nor the periodic call
    // reached its old step.
    EXPECT_EQ(calls.size(), 7u);
}

// The engine's own failure is the caller's to handle, not turned into a result.
TEST(SyncEngineHooks, StepErrorsReachTheCaller)
{
    SyncEngineHooks::setBootstrap([]() -> QCoro::Task<Json> {
        throw std::runtime_error("engine broken");
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task and rethrown on await, not thrown while the task is being created.
        co_return Json();
    });
    // This step is a plain function, so its exception leaves schedulePull directly.
    SyncEngineHooks::setSchedulePull([](std::chrono::milliseconds, QString) { throw std::runtime_error("no timer"); });
    EXPECT_THROW(awaitTask(SyncEngineHooks::bootstrap()), std::runtime_error);
    EXPECT_THROW(SyncEngineHooks::schedulePull(0ms, "r"), std::runtime_error);
}

} // namespace

namespace {

// A scheduled run with its own debounce reaches the detailed step; without one
// the plain step still schedules a run under the same reason.
TEST(SyncEngineHooks, DetailedScheduleFallsBackToThePlainStep)
{
    std::vector<std::string> calls;
    SyncEngineHooks::setScheduleSync([&](QString reason) { calls.push_back("plain " + toStd(reason)); });
    // No detailed step is set yet, so the options are dropped and only the reason arrives.
    SyncEngineHooks::scheduleSync({2000ms, true, false}, "follow_up");
    SyncEngineHooks::setScheduleSyncWith([&](SyncEngineHooks::ScheduleOptions options, QString reason) {
        // The three values are joined without separators: 2000, 1 and 0 give "200010".
        calls.push_back("with " + std::to_string(options.debounce.count()) + std::to_string(options.force) +
                        std::to_string(options.pullOnly) + " " + toStd(reason));
    });
    // With both steps set only the detailed one runs; a call to both would leave a third entry.
    SyncEngineHooks::scheduleSync({2000ms, true, false}, "follow_up");
    EXPECT_EQ(calls, (std::vector<std::string>{"plain follow_up", "with 200010 follow_up"}));
    // Both steps hold a reference to the local list, so they must go before it does.
    SyncEngineHooks::resetForTesting();
}

} // namespace
