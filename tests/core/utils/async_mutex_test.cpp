#include "core/utils/async_mutex.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <string>
#include <vector>

namespace {

QCoro::Task<> holdOnce(AsyncMutex& mutex, std::vector<std::string>& log, std::string name)
{
    co_await mutex.acquire();
    log.push_back(name);
    mutex.release();
}

QCoro::Task<> acquireOnly(AsyncMutex& mutex)
{
    co_await mutex.acquire();
}

// A release without waiters frees the lock; the next acquire holds it at once, in the same turn.
TEST(AsyncMutex, FreeLockIsTakenWithoutWaitingATurn)
{
    AsyncMutex mutex;
    auto first = acquireOnly(mutex);
    EXPECT_TRUE(first.isReady());
    mutex.release();
    EXPECT_FALSE(mutex.isLocked());
    auto second = acquireOnly(mutex);
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(mutex.isLocked());
    mutex.release();
}

// Waiters get the lock in arrival order.
TEST(AsyncMutex, WaitersAreServedFirstInFirstOut)
{
    AsyncMutex mutex;
    testsupport::awaitTask(acquireOnly(mutex));
    std::vector<std::string> log;
    auto a = holdOnce(mutex, log, "a");
    auto b = holdOnce(mutex, log, "b");
    auto c = holdOnce(mutex, log, "c");
    EXPECT_EQ(mutex.waiterCount(), 3);
    mutex.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.isReady(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(mutex.isLocked());
}

// The hand-over happens in a later turn and the lock stays taken meanwhile, so a
// task asking between the release and the waiter's resumption queues behind it.
TEST(AsyncMutex, HandOverIsDeferredAndCannotBeOvertaken)
{
    AsyncMutex mutex;
    testsupport::awaitTask(acquireOnly(mutex));
    std::vector<std::string> log;
    auto waiter = holdOnce(mutex, log, "waiter");
    mutex.release();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(mutex.isLocked());
    auto latecomer = holdOnce(mutex, log, "latecomer");
    EXPECT_FALSE(latecomer.isReady());
    ASSERT_TRUE(testsupport::waitUntil([&] { return latecomer.isReady(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"waiter", "latecomer"}));
}

QCoro::Task<> pause()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
}

// Holds the lock across a wait, recording when it enters and leaves.
QCoro::Task<> holder(AsyncMutex& mutex, int name, std::vector<int>& trace)
{
    const auto guard = co_await mutex.lock();
    trace.push_back(name);
    co_await pause();
    trace.push_back(-name);
}

// Waiters get the lock one at a time, in the order they asked for it.
TEST(AsyncMutex, GuardHoldsAcrossWaitsAndReleasesOnExit)
{
    AsyncMutex mutex;
    std::vector<int> trace;
    auto first = holder(mutex, 1, trace);
    auto second = holder(mutex, 2, trace);
    auto third = holder(mutex, 3, trace);
    EXPECT_TRUE(mutex.isLocked());
    testsupport::awaitTask(std::move(first));
    testsupport::awaitTask(std::move(second));
    testsupport::awaitTask(std::move(third));
    EXPECT_EQ(trace, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
