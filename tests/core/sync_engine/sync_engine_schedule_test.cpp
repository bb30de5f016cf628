#include "core/sync/sync_push_fixture.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync/sync_transaction_state_service.h"
#include "support/fake_connectivity_source.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using testsupport::loggedEventsNamed;
using Reply = FakeBackOffice::Reply;

namespace {

constexpr char kPing[] = "/api/v1/ping";

Json clientRecord(const std::string& uuid)
{
    return Json{{"client_uuid", uuid}, {"nom", "Client " + uuid}, {"client_id", 4}};
}

class SyncScheduleTest : public SyncPushTest {
protected:
    std::size_t pings() const { return office.requestsTo("GET", kPing).size(); }
    static std::size_t periodicStarts() { return loggedEventsNamed("SYNC_PULL_PERIODIC_START").size(); }

    // Moves the clock exactly onto the next periodic tick (the probe's own
    // time-out stays ahead) and waits for its probe, when it makes one.
    void nextTick(bool expectPing, std::chrono::milliseconds step = SyncEngine::kPeriodicPullInterval)
    {
        const std::size_t before = pings();
        const std::size_t startsBefore = periodicStarts();
        testsupport::advanceTimers(m_clock, step);
        if (!expectPing)
            return;
        ASSERT_TRUE(testsupport::waitUntil([&] { return pings() > before; }, 10s));
        // The answer is read when a pull is asked for, or shortly after the probe.
        testsupport::waitUntil([&] { return periodicStarts() > startsBefore; }, 300ms);
        if (periodicStarts() > startsBefore) {
            // The pull asked for with no delay runs to its end.
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return periodicPulls() == periodicStarts() && !engine().isRunning(); }, 10s));
        }
    }

    static std::size_t periodicPulls()
    {
        std::size_t count = 0;
        for (const Json& event : loggedEventsNamed("SYNC_PULL_START"))
            count += event.value("reason", "") == "periodic_pull" ? 1 : 0;
        return count;
    }

    FakeConnectivitySource connectivity{true};
};

// schedulePull repairs first, then arms a forced pull-only run after the
// caller's delay, or a full one when a queue item is due.
TEST_F(SyncScheduleTest, SchedulePullIsPromotedWhenWorkIsDue)
{
    engine().schedulePull(650ms, QStringLiteral("realtime_event"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().hasScheduledRun(); }, 10s));
    EXPECT_EQ(engine().pendingReason(), "realtime_event");
    EXPECT_TRUE(engine().pendingPullOnly());
    engine().stop();

    queue("s1", "client", clientRecord("cu1"), "cu1");
    engine().schedulePull(650ms, QStringLiteral("realtime_event"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return engine().hasScheduledRun(); }, 10s));
    EXPECT_EQ(engine().pendingReason(), "pull_promoted_to_full_sync_pending_work");
    EXPECT_FALSE(engine().pendingPullOnly());
    EXPECT_EQ(lastLoggedEvent("SYNC_PULL_PROMOTED_TO_FULL_SYNC_PENDING_WORK").value("reason", ""), "realtime_event");

    // A pull-only request now is dropped: the armed full run already pulls.
    engine().scheduleSync(0ms, true, true, QStringLiteral("late_pull"));
    EXPECT_EQ(engine().pendingReason(), "pull_promoted_to_full_sync_pending_work");
    EXPECT_EQ(lastLoggedEvent("SYNC_PULL_ONLY_IGNORED_FULL_SYNC_ALREADY_SCHEDULED").value("reason", ""), "late_pull");
}

