/*
 * Drives the welcome screen with clicks and keys, then checks the view it shows, the screen it
 * opens and the session, database and sync state it leaves behind. Each screen test prepares its
 * state, opens the page through the fixture and acts on widgets found by object name. Opening a
 * workspace runs as an asynchronous task, so a test waits for the top page or a page flag before
 * it checks the rest. Negative checks, such as no request or no second dashboard, come after
 * pending events have been flushed, so that a late effect would still be seen.
 */
#include "pages/entry/welcome_page.h"
#include "pages/entry/welcome_page_fixture.h"

#include "core/auth/local_account_service.h"
#include "core/db/database_factory_service.h"
#include "core/db/local_database.h"
#include "core/network/network_service.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/settings/settings_service.h"
#include "core/sync/sync_status_holder.h"
#include "core/utils/async_task.h"
#include "services/sandbox_service.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_connectivity_source.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/action_card.h"
#include "widgets/app_button.h"
#include "widgets/loader_overlay.h"
#include "widgets/message_loader_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

using WelcomePageTest = welcometest::WelcomeFixture<>;

TEST(WelcomePageInitials, FollowTheWordsOfTheLabel)
{
    // Two or more words give the first letter of the first two, so "  ma  belle\tboutique "
    // becomes MB, with tabs and repeated spaces counting as one gap. A single word gives up to two
    // letters, PH for "pharma" and X for "x". Only a label without any word takes the fallback.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"Boutique Centrale", "CO", "BC"}, {"pharma", "CO", "PH"}, {"x", "PV", "X"},
        {"   ", "PV", "PV"}, {"", "CO", "CO"}, {"  ma  belle\tboutique ", "CO", "MB"}};
    for (const auto& [label, fallback, expected] : cases)
        EXPECT_EQ(WelcomePage::_initials(label, fallback), expected) << label.toStdString();
}

// A clean device: the public view, "Se connecter" first, the pill by connectivity.
TEST_F(WelcomePageTest, CleanDeviceShowsThePublicViewWithItsConnectivity)
{
    // Both passes share one window: the pop at the end of a pass leaves the welcome page on top,
    // and the next open() replaces it.
    for (const bool online : {true, false}) {
        connectivity.connected = online;
        WelcomePage* page = open();
        // open() waits for the session state only, so the connectivity needs its own wait before
        // the pill text is read.
        EXPECT_TRUE(waitUntil([page, online] { return page->isOnline() == online; }));
        testsupport::flushEvents();
        EXPECT_EQ(page->view(), WelcomePage::View::publicView);
        EXPECT_EQ(find<AppButton>(page, "loginButton")->text(), "Se connecter");
        EXPECT_EQ(text(page, "statusPillText"), online ? "Pret a travailler en ligne" : "Mode hors ligne disponible");
        EXPECT_EQ(page->findChild<QWidget*>("greetingLabel"), nullptr);

        find<AppButton>(page, "loginButton")->click();
        EXPECT_EQ(top(), "loginStub") << "the login screen opens above the welcome screen";
        // Two entries show that the login screen was pushed and did not take the welcome screen's
        // place.
        EXPECT_EQ(stack()->depth(), 2);
        stack()->pop();
        testsupport::flushEvents();
    }
}

// A guest session restored at start-up is offered for resume under the billing name.
TEST_F(WelcomePageTest, GuestSessionShowsTheWorkspaceWithTheEstablishmentName)
{
    awaitTask(SessionManager::startGuestSession());
    WelcomePage* page = open();
    // A guest session is enough for the workspace view; no account is saved here.
    EXPECT_EQ(page->view(), WelcomePage::View::workspace);
    EXPECT_EQ(text(page, "greetingLabel"), "Bonjour, Valdrino Center");
    EXPECT_EQ(text(page, "workspaceLine"), "Vos donnees locales souvrent immediatement.");
    EXPECT_EQ(page->findChild<QWidget*>("expiredBanner"), nullptr);
    // No establishment name is set in this test, so the two words of the name the settings already
    // give lead to VC.
    EXPECT_EQ(text(page, "commerceInitials"), "VC");
    EXPECT_EQ(text(page, "branchInitials"), "VC");
    EXPECT_EQ(text(page, "activityPillText"), "Compte connecte");
}

