/*
 * Checks the expired-session banner inside framed pages of a real main window. Its visibility
 * depends on the stored session status and the guest flag, and its text on the pending count held
 * by the sync notifier. All of these live in process-wide state, so each test sets the guest flag
 * before building its window. The second test follows the banner's button to a stub login page.
 */
#include "widgets/session_expired_banner.h"

#include "core/network/connection_state.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "shell/main_window.h"
#include "support/await_task.h"
#include "support/timer_driver.h"
#include "ui/navigation_stack.h"
#include "ui/route_key_registry.h"
#include "widgets/screen_frame.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

using testsupport::flushEvents;

namespace {

// Stores the status first and then signals the refusal, so that whoever reacts to the signal
// already finds "expired".
void expireSession()
{
    PreferencesStore::instance().setString("tiravend_remote_session_status", "expired");
    ConnectionState::instance().recordSessionRefused();
}

} // namespace

// Every framed screen shows the refused session with the number of items
// waiting, follows the count, and hides once a sign-in made the session valid
// again; a guest never sees it.
TEST(SessionExpiredBanner, ShownOnFramedScreensWithTheWaitingCount)
{
    SessionManager::setGuest(false);
    MainWindow window;
    auto* page = new QWidget;
    installScreenFrame(page, new QLabel(QStringLiteral("body")), QStringLiteral("Ventes"), QStringLiteral("factures"), true);
    window.navigator()->setHome(page);
    window.resize(1280, 800);
    window.show();
    flushEvents();
    auto* banner = page->findChild<SessionExpiredBanner*>("sessionExpiredBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    // The count is set before the banner appears, so its first text already says 4; the change to
    // 5 must then reach it while visible.
    SyncCountsNotifier::instance().setValue(Json{{"pending", 4}});
    expireSession();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "Session expirée : reconnectez-vous pour envoyer 4 éléments");
    SyncCountsNotifier::instance().setValue(Json{{"pending", 5}});
    EXPECT_EQ(banner->text(), "Session expirée : reconnectez-vous pour envoyer 5 éléments");

    // The same signal with "connected" stored hides the banner, so the stored status decides and
    // not the call itself.
    PreferencesStore::instance().setString("tiravend_remote_session_status", "connected");
    ConnectionState::instance().recordSessionRefused();
    EXPECT_FALSE(banner->isVisible());

    // The status is expired again here, which leaves the guest flag as the only reason to stay
    // hidden.
    SessionManager::setGuest(true);
    expireSession();
    EXPECT_FALSE(banner->isVisible());
}

// Its button opens the login screen over the current one.
TEST(SessionExpiredBanner, SignInButtonOpensTheLoginScreen)
{
    SessionManager::setGuest(false);
    // The stub's object name is how the test recognises the page that the button opened.
    RouteKeyRegistry::instance().registerScreen(ShellScreenKeys::login, [](const RouteKeyRegistry::ScreenArgs&) {
        auto* login = new QLabel(QStringLiteral("login"));
        login->setObjectName(QStringLiteral("loginStub"));
        return login;
    });
    MainWindow window;
    auto* page = new QWidget;
    installScreenFrame(page, new QLabel(QStringLiteral("body")), QStringLiteral("Ventes"), QString(), true);
    window.navigator()->setHome(page);
    window.show();
    // The banner has to be showing before its button can take a mouse click.
    expireSession();
    flushEvents();
    QTest::mouseClick(page->findChild<QPushButton*>("sessionExpiredSignInButton"), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.navigator()->currentPage()->objectName() == "loginStub"; }));
    // Replaces the stub with an empty factory, since the registry outlives this test.
    RouteKeyRegistry::instance().registerScreen(ShellScreenKeys::login, {});
}
