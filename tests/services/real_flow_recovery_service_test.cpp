/*
 * Runs the recovery service through recoverRealData() against a fake server, network and clock
 * plus a local database, then checks the returned outcome, the stored preferences, the log events
 * and the notices. SetUp() saves a linked session and registers two sync callbacks: a bootstrap
 * that counts its runs and may store a product, and a scheduler that notes each follow-up request.
 * A test first arranges preferences, connectivity, a server reply or other callbacks, then calls
 * recover(), since the service meets that state during the call. Log checks read the last event of
 * a name, or compare counts taken before and after.
 */
#include "services/real_flow_recovery_service.h"

#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/app_paths.h"
#include "core/values/sync_time.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity_source.h"
#include "support/in_memory_secret_store.h"
#include "support/local_database_fixture.h"
#include "support/recording_feedback.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using testsupport::loggedEventsNamed;
using Reply = FakeBackOffice::Reply;

namespace {

// Flags and texts are kept apart because recovery treats them differently: the flags must end up
// stored as false, while the texts must be gone from the preferences.
const char* const kDemoFlags[] = {"tiravend_sandbox_active", "sandbox_active",     "demo_active",
                                  "is_demo_mode",            "tiravend_demo_mode", "valdrino_demo_mode",
                                  "active_demo_workspace"};
const char* const kDemoTexts[] = {"tiravend_sandbox_activity_code", "tiravend_sandbox_activity_label",
                                  "tiravend_sandbox_loaded_at",     "demo_sector",
                                  "demo_session_id",                "active_demo_sector",
                                  "active_demo_session_id"};
// Positions of earlier pulls. They all have to go before a full retry, because one left behind
// could still make the next pull start from that date.
const char* const kCursorKeys[] = {"last_sync_at", "last_local_sync_at", "sync_last_pull_at",
                                   "ordamontex_last_sync_at", "last_pull_at"};

// Shared setting for the recovery tests: the fakes live as members, so the callbacks registered in
// SetUp() can capture this and update the counters that the tests read.
class RealFlowRecoveryTest : public LocalDatabaseTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the session and server address set below build on the
        // environment it prepares.
        LocalDatabaseTest::SetUp();
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
        // Plays the pull of the engine. The run number goes into the uuid, so with
        // pullFindsRecordsFrom at 1 the first run stores "p-1" and a second run would store "p-2"
        // instead of colliding with it. The returned result is the same whether or not a record
        // was stored, so the service has to look at the database to tell an empty pull from a full
        // one.
        SyncRequests::setBootstrap([this]() -> QCoro::Task<Json> {
            ++bootstraps;
            if (bootstraps >= pullFindsRecordsFrom) {
                const QString uuid = QStringLiteral("p-%1").arg(bootstraps);
                Json product = {{"produit_uuid", toStd(uuid)}, {"nom", "Savon"}};
                co_await LocalDatabase::instance().entities().insertEntity(uuid, product, "products", "synced");
            }
            co_return Json{{"ok", true}, {"message", "pulled"}};
        });
        // Nothing is scheduled here: the request is kept as text, delay in milliseconds then
        // reason, so that one string comparison checks both.
        SyncRequests::setSchedulePull([this](std::chrono::milliseconds delay, QString reason) {
            followUps.push_back(std::to_string(delay.count()) + " " + toStd(reason));
        });
    }

    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    // Blocks until the coroutine has finished, so the assertions that follow see its final state.
    // Notices stay off unless a test asks for them.
    static RealFlowRecoveryResult recover(bool retryWhenEmpty, const QString& reason, bool notifyUser = false)
    {
        return awaitTask(RealFlowRecoveryService::instance().recoverRealData(retryWhenEmpty, reason, notifyUser));
    }

    // Takes the first entry of the list as the latest notice, and gives a JSON null when there is
    // none, so a test can check for silence without indexing an empty array.
    static Json latestNotice()
    {
        const Json all = awaitTask(NotificationService::instance().getAll());
        return all.empty() ? Json(nullptr) : all.front();
    }

    // Sets each known demo key plus the guest flag, so a key that recovery forgets to handle shows
    // up by name in the offline test.
    static void putDemoState()
    {
        for (const char* key : kDemoFlags)
            prefs().setBool(key, true);
        for (const char* key : kDemoTexts)
            prefs().setString(key, "v");
        prefs().setBool("is_guest", true);
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingFeedback feedback;
    FakeConnectivitySource network{true};
    FakeClock clock;
    int bootstraps = 0;
    // The default is far above the one or two runs a recovery makes in these tests, so pulls stay
    // empty until a test lowers it.
    int pullFindsRecordsFrom = 1000; // the bootstrap that first brings a record
    std::vector<std::string> followUps;
};

