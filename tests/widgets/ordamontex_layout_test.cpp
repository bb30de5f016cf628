#include "widgets/ordamontex_layout.h"

#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/confirm_dialog_answer.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_routes.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "ui/route_table.h"
#include "widgets/desktop_header_menu.h"
#include "widgets/sidebar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::answerConfirmDialog;
using testsupport::flushEvents;
using testsupport::openConfirmDialog;

namespace {

OrdamontexLayout::Params framed(const QString& name, std::optional<QString> route = std::nullopt)
{
    auto* body = new QLabel(name);
    body->setObjectName(name);
    return OrdamontexLayout::Params{body, name, true, true, true, true, true, {}, {}, std::move(route)};
}

class OrdamontexLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Screens of the switch: each a framed page named after its key.
        for (const char* key : {"pos", "clients", "stocks", "dashboard", "guides", "support", "login"}) {
            const QString name = QString::fromLatin1(key);
            RouteKeyRegistry::instance().registerScreen(name, [name](const RouteKeyRegistry::ScreenArgs&) -> QWidget* {
                if (name == QLatin1String("support") || name == QLatin1String("guides")) {
                    auto* body = new QLabel(name);
                    body->setObjectName(name + QStringLiteral("Page"));
                    return body;
                }
                return new OrdamontexLayout(framed(name + QStringLiteral("Page"), name));
            });
        }
        RouteTable::instance().registerRoute(AppRoutes::welcome, [] {
            auto* page = new QLabel(QStringLiteral("welcome"));
            page->setObjectName(QStringLiteral("welcomePage"));
            return page;
        });
    }

    OrdamontexLayout* showHome(OrdamontexLayout::Params params, int width = 1280)
    {
        auto* frame = new OrdamontexLayout(std::move(params));
        window.resize(width, 760);
        stack().setHome(frame);
        window.show();
        flushEvents();
        return frame;
    }

    NavigationStack& stack() { return *window.navigator(); }
    OrdamontexLayout* topFrame() { return qobject_cast<OrdamontexLayout*>(stack().currentPage()); }
    QString topBodyName()
    {
        QWidget* page = stack().currentPage();
        if (auto* frame = qobject_cast<OrdamontexLayout*>(page))
            return frame->body()->objectName();
        return page->objectName();
    }
    void select(OrdamontexLayout* frame, const QString& key)
    {
        launchDetached(frame->onSelect(key));
        flushEvents();
    }

    FakeClock clock;
    MainWindow window;
};

// 1023 px: the sidebar in a drawer, no header menu; 1024 px: the header menu, no drawer.
// The footer's "Menu" opens the drawer when there is one, else the quick menu.
TEST_F(OrdamontexLayoutTest, WindowWidthChoosesTheNavigationSurface)
{
    OrdamontexLayout* frame = showHome(framed("home"), 1023);
    EXPECT_FALSE(frame->isWide());
    EXPECT_EQ(frame->headerMenu(), nullptr);
    EXPECT_TRUE(frame->hasDrawer());
    frame->footer()->findChild<QToolButton*>("footer_menu")->click();
    ASSERT_TRUE(frame->isDrawerOpen());
    EXPECT_NE(frame->drawerSidebar(), nullptr);
    EXPECT_FALSE(frame->isSheetOpen());

    window.resize(1024, 760);
    flushEvents();
    EXPECT_TRUE(frame->isWide());
    EXPECT_NE(frame->headerMenu(), nullptr);
    EXPECT_FALSE(frame->hasDrawer());
    EXPECT_FALSE(frame->isDrawerOpen());
    frame->footer()->findChild<QToolButton*>("footer_menu")->click();
    EXPECT_TRUE(frame->isSheetOpen());
    EXPECT_FALSE(frame->isDrawerOpen());
}

// The "Menu" sheet fits the frame at 1366×768 and below: its panel never
// reaches above the frame's top, its entries scroll inside instead.
TEST_F(OrdamontexLayoutTest, MenuSheetFitsTheWindow)
{
    for (const int height : {768, 560, 420}) {
        OrdamontexLayout* frame = showHome(framed("home"), 1366);
        window.resize(1366, height);
        flushEvents();
        frame->footer()->findChild<QToolButton*>("footer_menu")->click();
        ASSERT_TRUE(frame->isSheetOpen()) << height;
        flushEvents();
        auto* panel = frame->findChild<QWidget*>("quickMenuPanel");
        ASSERT_NE(panel, nullptr);
        EXPECT_GE(panel->geometry().top(), 0) << height;
        EXPECT_LE(panel->geometry().bottom(), frame->height()) << height;
        EXPECT_NE(frame->findChild<QToolButton*>("quick_support"), nullptr);
    }
}