// A local account whose server token is known to be invalid: the expired texts and banner.
TEST_F(WelcomePageTest, InvalidRemoteTokenShowsTheExpiredTexts)
{
    saveLocalAccount();
    // Written before open(), so that the page finds the flag while it loads its session state.
    PreferencesStore::instance().setBool("tiravend_remote_token_valid", false);
    WelcomePage* page = open();
    EXPECT_TRUE(page->remoteSessionExpired());
    // An expired online session does not push the user back to the public view; the local
    // workspace stays on offer.
    EXPECT_EQ(page->view(), WelcomePage::View::workspace);
    EXPECT_EQ(text(page, "workspaceLine"), "Session en ligne expiree. Vous pouvez continuer a travailler hors ligne. "
                                           "La synchronisation reprendra apres reconnexion.");
    EXPECT_EQ(text(page, "expiredBannerText"),
              "La synchronisation reprendra apres reconnexion. Les donnees locales restent accessibles.");
}

// With no billing name and no account, the session's user id names the workspace everywhere.
TEST_F(WelcomePageTest, BlankEstablishmentFallsBackToTheSessionUser)
{
    // Blanks instead of an empty string: a name made of spaces has to count as missing too.
    setEstablishment(QStringLiteral("  "));
    // The first field is the user id that the greeting, the card title and the address line are
    // expected to show.
    awaitTask(SessionManager::saveSession({"caissier@shop.cd", "7", "srv-token", "dev-1"}));
    connectivity.connected = false;
    WelcomePage* page = open();
    // The pill checked at the end depends on being offline, so the test stops here if that state
    // is never reached.
    ASSERT_TRUE(waitUntil([page] { return !page->isOnline(); }));
    testsupport::flushEvents();
    EXPECT_EQ(page->view(), WelcomePage::View::workspace);
    EXPECT_EQ(text(page, "greetingLabel"), "Bonjour, caissier@shop.cd");
    auto* card = find<ActionCard>(page, "branchCard");
    EXPECT_EQ(card->title(), "caissier@shop.cd");
    EXPECT_EQ(text(page, "branchAddress"), "caissier@shop.cd");
    EXPECT_EQ(text(page, "activityPillText"), "Espace local");
}

// "Se deconnecter" shows the public view at once; the local account stays for the next opening.
TEST_F(WelcomePageTest, LocalLogoutKeepsTheAccountForTheNextOpening)
{
    saveLocalAccount();
    WelcomePage* page = open();
    ASSERT_EQ(page->view(), WelcomePage::View::workspace);
    // The saved account carries another name, so this shows that the billing name from the
    // settings comes before the account's name.
    EXPECT_EQ(text(page, "greetingLabel"), "Bonjour, Valdrino Center");

    find<QPushButton>(page, "logoutLink")->click();
    // The click starts work that finishes later, so the same page is watched until it has changed
    // its view.
    ASSERT_TRUE(waitUntil([page] { return page->view() == WelcomePage::View::publicView; }));
    EXPECT_NE(page->findChild<AppButton*>("loginButton"), nullptr);
    EXPECT_TRUE(server.requests().empty()) << "a local logout calls no server";

    // This replaces the first page on the stack, so only the new page is used from here on. It
    // shows the workspace again because the logout kept the account.
    WelcomePage* again = open();
    EXPECT_EQ(again->view(), WelcomePage::View::workspace);
}

// The two layouts meet at 900 pixels of available width.
TEST_F(WelcomePageTest, DesktopLayoutFromNineHundredPixels)
{
    WelcomePage* page = open();
    // 899 is the last width with the narrow layout and 900 the first with the desktop one.
    for (const auto& [width, desktop] : {std::pair{899, false}, std::pair{900, true}, std::pair{1280, true}}) {
        window.resize(width, 800);
        testsupport::flushEvents();
        // The limit applies to the page's own width. If the window kept some pixels for itself,
        // the cases at 899 and 900 would test other widths than they name.
        ASSERT_EQ(page->width(), width);
        EXPECT_EQ(page->isDesktopLayout(), desktop) << width;
        // findChild also finds hidden widgets, so in the narrow layout the columns must be gone
        // and not merely hidden.
        EXPECT_EQ(page->findChild<QWidget*>("welcomeColumns") != nullptr, desktop) << width;
    }
}

