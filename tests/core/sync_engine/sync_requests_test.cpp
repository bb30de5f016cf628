/*
 * Checks how SyncRequests passes calls on to steps registered at run time: what it answers when
 * none is registered, which arguments reach a registered one, and where a step's exception ends
 * up. Steps are set through static calls and stay in place from one call to the next until
 * replaced or reset, so a test's outcome depends on what is registered when it starts.
 */
#include "core/sync_engine/sync_requests.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

// Without an engine nobody is told that a sync ran: both runs answer a failed result.
TEST(SyncRequests, UnregisteredRunsAnswerUnavailable)
{
    const Json expected = {{"ok", false}, {"message", "sync_engine_unavailable"}};
    EXPECT_EQ(awaitTask(SyncRequests::bootstrap()), expected);
    EXPECT_EQ(awaitTask(SyncRequests::start(true, true, "r")), expected);
    // The scheduling calls have nothing to do and do not throw.
    SyncRequests::schedulePull(0ms, "r");
    SyncRequests::scheduleSync("r");
    SyncRequests::startPeriodicPull();
    SyncRequests::stopPeriodicPull();
}

TEST(SyncRequests, RegisteredStepsReceiveTheirArgumentsUntilReset)
{
    std::vector<std::string> calls;
    SyncRequests::setStart([&](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
        // std::to_string prints a bool as 0 or 1, so force true with pullOnly false is recorded as
        // "10".
        calls.push_back("start " + std::to_string(force) + std::to_string(pullOnly) + " " + toStd(reason));
        co_return Json{{"ok", true}, {"message", "done"}};
    });
    SyncRequests::setBootstrap([&]() -> QCoro::Task<Json> {
        calls.push_back("bootstrap");
        co_return Json{{"ok", true}};
    });
    SyncRequests::setSchedulePull([&](std::chrono::milliseconds delay, QString reason) {
        calls.push_back("pull " + std::to_string(delay.count()) + " " + toStd(reason));
    });
    SyncRequests::setScheduleSync([&](QString reason) { calls.push_back("sync " + toStd(reason)); });
    SyncRequests::setStartPeriodicPull([&] { calls.push_back("periodic on"); });
    SyncRequests::setStopPeriodicPull([&] { calls.push_back("periodic off"); });

    // Called without arguments, start passes force false, pullOnly false and the reason "manual",
    // recorded as "start 00 manual".
    EXPECT_EQ(awaitTask(SyncRequests::start()), (Json{{"ok", true}, {"message", "done"}}));
    awaitTask(SyncRequests::start(true, false, "x"));
    EXPECT_EQ(awaitTask(SyncRequests::bootstrap()), (Json{{"ok", true}}));
    SyncRequests::schedulePull(250ms, "later");
    SyncRequests::scheduleSync("backend_reachable");
    SyncRequests::startPeriodicPull();
    SyncRequests::stopPeriodicPull();
    EXPECT_EQ(calls, (std::vector<std::string>{"start 00 manual", "start 10 x", "bootstrap", "pull 250 later",
                                               "sync backend_reachable", "periodic on", "periodic off"}));

    // The steps refer to the local calls list, so they are dropped before it goes out of scope.
    // The count staying at 7 shows that neither call after the reset reached an old step.
    SyncRequests::resetForTesting();
    EXPECT_EQ(awaitTask(SyncRequests::bootstrap())["ok"], false);
    SyncRequests::startPeriodicPull();
    EXPECT_EQ(calls.size(), 7u);
}

// The engine's own failure is the caller's to handle, not turned into a result.
TEST(SyncRequests, StepErrorsReachTheCaller)
{
    // The co_return is never reached, but it makes the lambda a coroutine: the exception is then
    // kept in the task and comes out when it is awaited, not when the step is called.
    SyncRequests::setBootstrap([]() -> QCoro::Task<Json> {
        throw std::runtime_error("engine broken");
        co_return Json();
    });
    // This step is a plain function, so its exception leaves schedulePull directly, with nothing
    // to await.
    SyncRequests::setSchedulePull([](std::chrono::milliseconds, QString) { throw std::runtime_error("no timer"); });
    EXPECT_THROW(awaitTask(SyncRequests::bootstrap()), std::runtime_error);
    EXPECT_THROW(SyncRequests::schedulePull(0ms, "r"), std::runtime_error);
}

} // namespace

namespace {

// A scheduled run with its own debounce reaches the detailed step; without one
// the plain step still schedules a run under the same reason.
TEST(SyncRequests, DetailedScheduleFallsBackToThePlainStep)
{
    std::vector<std::string> calls;
    SyncRequests::setScheduleSync([&](QString reason) { calls.push_back("plain " + toStd(reason)); });
    // With just the plain step registered, the debounce and both flags are lost and the reason
    // alone gets through.
    SyncRequests::scheduleSync({2000ms, true, false}, "follow_up");
    SyncRequests::setScheduleSyncWith([&](SyncRequests::ScheduleOptions options, QString reason) {
        calls.push_back("with " + std::to_string(options.debounce.count()) + std::to_string(options.force) +
                        std::to_string(options.pullOnly) + " " + toStd(reason));
    });
    // The same call now goes to the detailed step alone, although the plain one is still
    // registered. The fields are joined without separators: 2000, 1 and 0 give "200010".
    SyncRequests::scheduleSync({2000ms, true, false}, "follow_up");
    EXPECT_EQ(calls, (std::vector<std::string>{"plain follow_up", "with 200010 follow_up"}));
    SyncRequests::resetForTesting();
}

} // namespace