// Not linked to the server: nothing changes, one trace, the "not linked" outcome.
TEST_F(RealFlowRecoveryTest, SessionNotLinkedChangesNothing)
{
    // Two ways of having no server link. Each setup replaces the session saved by SetUp(), and the
    // name is printed when an assertion fails.
    const std::pair<const char*, std::function<void()>> setups[] = {
        {"guest", [] { awaitTask(SessionManager::startGuestSession()); }},
        {"local account", [] { awaitTask(SessionManager::saveLocalPendingSession("x@y.z")); }},
    };
    for (const auto& [name, setup] : setups) {
        setup();
        prefs().setBool("tiravend_sandbox_active", true);
        const Json before = prefs().rawValue("tiravend_sandbox_active").value();
        // Taken after setup(), so that keys written by the session change itself are not mistaken
        // for changes made by the recovery.
        const QStringList keys = prefs().keys();
        // The log keeps the events of the previous round, so the check below is for one more event
        // rather than for a fixed count.
        const std::size_t skippedBefore = loggedEventsNamed("REAL_FLOW_RECOVERY_SKIPPED").size();

        const RealFlowRecoveryResult result = recover(true, "welcome_login");
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.message, "Compte local non lie a Core.") << name;
        EXPECT_EQ(prefs().keys(), keys) << name;
        EXPECT_EQ(prefs().rawValue("tiravend_sandbox_active"), before) << name;
        EXPECT_EQ(loggedEventsNamed("REAL_FLOW_RECOVERY_SKIPPED").size(), skippedBefore + 1) << name;
        EXPECT_EQ(lastLoggedEvent("REAL_FLOW_RECOVERY_SKIPPED")["message"], "not_core_linked");
        // The retry was asked for, yet even the first pull must not start without a link.
        EXPECT_EQ(bootstraps, 0) << name;
    }
}

// Offline: real mode forced, no pull, `ok` follows the real records on the device.
TEST_F(RealFlowRecoveryTest, OfflineSwitchesToRealModeAndShowsLocalRecords)
{
    putDemoState();
    network.connected = false;

    RealFlowRecoveryResult result = recover(true, "welcome_login");
    // No real record is on the device yet, so ok is false. The message is the same in both halves
    // of this test, which means a caller has to read ok to tell them apart.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Hors connexion. Les donnees locales reelles sont affichees.");
    for (const char* key : kDemoFlags)
        EXPECT_EQ(prefs().getBool(key), false) << key;
    for (const char* key : kDemoTexts)
        EXPECT_FALSE(prefs().contains(key)) << key;
    EXPECT_EQ(prefs().getBool("is_guest"), false);
    EXPECT_EQ(prefs().getString("tiravend_workspace_mode"), "real");
    EXPECT_EQ(prefs().getString("active_workspace_mode"), "real");
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_MODE_FORCED")["mode"], "real");
    EXPECT_EQ(bootstraps, 0);
    EXPECT_TRUE(followUps.empty());
    // The session was saved with both an email and the id "42"; the database user is the email,
    // and it must be set even when no pull takes place.
    EXPECT_EQ(LocalDatabase::instance().currentUserId(), "a@b.c");
    // The published reason is the caller's reason with "_offline" added.
    EXPECT_EQ(SyncStatusHolder::instance().value(),
              (Json{{"status", "real_flow_refreshed"}, {"reason", "welcome_login_offline"}}));

    Json product = {{"produit_uuid", "p-1"}, {"nom", "Savon"}};
    awaitTask(entities().insertEntity("p-1", product, "products", "synced"));
    // Same call and still offline; the one stored product is what turns ok to true.
    result = recover(true, "welcome_login");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Hors connexion. Les donnees locales reelles sont affichees.");
}

