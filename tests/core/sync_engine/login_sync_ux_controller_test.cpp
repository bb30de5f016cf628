/*
 * Runs the login sync flow against scripted bootstrap and start steps and checks the state it
 * publishes in SyncStatusHolder. A fake clock and a ClockTimer decide how long a bootstrap takes,
 * so the four-second limit is tested without real waiting. The steps read the fixture's fields
 * when they run, so a test sets them before it calls the controller, then reads back what was
 * asked of the steps.
 */
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/login_sync_ux_controller.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/clock_timer.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>

#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::awaitTask;

namespace {

class LoginSyncUxControllerTest : public EntityStoreTest {
protected:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        // Brings the engine into being before the scripted steps are set, so nothing its creation
        // registers can replace them afterwards.
        SyncEngine::instance();
        // A bootstrap that answers `answer` (or throws) after `delay` on the fake clock.
        SyncRequests::setBootstrap([this]() -> QCoro::Task<Json> {
            // Counted before the wait, so a bootstrap still in flight is included.
            ++bootstraps;
            // With no delay the step never suspends and finishes without the clock being moved.
            if (delay > 0ms) {
                m_timer.start(delay);
                co_await qCoro(&m_timer, &ClockTimer::timeout);
            }
            // Thrown after the wait, inside the coroutine, so it surfaces where the task is
            // awaited.
            if (throwing)
                throw std::runtime_error("pull crashed");
            // Returns a copy, so the same answer serves the next bootstrap too.
            co_return Json(answer);
        });
        SyncRequests::setStart([this](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
            starts.push_back(Json{{"force", force}, {"pullOnly", pullOnly}, {"reason", toStd(reason)}});
            co_return Json(startAnswer);
        });
    }
    // The steps capture this fixture, so they are dropped before it is destroyed.
    void TearDown() override { SyncRequests::resetForTesting(); }

    static Json status() { return SyncStatusHolder::instance().value(); }

    InMemorySecretStore secrets;
    // Declared ahead of m_timer, so it is built before the timer and destroyed after it.
    FakeClock clock;
    std::chrono::milliseconds delay{0};
    Json answer{{"ok", true}, {"pulled_count", 3}};
    Json startAnswer{{"ok", true}, {"sent", 0}, {"message", "ok"}};
    bool throwing = false;
    int bootstraps = 0;
    std::vector<Json> starts;

private:
    ClockTimer m_timer;
};

// A 10 s bootstrap: the dashboard opens at 4 s, a second call meanwhile is
// told a sync is running, and the end of the pull still marks its state.
TEST_F(LoginSyncUxControllerTest, SlowBootstrapOpensTheDashboardAtFourSeconds)
{
    delay = 10s;
    auto first = testsupport::startTask(LoginSyncUxController::bootstrapFastThenBackground());
    // The checking state is out before the bootstrap has answered, while the clock has not moved.
    EXPECT_EQ(status().value("status", ""), "syncChecking");
    // 3999 ms and then 1 ms more land on either side of the limit: nothing is answered at 3999,
    // the background answer at 4000.
    advanceTimers(clock, 3999ms);
    EXPECT_FALSE(first.done());
    advanceTimers(clock, 1ms);
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.result(),
              (Json{{"ok", true}, {"message", "dashboard_before_full_pull"}, {"background", true}, {"elapsed_ms", 4000}}));
    EXPECT_EQ(status().value("status", ""), "syncBackground");
    EXPECT_EQ(status().value("reason", ""), "login_success_background_bootstrap_dashboard_before_full_pull");
    // The caller has its answer, but the pull has six seconds left, so the controller still counts
    // as bootstrapping.
    EXPECT_TRUE(LoginSyncUxController::isBootstrapping());

    EXPECT_EQ(awaitTask(LoginSyncUxController::bootstrapFastThenBackground()),
              (Json{{"ok", true}, {"message", "already_running"}, {"background", true}}));
    // During a bootstrap a resume pull only publishes its reason with "_already_running" appended;
    // no start is requested.
    LoginSyncUxController::runResumePullInBackground(QStringLiteral("app_resumed"));
    EXPECT_EQ(status().value("reason", ""), "app_resumed_already_running");
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(bootstraps, 1);

    // 4000 + 6000 reaches the 10 s delay. The elapsed time below is therefore 10000, counted from
    // the start of the bootstrap and not from the opening of the dashboard.
    advanceTimers(clock, 6000ms);
    EXPECT_FALSE(LoginSyncUxController::isBootstrapping());
    EXPECT_EQ(status().value("status", ""), "syncDone");
    EXPECT_EQ(status().value("message", ""), "Donnees actualisees.");
    EXPECT_EQ(status().value("pulled", 0), 3);
    EXPECT_EQ(status().value("elapsed_ms", 0), 10000);
    EXPECT_EQ(testsupport::lastLoggedEvent("LOGIN_SYNC_UX_STATE").value("status", ""), "syncDone");
}

