#include "core/logging/best_effort.h"

#include "support/await_task.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testsupport::loggedEvents;

// A failing step is logged under its event name and never reaches the caller.
TEST(BestEffort, FailureIsLoggedUnderItsEventAndSwallowed)
{
    runBestEffort("STEP_A_FAILED", [] { throw std::runtime_error("disk full"); });
    testsupport::awaitTask(runBestEffortAsync("STEP_B_FAILED", []() -> QCoro::Task<> {
        throw std::runtime_error("gone");
        co_return;
    }));
    runBestEffort("STEP_C_FAILED", [] {});
    const auto lines = loggedEvents();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "STEP_A_FAILED");
    EXPECT_EQ(lines[0]["error"], "disk full");
    EXPECT_EQ(lines[1]["event"], "STEP_B_FAILED");
    EXPECT_EQ(lines[1]["error"], "gone");
}

} // namespace