// An empty first pull is retried from the start only when asked: the cursor
// keys go (the engine's "last_pull_at" included) and the bootstrap runs again.
TEST_F(RealFlowRecoveryTest, EmptyFirstPullIsRetriedInFullWhenAsked)
{
    // The retrying round must come first: the round without retry logs no retry event, so the
    // check after the loop still finds the one from the first round.
    for (const bool retry : {true, false}) {
        bootstraps = 0;
        followUps.clear();
        // Written again in each round, because the retrying round removes them all.
        for (const char* key : kCursorKeys)
            prefs().setString(key, "2026-01-01T00:00:00.000Z");
        const std::size_t retriesBefore = loggedEventsNamed("REAL_FLOW_PULL_RETRY_FULL").size();

        const RealFlowRecoveryResult result = recover(retry, "welcome_login");
        // Online, an empty result still counts as a successful recovery, unlike the offline case,
        // where ok depends on local records.
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.message, "Aucune donnee reelle recuperee pour le moment.");
        // With retry, the first pull finds nothing, the cursors are cleared and a second pull
        // runs, which makes 2. Without it the count stops at 1 and the cursors stay.
        EXPECT_EQ(bootstraps, retry ? 2 : 1);
        for (const char* key : kCursorKeys)
            EXPECT_EQ(prefs().contains(key), !retry) << key;
        EXPECT_EQ(loggedEventsNamed("REAL_FLOW_PULL_RETRY_FULL").size(), retriesBefore + (retry ? 1 : 0));
        // One follow-up with no delay is requested per recovery, not per pull: the round with two
        // pulls also leaves a single entry. Its reason is a fixed prefix followed by the caller's
        // reason.
        EXPECT_EQ(followUps, std::vector<std::string>{"0 real_flow_recovery_follow_up_welcome_login"});
    }
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_PULL_RETRY_FULL")["message"], "empty_after_first_pull_last_sync_cleared");
}

TEST_F(RealFlowRecoveryTest, RecordsFoundGiveTheRefreshedOutcomeAndItsNotice)
{
    // The first bootstrap now stores a product, so the retry allowed below must not be used and
    // the count has to stay at 1.
    pullFindsRecordsFrom = 1;
    std::vector<std::string> steps;
    // Both hooks append to the same list, so the comparison further down checks their order as
    // well as that each ran once.
    SessionHooks::set(SessionHooks::Hook::WarmCaches, [&]() -> QCoro::Task<> {
        steps.push_back("warm");
        co_return;
    });
    SessionHooks::set(SessionHooks::Hook::MarkStockDirty, SessionHooks::ReasonedAction([&](QString reason) -> QCoro::Task<> {
        steps.push_back("dirty stock " + toStd(reason));
        co_return;
    }));

    const RealFlowRecoveryResult result = recover(true, "account_status_button", true);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Vos donnees ont ete actualisees.");
    EXPECT_EQ(bootstraps, 1);
    // Caches are warmed before stock is marked dirty, and the dirty mark carries its own fixed
    // reason instead of the caller's "account_status_button".
    EXPECT_EQ(steps, (std::vector<std::string>{"warm", "dirty stock real_flow_recovery_refresh"}));

    const Json done = lastLoggedEvent("REAL_FLOW_PULL_DONE");
    EXPECT_EQ(done["total"], 1);
    EXPECT_EQ(done["after"]["products"], 1);
    // The counts are taken on both sides of the pull; 0 then 1 shows that the product came from
    // this pull.
    EXPECT_EQ(done["before"]["products"], 0);
    EXPECT_EQ(done["sync_result"], (Json{{"ok", true}, {"message", "pulled"}}));
    // Older and current resource names are counted side by side. Comparing vectors also fixes the
    // order of the keys, so adding or moving a resource in the service means changing this list.
    EXPECT_EQ(testsupport::keysOf(done["after"]),
              (std::vector<std::string>{"products", "produits", "product", "stocks", "stock_movements", "clients",
                                        "caisses", "sales", "factures", "payments", "paiements", "depenses"}));
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_PULL_START")["tenant_present"], true);

    const Json notice = latestNotice();
    EXPECT_EQ(notice["title"], "Donnees actualisees");
    EXPECT_EQ(notice["body"], "Vos donnees reelles ont ete recuperees.");
    EXPECT_EQ(notice["type"], "success");
}

