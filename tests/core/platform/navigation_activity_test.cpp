/*
 * Moves a fake clock around the release moment and checks the shared activity's state and change
 * signal.
 */
#include "core/platform/navigation_activity.h"

#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

// Active until 900 ms after the last mark; listeners hear each change once.
TEST(NavigationActivity, ActiveUntilTheReleaseDelayAfterTheLastMark)
{
    FakeClock clock;
    NavigationActivity& activity = NavigationActivity::instance();
    QSignalSpy changes(&activity, &NavigationActivity::activeChanged);
    activity.markNavigationIntent();
    advanceTimers(clock, 500ms);
    activity.markNavigationIntent();
    EXPECT_EQ(changes.count(), 1);
    // Reaches 1399 ms; a delay still counted from the first mark would have ended at 900.
    advanceTimers(clock, 899ms);
    EXPECT_TRUE(activity.isActive());
    advanceTimers(clock, 1ms);
    EXPECT_FALSE(activity.isActive());
    // Must stop on a mismatch, since at(1) below needs two recorded signals.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes.at(1).at(0).toBool());
}
