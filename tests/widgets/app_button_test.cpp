#include "widgets/app_button.h"

#include "shell/main_window.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"

#include "core/utils/async_task.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

namespace {

struct AppButtonTest : ::testing::Test {
    AppButtonTest()
    {
        button = new AppButton(QStringLiteral("Enregistrer"));
        button->setObjectName(QStringLiteral("saveButton"));
        auto* page = new QWidget;
        button->setParent(page);
        button->setGeometry(0, 0, 160, 42);
        launchDetached(window.navigator()->push(page));
        window.show();
    }

    // An action that takes `length` on the clock and counts its runs.
    void useSlowAction(std::chrono::milliseconds length, bool fail = false)
    {
        button->setAsyncAction([this, length, fail]() -> QCoro::Task<> {
            ++runs;
            ClockTimer wait;
            wait.start(length);
            co_await qCoro(&wait, &ClockTimer::timeout);
            if (fail)
                throw std::runtime_error("SAVE_FAILED");
        });
    }

    void press() { QTest::mouseClick(button, Qt::LeftButton); }

    FakeClock clock;
    MainWindow window;
    AppButton* button = nullptr;
    int runs = 0;
};

} // namespace

// A double click on a 2 s action runs it once; presses are refused until 500 ms after its end.
TEST_F(AppButtonTest, OneRunPerClickAndCooldown)
{
    useSlowAction(2s);
    QTest::mouseDClick(button, Qt::LeftButton);
    press();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(button->isBusy());
    EXPECT_TRUE(button->isSpinnerShown());
    ASSERT_TRUE(MessageLoaderService::instance().isShowing());
    EXPECT_EQ(MessageLoaderService::instance().entry()->shownMessage(), "Action en cours...");

    advanceTimers(clock, 2s);
    EXPECT_FALSE(button->isBusy());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    advanceTimers(clock, 400ms);
    press();
    EXPECT_EQ(runs, 1);
    advanceTimers(clock, 100ms);
    press();
    EXPECT_EQ(runs, 2);
}

// A failing action: loader hidden, button back after the cooldown, the error logged, nothing thrown.
TEST_F(AppButtonTest, FailingActionRecovers)
{
    ConsoleCapture console;
    useSlowAction(1s, true);
    press();
    advanceTimers(clock, 1s);
    EXPECT_FALSE(button->isBusy());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_TRUE(console.contains("ZONE ERROR: SAVE_FAILED"));
    EXPECT_TRUE(button->isPressBlocked());
    advanceTimers(clock, 500ms);
    EXPECT_FALSE(button->isPressBlocked());
    EXPECT_TRUE(button->isEnabled());
    press();
    EXPECT_EQ(runs, 2);
}

// An action that returns no task: no spinner, no loader, still 500 ms of lock.
TEST_F(AppButtonTest, SynchronousAction)
{
    button->setAction([this] { ++runs; });
    press();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(button->isSpinnerShown());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    advanceTimers(clock, 499ms);
    press();
    EXPECT_EQ(runs, 1);
    advanceTimers(clock, 1ms);
    press();
    EXPECT_EQ(runs, 2);
}

// A screen's own busy flag shows the spinner and refuses presses; no action disables the button.
TEST_F(AppButtonTest, LoadingAndNoAction)
{
    EXPECT_FALSE(button->isEnabled());
    button->setAction([this] { ++runs; });
    button->setLoading(true);
    press();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(button->isSpinnerShown());
    button->setLoading(false);
    press();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(appButtonTypeText(AppButtonType::secondary), "AppButtonType.secondary");
}

// A button that leaves the screen during its action is simply gone; the loader still goes.
TEST_F(AppButtonTest, ButtonDeletedDuringAction)
{
    useSlowAction(1s);
    press();
    delete button;
    button = nullptr;
    advanceTimers(clock, 2s);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}