// A quick bootstrap answers its own result; its state follows the result.
TEST_F(LoginSyncUxControllerTest, QuickBootstrapStateFollowsItsResult)
{
    struct Case {
        const char* name;
        Json answer;
        bool throwing;
        std::string state;
        std::string message;
    };
    // The state comes from the result: ok with pulled rows is done, ok with "already_up_to_date"
    // is no changes, and a refusal or an exception is a failure with the same message.
    const std::vector<Case> cases{
        {"changes", {{"ok", true}, {"pulled_count", 2}}, false, "syncDone", "Donnees actualisees."},
        {"up to date", {{"ok", true}, {"message", "already_up_to_date"}}, false, "syncNoChanges",
         "Vos donnees sont deja a jour."},
        {"offline", {{"ok", false}, {"message", "offline"}}, false, "syncFailed",
         "Certaines donnees nont pas pu etre recuperees."},
        {"crash", Json::object(), true, "syncFailed", "Certaines donnees nont pas pu etre recuperees."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        throwing = c.throwing;
        // The delay is zero here, so the bootstrap's own result comes back instead of the
        // background answer.
        const Json result = awaitTask(LoginSyncUxController::bootstrapFastThenBackground());
        // An exception does not reach the caller: its text becomes the "error" of a failed result.
        if (c.throwing)
            EXPECT_EQ(result, (Json{{"ok", false}, {"message", "exception"}, {"error", "pull crashed"}}));
        else
            EXPECT_EQ(result, c.answer);
        EXPECT_EQ(status().value("status", ""), c.state);
        EXPECT_EQ(status().value("message", ""), c.message);
        // A flag left set would make the next case answer "already_running" instead of its own
        // result.
        EXPECT_FALSE(LoginSyncUxController::isBootstrapping());
    }
}

// The post-login sync runs the manual sync then a forced full run; a failed
// result is shown as a failure.
TEST_F(LoginSyncUxControllerTest, PostLoginSyncShowsItsOutcome)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    LoginSyncUxController::runPostLoginBackgroundSync();
    // The call hands back nothing to await, so its end is seen by polling the running flag.
    ASSERT_TRUE(testsupport::waitUntil([] { return !LoginSyncUxController::isBackgroundSyncRunning(); }));
    EXPECT_EQ(starts, (std::vector<Json>{{{"force", true}, {"pullOnly", false}, {"reason", "manual"}},
                                         {{"force", true}, {"pullOnly", false}, {"reason", "login_success_background_sync"}}}));
    EXPECT_EQ(status().value("status", ""), "syncDone");

    startAnswer = Json{{"ok", false}, {"sent", 0}, {"message", "offline"}};
    LoginSyncUxController::runResumePullInBackground(QStringLiteral("app_resumed"));
    ASSERT_TRUE(testsupport::waitUntil([] { return !LoginSyncUxController::isBackgroundSyncRunning(); }));
    // Unlike the post-login runs, a resume asks for a pull only, and its own reason is passed on
    // unchanged.
    EXPECT_EQ(starts.back(), (Json{{"force", true}, {"pullOnly", true}, {"reason", "app_resumed"}}));
    EXPECT_EQ(status().value("status", ""), "syncFailed");
    // The message of the failed answer is what the status carries as its error.
    EXPECT_EQ(status().value("error", ""), "offline");
}

} // namespace
