#include "core/utils/async_task.h"

#include "support/await_task.h"
#include "support/console_capture.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace {

QCoro::Task<int> delayedValue(int value)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
    co_return value;
}

QCoro::Task<> failsLater(bool* reached)
{
    co_await delayedValue(1);
    *reached = true;
    throw std::runtime_error("boom");
}

TEST(AsyncTask, DetachedFailureIsCaughtAndThePipelineGoesOn)
{
    ConsoleCapture console;
    bool reached = false;
    launchDetached(failsLater(&reached));
    EXPECT_TRUE(testsupport::waitUntil([&] { return reached; }));
    // The error was printed, not thrown into the event loop.
    EXPECT_EQ(testsupport::awaitTask(delayedValue(3)), 3);
    // Two lines: the error, then its type where a stack trace would be.
    EXPECT_EQ(console.lines(), (QStringList{"ZONE ERROR: boom", "std::runtime_error"}));
}

// An error that is no std::exception still gives two lines.
TEST(AsyncTask, DetachedFailureOfAnyTypeIsPrinted)
{
    ConsoleCapture console;
    launchDetached([]() -> QCoro::Task<> {
        co_await delayedValue(1);
        throw 42;
    }());
    EXPECT_TRUE(testsupport::waitUntil([&] { return console.lines().size() == 2; }));
    EXPECT_EQ(console.lines(), (QStringList{"ZONE ERROR: unknown error", "int"}));
}

TEST(AsyncTask, AwaitTaskRethrowsTheTaskError)
{
    bool reached = false;
    EXPECT_THROW(testsupport::awaitTask(failsLater(&reached)), std::runtime_error);
}

} // namespace