// A guest workspace opens the file without a user and asks the server nothing.
TEST_F(WelcomePageTest, GuestResumeOpensTheLocalFileWithoutRequests)
{
    awaitTask(SessionManager::startGuestSession());
    WelcomePage* page = open();
    find<AppButton>(page, "resumeButton")->click();
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }));
    // The connectivity source starts as connected, and that value has to travel through the screen
    // arguments to the dashboard.
    EXPECT_TRUE(stack()->currentPage()->property("isOnline").toBool());
    // A guest has no user id, so the file name ends in "local"; with a saved account the user id
    // stands in that place.
    EXPECT_EQ(QFileInfo(LocalDatabase::instance().currentFilePath()).fileName(), "ordamontex_local.db");
    EXPECT_EQ(stack()->depth(), 1) << "the dashboard takes the welcome screen's place";
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    EXPECT_EQ(PreferencesStore::instance().getString("tiravend_remote_session_message"), "Synchronisation en cours...");
    // The sync status may be set after the dashboard is already on top, so it is waited for and
    // not read at once.
    EXPECT_TRUE(waitUntil([] { return SyncStatusHolder::instance().value().value("status", "") == "syncBackground"; }));
    EXPECT_EQ(SyncStatusHolder::instance().value().value("reason", ""), "welcome_resume_primary_local_first");
    // Gives a request started by the background sync the chance to show up before the list is
    // checked.
    testsupport::flushEvents();
    EXPECT_TRUE(server.requests().empty());
}

// Two quick clicks, and a click on the card meanwhile, start one resume.
TEST_F(WelcomePageTest, SecondClickWhileOpeningIsIgnored)
{
    saveLocalAccount();
    WelcomePage* page = open();
    auto* resume = find<AppButton>(page, "resumeButton");
    resume->click();
    // The flag is already set when click() returns, before the event loop runs again. This is what
    // lets the clicks that follow be turned away.
    EXPECT_TRUE(page->isOpening());
    EXPECT_EQ(resume->text(), "Ouverture...");
    resume->click();
    find<ActionCard>(page, "branchCard")->click();
    // Calls the resume directly, past the buttons, so the guard inside the method is tested and
    // not just a disabled widget.
    launchDetached(page->_continueLocalFirst(WelcomePage::kPrimaryReason));
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }));
    // A second resume would build its dashboard a little later; after the flush it would show in
    // the count.
    testsupport::flushEvents();
    EXPECT_EQ(built["dashboard"], 1);
    EXPECT_EQ(QFileInfo(LocalDatabase::instance().currentFilePath()).fileName(), "ordamontex_awa@shop.cd.db");
}

// A file that cannot be opened: the login screen above the welcome screen, which can be clicked again.
TEST_F(WelcomePageTest, DatabaseThatFailsToOpenLeadsToTheLoginScreen)
{
    awaitTask(SessionManager::saveSession({"broken@shop.cd", "7", "srv-token", "dev-1"}));
    // A directory is created at the very path of the database file, so opening that path as a
    // database fails.
    ASSERT_TRUE(QDir().mkpath(DatabaseFactoryService::getDatabaseFilePath(QStringLiteral("broken@shop.cd"))));
    WelcomePage* page = open();
    find<ActionCard>(page, "branchCard")->click();
    ASSERT_TRUE(waitUntil([this] { return top() == "loginStub"; }));
    // The welcome page is still on the stack below the login screen, which is why its state can be
    // checked in the next lines.
    EXPECT_EQ(stack()->routeNames(), (QStringList{"/welcome", ShellScreenKeys::login}));
    EXPECT_FALSE(page->isOpening());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // The label must be back from "Ouverture...", otherwise the button would still look busy when
    // the user returns.
    EXPECT_EQ(find<AppButton>(page, "resumeButton")->text(), "Continuer avec cette activite");
    EXPECT_EQ(built["dashboard"], 0);
}

