/*
 * Runs coroutines through BackgroundTaskGuard::run and checks how their failures end up in the
 * diagnostic log. The first test holds a task at an AsyncCompletion, so the log can be read both
 * before and after the failure. The second gives the guard tasks that end without waiting, and
 * tells them apart by label.
 */
#include "core/sync/background_task_guard.h"

#include "core/db/async_completion.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testsupport::keysOf;
using testsupport::loggedEventsNamed;

// The failure comes after the caller has returned, and is reported and logged once.
TEST(BackgroundTaskGuard, FailureAfterTheFirstAwaitIsReportedAndLoggedOnce)
{
    const ConsoleCapture console;
    AsyncCompletion gate;
    bool started = false;
    BackgroundTaskGuard::run("refresh_pos_cache", [&gate, &started]() -> QCoro::Task<> {
        started = true;
        co_await gate.wait();
        throw std::runtime_error("disk full");
    });
    // The body runs inside run() up to its first await, so the flag is already set here.
    EXPECT_TRUE(started);
    EXPECT_TRUE(loggedEventsNamed("BACKGROUND_TASK_GUARDED_ERROR").empty());

    gate.complete();
    const auto records = loggedEventsNamed("BACKGROUND_TASK_GUARDED_ERROR");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["label"], "refresh_pos_cache");
    EXPECT_EQ(records[0]["error"], "disk full");
    const auto keys = keysOf(records[0]);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"event", "label", "error", "timestamp"}));
    EXPECT_EQ(console.lines().filter("refresh_pos_cache").filter("disk full").size(), 1);
}

// A failure before any await and an error that is no exception class are caught too; success leaves no trace.
TEST(BackgroundTaskGuard, EarlyAndForeignFailuresAreCaughtSuccessIsSilent)
{
    BackgroundTaskGuard::run("early", []() -> QCoro::Task<> {
        throw std::logic_error("bad state");
        // The unreachable co_return makes this lambda a coroutine; without it the throw would
        // leave a plain function call.
        co_return;
    });
    BackgroundTaskGuard::run("foreign", []() -> QCoro::Task<> {
        // An int has no what(), hence the "unknown error" text below.
        throw 42;
        co_return;
    });
    BackgroundTaskGuard::run("fine", []() -> QCoro::Task<> { co_return; });

    const auto records = loggedEventsNamed("BACKGROUND_TASK_GUARDED_ERROR");
    // Two records for three runs: "fine" added none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["label"], "early");
    EXPECT_EQ(records[0]["error"], "bad state");
    EXPECT_EQ(records[1]["label"], "foreign");
    EXPECT_EQ(records[1]["error"], "unknown error");
}

} // namespace
