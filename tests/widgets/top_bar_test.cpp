#include "widgets/top_bar.h"

#include "core/network/connection_state.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "core/utils/async_task.h"
#include "shell/main_window.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"
#include "ui/app_feedback_overlay.h"
#include "ui/app_feedback_service.h"
#include "ui/app_globals.h"
#include "ui/app_overlay.h"
#include "ui/eliding_label.h"
#include "ui/navigation_stack.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

#include <functional>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::flushEvents;

namespace {

TopBar::Params params(bool isOnline = true)
{
    return TopBar::Params{QStringLiteral("Ventes"), nullptr, {}, {}, {}, isOnline};
}

// The badge shows the waiting operations: none for 0 or a missing count, the
// number up to 99, then "99+"; it follows the counts by itself.
TEST(TopBar, SyncBadgeFollowsThePendingCount)
{
    TopBar bar(params());
    auto* badge = bar.findChild<QLabel*>("syncBadge");
    const std::pair<Json, QString> cases[] = {
        {Json{{"pending", 0}}, ""}, {Json{{"failed", 3}}, ""}, {Json{{"pending", nullptr}}, ""},
        {Json{{"pending", 7}}, "7"}, {Json{{"pending", 99}}, "99"}, {Json{{"pending", 100}}, "99+"},
    };
    for (const auto& [counts, text] : cases) {
        SyncCountsNotifier::instance().setValue(counts);
        EXPECT_EQ(badge->text(), text) << counts.dump();
        EXPECT_EQ(badge->isHidden(), text.isEmpty()) << counts.dump();
    }
}

// A guest sees no connection badge and "Se connecter"; a user sees the state
// and "Se deconnecter"; below 430 px only the badge's icon and no subtitle.
TEST(TopBar, GuestUserAndNarrowWindow)
{
    SessionManager::setGuest(true);
    {
        TopBar guest(params());
        EXPECT_EQ(guest.findChild<QWidget*>("connectionBadge"), nullptr);
        EXPECT_EQ(guest.profileMenu()->actions().at(1)->text(), "Se connecter");
    }
    SessionManager::setGuest(false);
    TopBar offline(params(false));
    EXPECT_EQ(offline.findChild<QLabel*>("connectionText")->text(), "Hors ligne");
    EXPECT_EQ(offline.profileMenu()->actions().at(1)->text(), "Se deconnecter");
    EXPECT_EQ(TopBar(params(true)).findChild<QLabel*>("connectionText")->text(), "A jour");

    for (const auto& [width, wide] : {std::pair{429, false}, std::pair{430, true}}) {
        offline.resize(width, TopBar::kHeight);
        offline.show();
        flushEvents();
        EXPECT_EQ(offline.findChild<QLabel*>("topBarSubtitle")->isVisible(), wide) << width;
        EXPECT_EQ(offline.findChild<QLabel*>("connectionText")->isVisible(), wide) << width;
    }
}

// The badge follows what the program heard of the server, not the screen's
// last load: any answer (a 404 of one route included) means reached, then
// "A jour" only with nothing waiting; no answer says "Hors ligne"; a refused
// session says so. A bar already shown follows by itself.
TEST(TopBar, ConnectionBadgeFollowsTheServer)
{
    SessionManager::setGuest(false);
    TopBar bar(params(false));
    auto* text = bar.findChild<QLabel*>("connectionText");
    EXPECT_EQ(text->text(), "Hors ligne") << "nothing heard yet: the screen's view";
    struct Step {
        const char* name;
        std::function<void()> apply;
        QString expected;
    };
    const std::vector<Step> steps = {
        {"server answered", [] { ConnectionState::instance().recordAnswer(); }, "A jour"},
        {"items waiting", [] { SyncCountsNotifier::instance().setValue(Json{{"pending", 3}}); }, "Envoi en attente"},
        {"no answer", [] { ConnectionState::instance().recordNetworkFailure(); }, "Hors ligne"},
        {"answered, queue sent",
         [] {
             ConnectionState::instance().recordAnswer();
             SyncCountsNotifier::instance().setValue(Json{{"pending", 0}});
         },
         "A jour"},
        {"session refused",
         [] {
             PreferencesStore::instance().setString("tiravend_remote_session_status", "expired");
             ConnectionState::instance().recordSessionRefused();
         },
         "Session expiree"},
    };
    for (const Step& step : steps) {
        step.apply();
        EXPECT_EQ(text->text(), step.expected) << step.name;
    }
}

// A failing logout becomes an error card of 4 s; the bar stays as it was.
TEST(TopBar, FailingLogoutShowsAFourSecondError)
{
    FakeClock clock;
    MainWindow window;
    AppFeedbackService::instance().setNavigatorKey(&AppGlobals::navigatorKey());
    window.show();
    TopBar::Params failing = params();
    failing.onLogout = []() -> QCoro::Task<> { throw std::runtime_error("HTTP 401 Unauthorized"); co_return; };
    auto* bar = new TopBar(std::move(failing));
    launchDetached(window.navigator()->push(bar));
    flushEvents();
    bar->profileMenu()->actions().at(1)->trigger();
    flushEvents();

    AppFeedbackOverlay* card = nullptr;
    for (QWidget* entry : window.navigator()->overlay().entries()) {
        if (auto* candidate = qobject_cast<AppFeedbackOverlay*>(entry); candidate && candidate->objectName() == "feedbackCard")
            card = candidate;
    }
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->type(), FeedbackType::error);
    EXPECT_EQ(card->findChild<ElidingLabel*>("feedbackMessage")->fullText(), "Votre session a expire.");
    advanceTimers(clock, 3999ms);
    EXPECT_FALSE(card->isDismissing());
    advanceTimers(clock, 1ms);
    EXPECT_TRUE(card->isDismissing());
}

} // namespace