// Every 60 s a reachable backend gets a pull; an unreachable one, a guest, or
// a tick within 15 s of the last one that went ahead gets nothing.
TEST_F(SyncScheduleTest, PeriodicPullRunsEveryMinuteWhenTheBackendAnswers)
{
    office.script("GET", kPing, Reply::envelope("pong"));
    engine().startPeriodicPull();
    testsupport::advanceTimers(m_clock, SyncEngine::kPeriodicPullInterval - 1ms);
    EXPECT_EQ(pings(), 0u);
    nextTick(true, 1ms);
    ASSERT_EQ(periodicStarts(), 1u);

    // Stopping the periodic pull leaves an armed run and the engine as they are.
    engine().scheduleSync(500ms, false, false, QStringLiteral("armed"));
    engine().stopPeriodicPull();
    EXPECT_TRUE(engine().hasScheduledRun());
    EXPECT_TRUE(engine().isEnabled());
    EXPECT_FALSE(engine().isPeriodicPullActive());
    engine().stop();
    engine().startPeriodicPull();
    EXPECT_TRUE(engine().isEnabled());
    EXPECT_TRUE(engine().isPeriodicPullActive());

    // The backend does not answer: nothing, and the next tick probes again.
    office.script("GET", kPing, Reply::json(503, Json::object()));
    nextTick(true);
    EXPECT_EQ(periodicStarts(), 1u);
    office.script("GET", kPing, Reply::envelope("pong"));
    nextTick(true);
    EXPECT_EQ(periodicStarts(), 2u);

    // The wall clock set back: this tick comes 10 s after the last one.
    m_clock.setNow(m_clock.now().addSecs(-50));
    nextTick(false);
    EXPECT_EQ(periodicStarts(), 2u);

    // A guest is never pulled for.
    SessionManager::setGuest(true);
    const std::size_t before = pings();
    nextTick(false);
    EXPECT_EQ(pings(), before);
    EXPECT_EQ(periodicStarts(), 2u);
}

// The bootstrap's gates answer without pulling; a pull that fails is
// reported and starts no periodic pull; a good one starts it.
TEST_F(SyncScheduleTest, BootstrapPullsOnceAndStartsThePeriodicPull)
{
    connectivity.connected = false;
    SyncStatusHolder::instance().setValue({{"status", "marker"}});
    EXPECT_EQ(awaitTask(engine().bootstrap()), (Json{{"ok", false}, {"message", "offline"}}));
    EXPECT_EQ(SyncStatusHolder::instance().value(), (Json{{"status", "marker"}}));
    EXPECT_FALSE(SyncTransactionStateService::instance().isSyncing());
    connectivity.connected = true;

    awaitTask(SessionManager::saveSession({"a@b.c", "", "srv-token", "dev-1"}));
    EXPECT_EQ(awaitTask(engine().bootstrap()),
              (Json{{"ok", true}, {"message", "skipped_local_account_not_core_linked"}, {"pulled_count", 0}}));
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "", "dev-1"}));
    EXPECT_EQ(awaitTask(engine().bootstrap()), (Json{{"ok", false}, {"message", "not_logged"}}));
    EXPECT_TRUE(server.pullRequests().empty());
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));

    server.scriptNextPull(Reply::json(500, Json{{"message", "boom"}}));
    engine().stop();
    Json result = drive(engine().bootstrap());
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_FALSE(lastLoggedEvent("SYNC_BOOTSTRAP_ERROR").is_null());
    EXPECT_FALSE(engine().isPeriodicPullActive());
    EXPECT_TRUE(engine().isEnabled());

    server.addChange({{"type", "client"},
                      {"action", "upsert"},
                      {"data", {{"id", 7}, {"client_uuid", "cu9"}, {"nom", "Awa"}, {"updated_at", "2026-01-10T00:00:00.000Z"}}}});
    result = drive(engine().bootstrap());
    EXPECT_EQ(result.value("ok", false), true);
    EXPECT_EQ(result.value("pulled_count", 0), 1);
    EXPECT_EQ(lastLoggedEvent("SYNC_BOOTSTRAP_SUCCESS").value("pulled_count", 0), 1);
    EXPECT_TRUE(engine().isPeriodicPullActive());
    EXPECT_FALSE(SyncTransactionStateService::instance().isSyncing());
}

} // namespace
