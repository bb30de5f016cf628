#include "core/utils/clock_timer.h"

#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

// The deadline is read on the clock: one millisecond short does not fire.
TEST(ClockTimer, FiresOnceAtItsDeadlineOnTheFakeClock)
{
    FakeClock clock;
    ClockTimer timer;
    QSignalSpy fired(&timer, &ClockTimer::timeout);
    timer.start(900ms);

    advanceTimers(clock, 899ms);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_EQ(timer.remaining(), 1ms);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(fired.count(), 1);
    EXPECT_FALSE(timer.isActive());
    advanceTimers(clock, 5000ms);
    EXPECT_EQ(fired.count(), 1);
}

// Restarting drops the earlier deadline; stopping drops it altogether.
TEST(ClockTimer, RestartAndStop)
{
    FakeClock clock;
    ClockTimer timer;
    QSignalSpy fired(&timer, &ClockTimer::timeout);
    timer.start(500ms);
    advanceTimers(clock, 400ms);
    timer.start(500ms);
    advanceTimers(clock, 400ms);
    EXPECT_EQ(fired.count(), 0);
    advanceTimers(clock, 100ms);
    EXPECT_EQ(fired.count(), 1);

    timer.start(100ms);
    timer.stop();
    advanceTimers(clock, 1000ms);
    EXPECT_EQ(fired.count(), 1);
}

// Timers fire in deadline order, each seeing the clock at its own deadline.
TEST(ClockTimer, StepsThroughChainedDeadlinesInOrder)
{
    FakeClock clock;
    ClockTimer first;
    ClockTimer second;
    std::vector<qint64> seenAt;
    QObject::connect(&first, &ClockTimer::timeout, [&] {
        seenAt.push_back(clock.monotonicMs());
        second.start(300ms);
    });
    QObject::connect(&second, &ClockTimer::timeout, [&] { seenAt.push_back(clock.monotonicMs()); });
    const qint64 start = clock.monotonicMs();
    first.start(200ms);

    advanceTimers(clock, 1000ms);
    ASSERT_EQ(seenAt.size(), 2u);
    EXPECT_EQ(seenAt[0] - start, 200);
    EXPECT_EQ(seenAt[1] - start, 500);
}

// With the system clock it behaves as a plain single-shot timer.
TEST(ClockTimer, FiresOnTheSystemClock)
{
    ClockTimer timer;
    QSignalSpy fired(&timer, &ClockTimer::timeout);
    timer.start(1ms);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fired.count() == 1; }));
}
