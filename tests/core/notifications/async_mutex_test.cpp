#include "core/notifications/async_mutex.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <vector>

namespace {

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
TEST(AsyncMutex, HoldersNeverOverlapAndComeInArrivalOrder)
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

// A newcomer arriving while ownership is being handed over waits behind the waiter that was promised it.
TEST(AsyncMutex, HandOverCannotBeOvertaken)
{
    AsyncMutex mutex;
    std::vector<int> trace;
    std::optional<QCoro::Task<>> newcomer;
    auto releaser = [](AsyncMutex& m, std::vector<int>& t, std::optional<QCoro::Task<>>& late) -> QCoro::Task<> {
        {
            const auto guard = co_await m.lock();
            co_await pause();
        }
        // Released: the waiter resumes in a later turn, but the lock is already its own.
        t.push_back(0);
        late.emplace(holder(m, 2, t));
    }(mutex, trace, newcomer);
    auto waiter = holder(mutex, 1, trace);
    testsupport::awaitTask(std::move(releaser));
    ASSERT_TRUE(newcomer.has_value());
    testsupport::awaitTask(std::move(waiter));
    testsupport::awaitTask(std::move(*newcomer));
    EXPECT_EQ(trace, (std::vector<int>{0, 1, -1, 2, -2}));
}

// Free lock: taken at once, without waiting for the event loop.
TEST(AsyncMutex, UncontendedLockIsTakenImmediately)
{
    AsyncMutex mutex;
    std::vector<int> trace;
    auto task = [](AsyncMutex& m, std::vector<int>& t) -> QCoro::Task<> {
        const auto guard = co_await m.lock();
        t.push_back(1);
    }(mutex, trace);
    EXPECT_EQ(trace, std::vector<int>{1});
    EXPECT_FALSE(mutex.isLocked());
    testsupport::awaitTask(std::move(task));
}

} // namespace