TEST_F(RealFlowRecoveryTest, NothingFoundWithNoticeWarns)
{
    // The outcome is ok but empty, so the user gets a warning rather than a success or an error.
    const RealFlowRecoveryResult result = recover(false, "account_status_button", true);
    EXPECT_EQ(result.message, "Aucune donnee reelle recuperee pour le moment.");
    const Json notice = latestNotice();
    EXPECT_EQ(notice["title"], "Aucune donnee recuperee");
    EXPECT_EQ(notice["body"], "Aucune donnee reelle na ete trouvee pour ce compte pour le moment.");
    EXPECT_EQ(notice["type"], "warning");

    // Without notifyUser nothing is pushed.
    awaitTask(NotificationService::instance().clearAll());
    // The notices were cleared just before, otherwise the warning from the first call would still
    // be found here.
    recover(false, "welcome_login");
    EXPECT_TRUE(latestNotice().is_null());
}

// A follow-up pull that cannot be scheduled becomes a forced pull-only run.
TEST_F(RealFlowRecoveryTest, FollowUpFallsBackToForcedPullOnlyRun)
{
    // Replaces the recorder from SetUp() with one that throws at the call, which leads the service
    // to the start callback below.
    SyncRequests::setSchedulePull([](std::chrono::milliseconds, QString) { throw std::runtime_error("no timer"); });
    std::vector<std::string> starts;
    SyncRequests::setStart([&](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
        // std::to_string turns each bool into 0 or 1, so the prefix "11" means that force and
        // pullOnly were both true.
        starts.push_back(std::to_string(force) + std::to_string(pullOnly) + " " + toStd(reason));
        co_return Json{{"ok", true}};
    });
    EXPECT_TRUE(recover(false, "login_success_background_recovery").ok);
    // The fallback run need not have started when recover() returns, so the test waits for it
    // before comparing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !starts.empty(); }));
    EXPECT_EQ(starts, std::vector<std::string>{"11 real_flow_recovery_follow_up_login_success_background_recovery"});
}

// The account object inside `data` is read, the rest of `data` is not.
TEST_F(RealFlowRecoveryTest, AccountStatusReadsTheAccountObject)
{
    server.script("GET", "/api/v1/tiravend/account/status",
                  Reply::envelope({{"email", "outer@x.com"},
                                   {"name", "Outer"},
                                   {"account", {{"email", "Inner@X.com"}, {"email_verified_at", "2026-01-10T08:00:00Z"}}}}));
    recover(false, "welcome_login");
    // The address is stored under both keys with its capitals kept as the server sent them.
    EXPECT_EQ(prefs().getString("profile_email"), "Inner@X.com");
    EXPECT_EQ(prefs().getString("local_account_email"), "Inner@X.com");
    EXPECT_EQ(prefs().getString("profile_email_verified_at"), "2026-01-10T08:00:00Z");
    // The account object has no name, and the outer one must not fill the gap, so the key stays
    // absent.
    EXPECT_FALSE(prefs().contains("profile_name"));
    const Json refreshed = lastLoggedEvent("REAL_FLOW_ACCOUNT_STATUS_REFRESHED");
    EXPECT_EQ(refreshed["verified"], true);
    EXPECT_EQ(refreshed["email_present"], true);
}