// "Commencer avec mes vraies donnees": a guest session, then the dashboard with the measured connectivity.
TEST_F(WelcomePageTest, RealDataGuestModeOpensTheDashboard)
{
    connectivity.connected = false;
    WelcomePage* page = open();
    find<ActionCard>(page, "guestCard")->click();
    // Read right after the click, so the loader has to appear before the first wait. Without an
    // entry the empty string fails the comparison and no null pointer is followed.
    EXPECT_EQ(MessageLoaderService::instance().entry() != nullptr
                  ? MessageLoaderService::instance().entry()->shownMessage()
                  : QString(),
              "Initialisation du mode hors ligne...");
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }));
    EXPECT_FALSE(stack()->currentPage()->property("isOnline").toBool());
    EXPECT_TRUE(SessionManager::isGuest());
    // The guest mode with real data must not switch on the demo mode; the featured sector test
    // expects the opposite value.
    EXPECT_FALSE(SandboxService::instance().activeNotifier().value());
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// A featured sector prepares its demo at once, without the sector choice screen.
TEST_F(WelcomePageTest, FeaturedSectorOpensTheDashboardInDemoMode)
{
    WelcomePage* page = open();
    find<ActionCard>(page, "featuredCard_pharmacie")->click();
    // Preparing the demo data comes before the dashboard, so this wait is given ten seconds.
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }, std::chrono::seconds(10)));
    EXPECT_TRUE(SandboxService::instance().activeNotifier().value());
    EXPECT_EQ(awaitTask(SandboxService::instance().currentActivityLabel()), "Pharmacie");
    // The demo runs in a guest session as well, so the active notifier is what tells it apart from
    // the guest mode with real data.
    EXPECT_TRUE(SessionManager::isGuest());
    EXPECT_EQ(built[ShellScreenKeys::demoSectorSelection], 0);
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
}

// Leaving the sector choice without a choice keeps the welcome screen, now with a guest session.
TEST_F(WelcomePageTest, SectorChoiceWithoutAnswerStaysOnTheWelcomeScreen)
{
    WelcomePage* page = open();
    find<QPushButton>(page, "allSectorsLink")->click();
    ASSERT_TRUE(waitUntil([this] { return top() == "demo-sector-selectionStub"; }));
    EXPECT_FALSE(MessageLoaderService::instance().isShowing());
    // Popped without a result, which the waiting page takes as no choice made.
    stack()->pop();
    testsupport::flushEvents();
    EXPECT_EQ(top(), "welcomePage");
    // The guest session is started before the choice screen opens, so it remains even when the
    // user backs out.
    EXPECT_TRUE(SessionManager::isGuest());

    find<QPushButton>(page, "sandboxLink")->click();
    ASSERT_TRUE(waitUntil([this] { return top() == "demo-sector-selectionStub"; }));
    // The result true reports a prepared sector, and the page goes on to the dashboard. This
    // second round starts from the other link, which leads to the same choice screen.
    stack()->pop(true);
    ASSERT_TRUE(waitUntil([this] { return top() == "dashboardStub"; }));
}

// Tab walks the buttons and cards in reading order; Enter and Space run them.
TEST_F(WelcomePageTest, KeyboardReachesEveryActionInReadingOrder)
{
    // 800 is below the 900 pixel limit, so the Tab order is checked in the narrow layout.
    window.resize(800, 700);
    WelcomePage* page = open();
    // Qt gives keyboard focus only inside the active window; without this focusWidget() could be
    // null.
    QApplication::setActiveWindow(&window);
    find<QWidget>(page, "backButton")->setFocus();
    QStringList order;
    for (int i = 0; i < 10; ++i) {
        // The name is noted before Tab is sent, so ten rounds record the back button and the nine
        // stops after it. The last Tab leaves the final link and is not recorded.
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"backButton", "loginButton", "createAccountCard", "guestCard", "googleCard",
                                  "featuredCard_boutique_generale", "featuredCard_pharmacie",
                                  "featuredCard_restaurant_snack", "allSectorsLink", "sandboxLink"}));

    find<QWidget>(page, "createAccountCard")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([this] { return top() == "account-formStub"; }));
    // Back to the welcome screen, so that its login button can take the focus for the second key.
    stack()->pop();
    testsupport::flushEvents();
    find<QWidget>(page, "loginButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([this] { return top() == "loginStub"; }));
}

} // namespace