// Back on a page after the page chosen from it closed, the header highlights
// this page again.
TEST_F(OrdamontexLayoutTest, HighlightFollowsThePageShown)
{
    OrdamontexLayout* home = showHome(framed("home", "dashboard"));
    select(home, "pos");
    ASSERT_EQ(stack().depth(), 2);
    clock.advance(std::chrono::seconds(1));
    stack().pop();
    flushEvents();
    ASSERT_EQ(stack().depth(), 1);
    EXPECT_EQ(home->selectedRoute(), std::optional<QString>("dashboard"));
    ASSERT_NE(home->headerMenu(), nullptr);
    auto* chip = home->headerMenu()->findChild<QToolButton*>("chip_dashboard");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->property("active").toBool());
}

// Without chrome neither menus, footer nor banner slot; the entry frames (all
// flags false) still keep the back handler.
TEST_F(OrdamontexLayoutTest, ChromeFlagGatesMenusFooterAndBanner)
{
    struct Case {
        bool navigation, footer, topBar, chrome;
        bool header, drawer, hasFooter, hasTopBar, banner;
    };
    const Case cases[] = {
        {true, true, true, true, true, false, true, true, true},
        {true, true, true, false, false, false, false, true, false},
        {false, true, false, true, false, false, true, false, true},
        {false, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        OrdamontexLayout::Params params = framed("home");
        params.showNavigation = c.navigation;
        params.showFooter = c.footer;
        params.showTopBar = c.topBar;
        params.showChrome = c.chrome;
        OrdamontexLayout* frame = showHome(std::move(params));
        SCOPED_TRACE(c.chrome);
        EXPECT_EQ(frame->headerMenu() != nullptr, c.header);
        EXPECT_EQ(frame->hasDrawer(), c.drawer);
        EXPECT_EQ(frame->footer() != nullptr, c.hasFooter);
        EXPECT_EQ(frame->topBar() != nullptr, c.hasTopBar);
        EXPECT_EQ(frame->bannerSlot() != nullptr, c.banner);
    }
    window.resize(900, 700);
    flushEvents();
    EXPECT_FALSE(topFrame()->hasDrawer());
    launchDetached(stack().requestBack());
    flushEvents();
    EXPECT_NE(openConfirmDialog(), nullptr);
    EXPECT_TRUE(answerConfirmDialog("Annuler"));
}

// A registered key opens its screen; a choice on the bottom page asks nothing;
// a second selection within 450 ms steps back but opens nothing; with a page
// below, a selection leaves the current page first, so the stack does not grow;
// an unknown or unregistered key opens nothing.
TEST_F(OrdamontexLayoutTest, RouteSwitchOpensScreensOnceAndKeepsTheStackFlat)
{
    OrdamontexLayout* home = showHome(framed("home"));
    select(home, "pos");
    EXPECT_EQ(openConfirmDialog(), nullptr);
    ASSERT_EQ(stack().depth(), 2);
    EXPECT_EQ(topBodyName(), "posPage");
    EXPECT_EQ(home->selectedRoute(), std::optional<QString>("pos"));

    select(topFrame(), "clients"); // within 450 ms: back step only
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(topBodyName(), "home");

    advanceTimers(clock, 450ms);
    select(home, "stocks");
    ASSERT_EQ(stack().depth(), 2);
    advanceTimers(clock, 450ms);
    select(topFrame(), "clients");
    EXPECT_EQ(stack().depth(), 2);
    EXPECT_EQ(topBodyName(), "clientsPage");

    advanceTimers(clock, 450ms);
    for (const char* key : {"factures", "nothing-here"}) {
        select(topFrame(), key);
        advanceTimers(clock, 450ms);
    }
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(openConfirmDialog(), nullptr);
}

// "guide" and "guides" open the one guide screen; the five system screens open
// inside a new frame with their title; "welcome" replaces the current page.
TEST_F(OrdamontexLayoutTest, GuideIntegratedAndWelcomeOpenings)
{
    OrdamontexLayout* home = showHome(framed("home"));
    for (const char* key : {"guide", "guides"}) {
        select(home, key);
        EXPECT_EQ(stack().currentPage()->objectName(), "guidesPage") << key;
        EXPECT_EQ(stack().routeNames().last(), key);
        stack().pop();
        flushEvents();
        advanceTimers(clock, 450ms);
    }

    select(home, "support");
    OrdamontexLayout* integrated = topFrame();
    ASSERT_NE(integrated, nullptr);
    EXPECT_EQ(integrated->body()->objectName(), "supportPage");
    EXPECT_EQ(integrated->selectedRoute(), std::optional<QString>("support"));
    EXPECT_EQ(integrated->topBar()->findChild<QLabel*>("topBarTitle")->text(), "Assistance");

    advanceTimers(clock, 450ms);
    select(integrated, "welcome");
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(stack().currentPage()->objectName(), "welcomePage");
}

// "Accueil" replaces the page with a new dashboard at once, even right after a
// navigation; "Panier" and "Ventes" leave the selection as it is.
TEST_F(OrdamontexLayoutTest, FooterHomeReplacesThePageWithoutTheGuard)
{
    OrdamontexLayout* home = showHome(framed("home"));
    select(home, "pos");
    ASSERT_EQ(stack().depth(), 2);
    topFrame()->footer()->findChild<QToolButton*>("footer_dashboard")->click();
    flushEvents();
    EXPECT_EQ(stack().depth(), 2);
    EXPECT_EQ(topBodyName(), "dashboardPage");
    EXPECT_TRUE(topFrame()->footer()->findChild<QToolButton*>("footer_dashboard")->property("active").toBool());
}

// A back request on the bottom page asks to quit: "Annuler" keeps the window,
// "Quitter" closes it. With the drawer open, a back request closes the drawer.
TEST_F(OrdamontexLayoutTest, BackOnTheBottomPageAsksToQuit)
{
    OrdamontexLayout* frame = showHome(framed("home"), 900);
    frame->openDrawer();
    launchDetached(stack().requestBack());
    flushEvents();
    EXPECT_FALSE(frame->isDrawerOpen());
    EXPECT_EQ(openConfirmDialog(), nullptr);

    launchDetached(stack().requestBack());
    flushEvents();
    QMessageBox* box = openConfirmDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Quitter lapplication");
    EXPECT_EQ(box->informativeText(), "Voulez-vous vraiment quitter lapplication ?");
    ASSERT_TRUE(answerConfirmDialog("Annuler"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(stack().depth(), 1);

    launchDetached(stack().requestBack());
    flushEvents();
    ASSERT_TRUE(answerConfirmDialog("Quitter"));
    EXPECT_FALSE(window.isVisible());
}

// With a page below, a back request leaves the page without asking; a page can refuse one.
TEST_F(OrdamontexLayoutTest, BackWithAPageBelowLeavesWithoutAsking)
{
    OrdamontexLayout* home = showHome(framed("home"));
    select(home, "pos");
    ASSERT_EQ(stack().depth(), 2);
    EXPECT_TRUE(testsupport::awaitTask(stack().requestBack()));
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(openConfirmDialog(), nullptr);
}

// The banner slot follows demo mode on the same frame.
TEST_F(OrdamontexLayoutTest, BannerFollowsDemoMode)
{
    OrdamontexLayout* frame = showHome(framed("home"));
    BoolNotifier& demo = SandboxService::instance().activeNotifier();
    demo.setValue(true);
    EXPECT_TRUE(frame->bannerSlot()->isVisible());
    EXPECT_EQ(frame->bannerSlot()->findChild<QLabel*>("sandboxText")->text(), "Demo");
    demo.setValue(false);
    EXPECT_FALSE(frame->bannerSlot()->isVisible());
    EXPECT_EQ(topFrame(), frame);
}

// A frame whose screen gives no logout runs the sidebar's confirmed exit from
// the profile menu: a guest is invited to the login screen; a user is asked,
// then logged out and sent to the welcome screen alone.
TEST_F(OrdamontexLayoutTest, ProfileExitWithoutScreenLogoutRunsTheConfirmedExit)
{
    SessionManager::setGuest(true);
    OrdamontexLayout* frame = showHome(framed("home"));
    QAction* guestExit = frame->topBar()->profileMenu()->actions().at(1);
    EXPECT_EQ(guestExit->text(), "Se connecter");
    guestExit->trigger();
    flushEvents();
    ASSERT_NE(openConfirmDialog(), nullptr);
    EXPECT_EQ(openConfirmDialog()->windowTitle(), "Mode invite");
    ASSERT_TRUE(answerConfirmDialog("Se connecter"));
    EXPECT_EQ(topBodyName(), "loginPage");

    SessionManager::setGuest(false);
    frame = showHome(framed("home"));
    QAction* exit = frame->topBar()->profileMenu()->actions().at(1);
    EXPECT_EQ(exit->text(), "Se deconnecter");
    exit->trigger();
    flushEvents();
    ASSERT_NE(openConfirmDialog(), nullptr);
    EXPECT_EQ(openConfirmDialog()->informativeText(), "Voulez-vous vraiment fermer cette session ?");
    ASSERT_TRUE(answerConfirmDialog("Se deconnecter"));
    // The logout switches database files on the worker thread: wait for its answer, not for a time.
    QElapsedTimer limit;
    limit.start();
    while (stack().currentPage()->objectName() != "welcomePage" && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(stack().depth(), 1);
    EXPECT_EQ(stack().currentPage()->objectName(), "welcomePage");
}

} // namespace