// A body without `data` is the account; verified without a date stores the current time.
TEST_F(RealFlowRecoveryTest, AccountStatusWithoutDataVerifiedByFlag)
{
    server.script("GET", "/api/v1/tiravend/account/status",
                  Reply::json(200, {{"is_verified", true}, {"name", "Awa"}, {"verified", "yes"}}));
    recover(false, "welcome_login");
    EXPECT_EQ(prefs().getString("profile_name"), "Awa");
    EXPECT_EQ(prefs().getString("local_account_name"), "Awa");
    // A field missing from the reply leaves its key unwritten instead of storing an empty text.
    EXPECT_FALSE(prefs().contains("profile_email"));
    // An exact comparison works because the fake clock decides the current time.
    EXPECT_EQ(prefs().getString("profile_email_verified_at"), SyncTime::toLocalIso(clock.now()));
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_ACCOUNT_STATUS_REFRESHED")["email_present"], false);
}

// A 401 on the status read does not expire the session; the recovery goes on.
TEST_F(RealFlowRecoveryTest, AccountStatusUnauthorizedKeepsTheSession)
{
    server.script("GET", "/api/v1/tiravend/account/status", Reply::json(401, {{"message", "Unauthenticated."}}));
    EXPECT_TRUE(recover(false, "welcome_login").ok);
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_ACCOUNT_STATUS_UNAVAILABLE")["status"], 401);
    // Both the connected status and the permission to sync must survive, since the pull that
    // follows depends on the session still being usable.
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), true);
    EXPECT_EQ(bootstraps, 1);
}

// An engine that throws ends the recovery with the failure outcome and its notice.
TEST_F(RealFlowRecoveryTest, ThrowingBootstrapGivesTheFailureOutcome)
{
    // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
    // exception is then held in the task and comes out when the service awaits it, not at the
    // call.
    SyncRequests::setBootstrap([]() -> QCoro::Task<Json> {
        throw std::runtime_error("pull exploded");
        co_return Json();
    });
    const RealFlowRecoveryResult result = recover(true, "account_status_button", true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Impossible de recuperer vos donnees pour le moment.");
    const Json failed = lastLoggedEvent("REAL_FLOW_RECOVERY_FAILED");
    EXPECT_EQ(failed["error"], "pull exploded");
    EXPECT_EQ(failed["reason"], "account_status_button");
    // The counts taken before the pull are part of the failure event, so they must have been read
    // before the bootstrap ran.
    EXPECT_TRUE(failed["before"].is_object());
    EXPECT_EQ(latestNotice()["title"], "Recuperation impossible");
    EXPECT_EQ(latestNotice()["type"], "error");
    // What was switched to real mode stays so.
    EXPECT_EQ(prefs().getString("tiravend_workspace_mode"), "real");
}

// A database that cannot be opened is logged and the recovery goes on.
TEST_F(RealFlowRecoveryTest, DatabaseOpenFailureIsLoggedAndSkipped)
{
    QDir().mkpath(AppPaths::dataDir());
    // An empty plain file takes the name "databases" in the data directory, which makes opening
    // the database fail. The directory has to be created first, or the file itself could not be
    // written.
    QFile blocker(QDir(AppPaths::dataDir()).filePath("databases"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const RealFlowRecoveryResult result = recover(false, "welcome_login");
    // Without a database nothing can be counted, which ends as the ordinary empty outcome; the
    // failure is visible in the log event alone.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Aucune donnee reelle recuperee pour le moment.");
    const Json failed = lastLoggedEvent("REAL_FLOW_DB_INIT_FAILED");
    EXPECT_EQ(failed["reason"], "welcome_login");
    EXPECT_FALSE(failed["error"].get<std::string>().empty());
    EXPECT_EQ(bootstraps, 1);
}

// With no engine registered the pull answers a failed result, logged as such.
TEST_F(RealFlowRecoveryTest, NoEngineRegisteredIsLoggedAsUnavailable)
{
    // Drops the callbacks registered in SetUp(), so the bootstrap request finds no engine to
    // answer it.
    SyncRequests::resetForTesting();
    recover(false, "welcome_login");
    EXPECT_EQ(lastLoggedEvent("REAL_FLOW_PULL_DONE")["sync_result"],
              (Json{{"ok", false}, {"message", "sync_engine_unavailable"}}));
}

} // namespace
