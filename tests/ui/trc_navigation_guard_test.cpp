#include "ui/trc_navigation_guard.h"

#include "core/platform/navigation_activity.h"
#include "core/utils/async_task.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_table.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

namespace {

struct TrcNavigationGuardTest : ::testing::Test {
    TrcNavigationGuardTest()
    {
        stack.setHome(new QLabel("home"));
        guard.observe(&stack);
    }

    // A guarded push from inside the home page; answers whether a page opened.
    bool tryPush()
    {
        const int before = stack.depth();
        launchDetached(guard.safePush(stack.currentPage(), [] { return new QLabel("page"); }));
        return stack.depth() == before + 1;
    }

    FakeClock clock;
    TrcNavigationGuard& guard = TrcNavigationGuard::instance();
    NavigationStack stack;
};

} // namespace

// The first push passes; one 449 ms later is refused, one at 450 ms passes.
TEST_F(TrcNavigationGuardTest, SpacesGuardedPushes)
{
    EXPECT_TRUE(tryPush());
    advanceTimers(clock, 449ms);
    EXPECT_FALSE(tryPush());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(tryPush());
}

// The spacing runs on the monotonic clock: a wall clock set back does not freeze it.
TEST_F(TrcNavigationGuardTest, WallClockSetBackDoesNotFreeze)
{
    EXPECT_TRUE(tryPush());
    clock.setNow(clock.now().addDays(-1));
    advanceTimers(clock, 450ms);
    EXPECT_TRUE(tryPush());
}

// A refused push completes with null at once and leaves an idle guard idle.
TEST_F(TrcNavigationGuardTest, RefusedPushTouchesNothing)
{
    EXPECT_TRUE(guard.canStartNavigation());
    EXPECT_FALSE(guard.isNavigationActive());
    const QVariant result = testsupport::awaitTask(guard.safePush(stack.currentPage(), [] {
        ADD_FAILURE() << "a refused push built its page";
        return new QLabel;
    }));
    EXPECT_FALSE(result.isValid());
    EXPECT_FALSE(guard.isNavigationActive());
    EXPECT_EQ(stack.depth(), 1);
}

// Active at once on a push, idle 900 ms after the last event, active again when the page closes.
TEST_F(TrcNavigationGuardTest, ActiveUntil900MsAfterTheLastEvent)
{
    QSignalSpy changes(&NavigationActivity::instance(), &NavigationActivity::activeChanged);
    std::optional<QVariant> result;
    launchDetached([](QCoro::Task<QVariant> push, std::optional<QVariant>* out) -> QCoro::Task<> {
        *out = co_await std::move(push);
    }(guard.safePush(stack.currentPage(), [] { return new QLabel("page"); }), &result));
    EXPECT_TRUE(guard.isNavigationActive());
    advanceTimers(clock, 899ms);
    EXPECT_TRUE(guard.isNavigationActive());
    advanceTimers(clock, 1ms);
    EXPECT_FALSE(guard.isNavigationActive());

    stack.pop(QVariant(7));
    EXPECT_TRUE(guard.isNavigationActive());
    testsupport::flushEvents();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toInt(), 7);
    // The end of the guarded wait restarted the delay once more.
    advanceTimers(clock, 899ms);
    EXPECT_TRUE(guard.isNavigationActive());
    advanceTimers(clock, 1ms);
    EXPECT_FALSE(guard.isNavigationActive());
    // Told once per change, not once per mark.
    EXPECT_EQ(changes.count(), 4);
}

// A pop is never refused and does not delay the next push.
TEST_F(TrcNavigationGuardTest, MaybePopIsNeverSpaced)
{
    EXPECT_TRUE(tryPush());
    advanceTimers(clock, 10ms);
    EXPECT_TRUE(testsupport::awaitTask(guard.safeMaybePop(stack.currentPage())));
    EXPECT_FALSE(testsupport::awaitTask(guard.safeMaybePop(stack.currentPage())));
    advanceTimers(clock, 440ms);
    EXPECT_TRUE(tryPush());
}

// The replacement opens "/welcome" in place of the current page.
TEST_F(TrcNavigationGuardTest, ReplacementOpensWelcome)
{
    RouteTable::instance().registerRoute(AppRoutes::welcome, [] { return new QLabel("welcome"); });
    launchDetached(guard.safePushReplacementNamed(stack.currentPage()));
    EXPECT_EQ(stack.routeNames(), QStringList({AppRoutes::welcome}));
    launchDetached(guard.safePushReplacementNamed(stack.currentPage()));
    EXPECT_EQ(stack.depth(), 1);
}

// Without an enclosing stack the error reaches the caller, after the release was restarted.
TEST_F(TrcNavigationGuardTest, NoStackFailsAfterRestartingTheRelease)
{
    QWidget stray;
    try {
        testsupport::awaitTask(guard.safePush(&stray, [] { return new QLabel; }));
        FAIL() << "push without a stack succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "NAVIGATOR_NOT_FOUND");
    }
    EXPECT_TRUE(guard.isNavigationActive());
    advanceTimers(clock, 900ms);
    EXPECT_FALSE(guard.isNavigationActive());
}
