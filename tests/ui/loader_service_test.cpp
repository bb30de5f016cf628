#include "ui/loader_service.h"

#include "shell/main_window.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_overlay.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::flushEvents;

namespace {

struct LoaderServiceTest : ::testing::Test {
    int entries() { return static_cast<int>(window.navigator()->overlay().entries().size()); }

    FakeClock clock;
    LoaderService& loader = LoaderService::instance();
    MainWindow window;
};

} // namespace

// A request that ends within one turn never blocks the window.
TEST_F(LoaderServiceTest, HideBeforeInsertionShowsNothing)
{
    loader.show();
    EXPECT_TRUE(loader.isPending());
    loader.hide();
    flushEvents();
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(loader.entry(), nullptr);
    advanceTimers(clock, 31s);
    EXPECT_EQ(entries(), 0);
}

// Inserted after the turn, it hides itself 30 s later and is gone 300 ms after that.
TEST_F(LoaderServiceTest, AutoHideAfterThirtySeconds)
{
    loader.show();
    EXPECT_EQ(entries(), 0);
    flushEvents();
    ASSERT_EQ(entries(), 1);
    EXPECT_EQ(loader.entry()->objectName(), "coreLoaderOverlay");
    EXPECT_EQ(loader.entry()->geometry(), window.navigator()->rect());
    advanceTimers(clock, 29999ms);
    EXPECT_EQ(entries(), 1);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(entries(), 1); // fading out
    advanceTimers(clock, 300ms);
    EXPECT_EQ(entries(), 0);
}

// Several shows in one turn insert one spinner; the first call's time-out counts.
TEST_F(LoaderServiceTest, ShowsInOneTurnInsertOnce)
{
    loader.show(90s);
    loader.show(5s);
    flushEvents();
    EXPECT_EQ(entries(), 1);
    advanceTimers(clock, 89s);
    EXPECT_NE(loader.entry(), nullptr);
    advanceTimers(clock, 1s + 300ms);
    EXPECT_EQ(entries(), 0);
}

// hide fades out and removes the entry 300 ms after the call; a show meanwhile keeps it.
TEST_F(LoaderServiceTest, HideFadesOutAndShowBringsItBack)
{
    loader.show();
    flushEvents();
    loader.hide();
    advanceTimers(clock, 299ms);
    EXPECT_EQ(entries(), 1);
    advanceTimers(clock, 1ms);
    EXPECT_EQ(entries(), 0);

    loader.show();
    flushEvents();
    loader.hide();
    advanceTimers(clock, 100ms);
    loader.show();
    advanceTimers(clock, 1s);
    EXPECT_EQ(entries(), 1);
    loader.hide();
    advanceTimers(clock, 300ms);
    EXPECT_EQ(entries(), 0);
}

// Core services reach the spinner through the feedback interface.
TEST_F(LoaderServiceTest, ReachedThroughUserFeedback)
{
    AppFeedbackService::instance();
    UserFeedback::instance().showLoader();
    flushEvents();
    EXPECT_EQ(entries(), 1);
    UserFeedback::instance().hideLoader();
    advanceTimers(clock, 300ms);
    EXPECT_EQ(entries(), 0);
}

// Without a window nothing is shown and no timer is left running.
TEST(LoaderService, NoWindowShowsNothing)
{
    FakeClock clock;
    LoaderService::instance().show();
    flushEvents();
    EXPECT_EQ(LoaderService::instance().entry(), nullptr);
    EXPECT_FALSE(LoaderService::instance().isPending());
}
