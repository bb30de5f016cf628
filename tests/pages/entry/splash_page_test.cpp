#include "pages/entry/splash_page.h"

#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_table.h"

#include <gtest/gtest.h>

#include <QGraphicsEffect>
#include <QLabel>
#include <QProgressBar>

using namespace std::chrono_literals;
using testsupport::advanceTimers;

namespace {

class SplashPageTest : public ::testing::Test {
protected:
    static void registerWelcome()
    {
        RouteTable::instance().registerRoute(AppRoutes::welcome, [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("welcomePage"));
            return page;
        });
    }

    NavigationStack& stack() { return *window.navigator(); }
    QString currentName() { return stack().currentPage()->objectName(); }

    FakeClock clock; // before the window: the splash's timer reads it
    MainWindow window;
};

// The window opens on the splash, with its texts; after exactly 2200 ms the
// welcome screen takes its place and fades in.
TEST_F(SplashPageTest, HandsOverToWelcomeAfter2200Ms)
{
    registerWelcome();
    window.show();
    ASSERT_EQ(currentName(), "splashPage");
    auto* splash = stack().currentPage();
    EXPECT_EQ(splash->findChild<QLabel*>("splashTitle")->text(), "Tiravend");
    EXPECT_EQ(splash->findChild<QLabel*>("splashTagline")->text(),
              "Votre point de vente simple, rapide et disponible meme hors ligne.");
    EXPECT_EQ(splash->findChild<QLabel*>("splashStatus")->text(), "Preparation de votre espace...");
    EXPECT_NE(splash->findChild<QProgressBar*>("splashProgress"), nullptr);

    advanceTimers(clock, SplashPage::kHandOverDelay - 1ms);
    EXPECT_EQ(currentName(), "splashPage");
    advanceTimers(clock, 1ms);
    EXPECT_EQ(currentName(), "welcomePage");
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_NE(stack().currentPage()->graphicsEffect(), nullptr);
}

// A splash that is no longer shown, or gone, when the time comes changes nothing.
TEST_F(SplashPageTest, DoesNothingOnceClosed)
{
    registerWelcome();
    window.show();
    auto* cover = new QWidget;
    cover->setObjectName(QStringLiteral("coverPage"));
    launchDetached(stack().push(cover));
    advanceTimers(clock, SplashPage::kHandOverDelay);
    EXPECT_EQ(currentName(), "coverPage");
    EXPECT_EQ(stack().depth(), 2);

    auto* other = new QWidget;
    other->setObjectName(QStringLiteral("otherHome"));
    stack().setHome(new SplashPage);
    stack().setHome(other); // the second splash is removed before its time
    advanceTimers(clock, SplashPage::kHandOverDelay);
    EXPECT_EQ(currentName(), "otherHome");
}

// Without a welcome screen to go to, the splash stays.
TEST_F(SplashPageTest, StaysWithoutAWelcomeRoute)
{
    window.show();
    advanceTimers(clock, SplashPage::kHandOverDelay);
    EXPECT_EQ(currentName(), "splashPage");
}

// Below 360 wide or 640 high the splash uses its compact sizes.
TEST_F(SplashPageTest, CompactOnSmallWindows)
{
    struct Case {
        QSize size;
        bool compact;
    };
    SplashPage splash;
    for (const Case& c : {Case{{1280, 800}, false}, Case{{359, 800}, true}, Case{{800, 639}, true},
                          Case{{360, 640}, false}}) {
        splash.resize(c.size);
        splash.show();
        EXPECT_EQ(splash.isCompact(), c.compact) << c.size.width() << "x" << c.size.height();
        const QWidget* column = splash.findChild<QWidget*>("splashColumn");
        EXPECT_LE(column->geometry().bottom(), c.size.height());
    }
}

} // namespace
