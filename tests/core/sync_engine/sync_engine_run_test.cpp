/*
 * Runs the sync engine from start to finish against a fake server and a clock the tests move by
 * hand, then checks the result JSON, the status holder, the logged events and the queue rows. The
 * fixture listens to the shared status holder and keeps a copy of each "running" status, so a test
 * can tell how many runs began and with which reason. Direct runs are driven to their result.
 * Timer-started runs need the clock moved onto their deadline and then a wait for the engine to go
 * quiet before anything is checked.
 */
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/sync/sync_push_fixture.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_requests.h"
#include "support/fake_connectivity_source.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using Behaviour = FakeSyncServer::Behaviour;

namespace {

// The uuid goes into both the key and the name, so "cu1" gives "Client cu1". Callers pass the same
// uuid as the queue row's entity uuid, which keeps row and payload in step.
Json clientPayload(const std::string& uuid)
{
    return Json{{"client_uuid", uuid}, {"nom", "Client " + uuid}, {"client_id", 4}};
}

class SyncRunTest : public SyncPushTest {
protected:
    void SetUp() override
    {
        SyncPushTest::SetUp();
        // The context object ties the connection to the fixture's life. The holder is a singleton
        // that outlives the test, and without the context a later status change would call a
        // lambda whose this pointer is dead.
        QObject::connect(&SyncStatusHolder::instance(), &SyncStatusHolder::changed, &m_statusContext, [this] {
            const Json& value = SyncStatusHolder::instance().value();
            // Other states, such as "idle" or "syncBackground", are left out, so the vector's size
            // is a count of started runs.
            if (value.value("status", "") == "running")
                runsStarted.push_back(value);
        });
    }

    Json run(bool force = false, bool pullOnly = false, QString reason = QStringLiteral("manual"))
    {
        return drive(engine().start(force, pullOnly, std::move(reason)));
    }

    // This overload hides the base fixture's status(id). Tests that want a queue row's state must
    // write SyncPushTest::status("s1").
    static Json status() { return SyncStatusHolder::instance().value(); }
    static void signIn() { awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"})); }

    // Lets a scheduled run started by a timer reach its end.
    void finishBackgroundRun()
    {
        // True when the next timer is at most 100 ms away, or already late. With the clock at
        // 5000, a deadline of 5080 counts and one of 5800 does not, so longer timers are left
        // unfired. With no timer armed it is false and the deadline is never dereferenced.
        const auto shortTimerDue = [] {
            const auto next = ClockTimer::nextDeadlineMs();
            return next && *next - Clock::instance().monotonicMs() <= 100;
        };
        // A run may wait on several short timers in turn, so the loop alternates between waiting
        // and stepping the clock. The cap of 1000 turns makes a stuck run fail at the assertion
        // below instead of hanging.
        for (int spins = 0; engine().isRunning() && spins < 1000; ++spins) {
            testsupport::waitUntil([&] { return !engine().isRunning() || shortTimerDue(); }, 10s);
            // Both conditions are tested again because the wait also returns when the run has
            // ended or the 10 s have passed. The clock then moves by exactly the time left, so it
            // does not overshoot the deadline.
            if (engine().isRunning() && shortTimerDue())
                testsupport::advanceTimers(m_clock, std::chrono::milliseconds(*ClockTimer::nextDeadlineMs()
                                                                             - Clock::instance().monotonicMs()));
        }
        ASSERT_FALSE(engine().isRunning());
    }

    FakeConnectivitySource connectivity{true};
    std::vector<Json> runsStarted;

private:
    // Declared after runsStarted and so destroyed before it: the connection is gone by the time
    // the vector it fills goes away.
    QObject m_statusContext;
};

// Each gate ends the run before any exchange, leaving the banner idle.
TEST_F(SyncRunTest, SessionAndNetworkGatesEndTheRunIdle)
{
    // arrange breaks one thing in a signed-in, online setup; ok and message are what the run must
    // then answer.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases{
        {"guest", [] { awaitTask(SessionManager::startGuestSession()); }, true, "skipped_guest_or_not_logged"},
        {"no token", [] { awaitTask(SessionManager::saveSession({"a@b.c", "42", "", "dev-1"})); }, true,
         "skipped_guest_or_not_logged"},
        {"not linked", [] { awaitTask(SessionManager::saveSession({"a@b.c", "", "srv-token", "dev-1"})); }, true,
         "skipped_local_account_not_core_linked"},
        {"offline", [this] { connectivity.connected = false; }, false, "offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline is restored before arrange runs, so an empty token or a guest flag from the
        // previous case cannot trip an earlier gate and hide the one under test.
        signIn();
        SessionManager::setGuest(false);
        connectivity.connected = true;
        c.arrange();
        // The run is forced to show that force does not bypass these gates.
        const Json result = run(true);
        EXPECT_EQ(result, (Json{{"ok", c.ok}, {"sent", 0}, {"message", c.message}}));
        EXPECT_EQ(status(), (Json{{"status", "idle"}}));
        EXPECT_FALSE(engine().isRunning());
    }
    EXPECT_TRUE(server.pullRequests().empty());
    // The fallback is true, so a missing event field fails the check instead of passing as false.
    EXPECT_EQ(lastLoggedEvent("SYNC_SKIPPED_LOCAL_ACCOUNT_NOT_CORE_LINKED").value("tenant_present", true), false);
}

// A disabled engine answers unforced calls at once and touches nothing; a
// forced call enables it again and runs.
TEST_F(SyncRunTest, DisabledEngineRunsOnlyWhenForced)
{
    engine().stop();
    // A status the engine does not use itself. If the disabled call wrote any status, even "idle",
    // the marker would be lost.
    SyncStatusHolder::instance().setValue({{"status", "marker"}});
    EXPECT_EQ(run(), (Json{{"ok", true}, {"sent", 0}, {"message", "disabled"}}));
    EXPECT_EQ(status(), (Json{{"status", "marker"}}));
    EXPECT_TRUE(runsStarted.empty());

    EXPECT_EQ(run(true).value("message", ""), "no_changes_throttled");
    EXPECT_TRUE(engine().isEnabled());
}

// Nothing to push and nothing to pull: idle, and the local sync time is kept.
TEST_F(SyncRunTest, RunWithNothingToDoRecordsTheLocalSyncTime)
{
    const Json result = run();
    EXPECT_EQ(result.value("ok", false), true);
    EXPECT_EQ(result.value("message", ""), "no_changes_throttled");
    // The fallback of -1 tells a real zero from a missing key.
    EXPECT_EQ(result.value("pulled", -1), 0);
    EXPECT_EQ(result.at("push"), (Json{{"ok", true}, {"sent", 0}, {"message", "no_pending_items"}}));
    EXPECT_EQ(result.at("pull").value("ok", false), true);
    EXPECT_EQ(status(), (Json{{"status", "idle"}}));
    EXPECT_EQ(PreferencesStore::instance().getString("last_local_sync_at"), SyncTime::nowLocalIso());
    ASSERT_EQ(runsStarted.size(), 1u);
    EXPECT_EQ(runsStarted.front(), (Json{{"status", "running"}, {"reason", "manual"}, {"pullOnly", false}}));
}

// A run that moved nothing because an exchange failed reports the failure,
// never "no changes".
TEST_F(SyncRunTest, FailedExchangeWithNothingMovedIsReportedAsFailure)
{
    // The queue is empty here, so the push has nothing to send and the failed pull alone decides
    // the outcome.
    server.scriptNextPull(FakeBackOffice::Reply::json(500, Json{{"message", "boom"}}));
    Json result = run();
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_EQ(result.value("message", ""), "pull_failed");
    EXPECT_EQ(status().value("status", ""), "error");
    EXPECT_FALSE(status().value("error", "").empty());

    queue("s1", "client", clientPayload("cu1"), "cu1");
    server.scriptSyncId("s1", Behaviour::Rejected);
    result = run();
    EXPECT_EQ(result.value("message", ""), "push_failed");
    EXPECT_EQ(result.value("ok", true), false);
    // The result carries the general "push_failed", while the status shows the push step's own
    // message.
    EXPECT_EQ(status(), (Json{{"status", "error"}, {"error", result.at("push").value("message", "")}}));
    EXPECT_FALSE(PreferencesStore::instance().getString("last_local_sync_at").has_value());
}

// Three sent and two still waiting: partial, with one notice naming the two.
TEST_F(SyncRunTest, RunLeavingItemsInTheQueueIsPartial)
{
    for (int i = 1; i <= 5; ++i) {
        QueueRow row;
        row.id = "s" + std::to_string(i);
        row.type = "client";
        row.localId = "local-" + row.id;
        row.entityUuid = "cu" + std::to_string(i);
        row.payload = clientPayload(*row.entityUuid).dump();
        // Items 4 and 5 become available at a later date, so they are not due in this run: 3 are
        // sent and 2 remain. Nothing fails, yet ok is still false.
        if (i > 3)
            row.availableAt = "2027-01-01T00:00:00.000Z";
        putQueueRow(row);
    }
    const Json result = run();
    EXPECT_EQ(result.value("ok", true), false);
    EXPECT_EQ(result.value("message", ""), "partial_sync");
    EXPECT_EQ(result.value("sent", 0), 3);
    EXPECT_EQ(result.value("remaining", 0), 2);
    EXPECT_EQ(status().value("status", ""), "partial");
    EXPECT_EQ(status().value("pushed", 0), 3);
    EXPECT_EQ(lastLoggedEvent("SYNC_FULL_PARTIAL").value("remaining", 0), 2);

    const Json notices = awaitTask(NotificationService::instance().getAll());
    int partial = 0;
    for (const Json& notice : notices) {
        // The title is tested first because at("meta") throws when a notice has no such key.
        if (notice.value("title", "") == "Synchronisation partielle") {
            ++partial;
            EXPECT_EQ(notice.at("meta").value("remaining", 0), 2);
        }
    }
    EXPECT_EQ(partial, 1);
}

// Everything acknowledged: "ok", status "success", no partial notice.
TEST_F(SyncRunTest, CompletedRunWithEmptyQueueSucceeds)
{
    queue("s1", "client", clientPayload("cu1"), "cu1");
    const Json result = run();
    EXPECT_EQ(result.value("ok", false), true);
    EXPECT_EQ(result.value("message", ""), "ok");
    EXPECT_EQ(result.value("sent", 0), 1);
    EXPECT_EQ(result.value("remaining", -1), 0);
    EXPECT_EQ(status().value("status", ""), "success");
    // Comparing the whole list also catches s1 being pushed twice.
    EXPECT_EQ(server.pushedSyncIds(), std::vector<std::string>{"s1"});
    EXPECT_EQ(SyncPushTest::status("s1"), "synced");
}

// A pull-only run that finds a due item pushes first under the promoted reason.
TEST_F(SyncRunTest, PullOnlyRunWithDueWorkBecomesFull)
{
    queue("s1", "client", clientPayload("cu1"), "cu1");
    const Json result = run(false, true, QStringLiteral("realtime_event"));
    EXPECT_EQ(result.value("sent", 0), 1);
    EXPECT_EQ(lastLoggedEvent("SYNC_PULL_PROMOTED_TO_PUSH_FIRST").value("reason", ""),
              "pull_promoted_to_full_sync_pending_work");
    const Json success = lastLoggedEvent("SYNC_FULL_SUCCESS");
    EXPECT_EQ(success.value("reason", ""), "pull_promoted_to_full_sync_pending_work");
    EXPECT_EQ(success.value("pull_only", true), false);
}

// Stale "processing" expense items: released at once for an expense reason,
// after 90 s otherwise; other types are never released by a run.
TEST_F(SyncRunTest, RepairsReleaseStaleExpenseItemsAndPromoteAPull)
{
    struct Case {
        const char* reason;
        std::string updatedAt;
        qint64 released;
    };
    // Stamped once just before the loop, so it is well under 90 s old for the first case. The
    // second case releases whatever the age.
    const std::string recent = nowText();
    const std::vector<Case> cases{
        {"periodic_pull", recent, 0},
        {"depense_saved", recent, 1},
        {"periodic_pull", "2026-01-01T00:00:00.000Z", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string id = "dep" + std::to_string(++n);
        QueueRow row;
        row.id = id;
        row.type = "depense";
        row.localId = "local-" + id;
        row.entityUuid = "du" + std::to_string(n);
        row.status = "processing";
        row.updatedAt = c.updatedAt;
        putQueueRow(row);
        // The copy keeps the "processing" status, and its date is set to the old one in every
        // case. It would qualify by age alone, so staying put shows that the type is what protects
        // it.
        QueueRow sale = row;
        sale.id = "sale" + std::to_string(n);
        sale.type = "sale";
        sale.localId = "local-" + sale.id;
        sale.entityUuid = "su" + std::to_string(n);
        sale.updatedAt = "2026-01-01T00:00:00.000Z";
        putQueueRow(sale);

        run(false, true, QString::fromLatin1(c.reason));
        const Json before = lastLoggedEvent("SYNC_QUEUE_STATE_BEFORE_RUN");
        EXPECT_EQ(before.value("released_processing", -1), c.released);
        EXPECT_EQ(SyncPushTest::status(sale.id), "processing");
        if (c.released > 0) {
            EXPECT_EQ(lastLoggedEvent("SYNC_PULL_START").value("reason", ""), "released_processing_promoted_to_full_sync");
        }
        // Leftovers would upset the next count: dep1 is not released in the first case, so the
        // second would release dep1 and dep2 and report 2 instead of 1.
        exec("DELETE FROM sync_queue");
    }
}

// Requests during a run book exactly one follow-up, full when any was full,
// 800 ms after the run ends; none once the engine was stopped.
TEST_F(SyncRunTest, RequestsDuringARunBookOneFollowUp)
{
    // Started without waiting for the end, so the calls below arrive while this run is still in
    // progress.
    auto running = testsupport::startTask(engine().start());
    ASSERT_TRUE(engine().isRunning());
    const Json busy = awaitTask(engine().start(false, true, QStringLiteral("a")));
    EXPECT_EQ(busy, (Json{{"ok", true}, {"sent", 0}, {"message", "already_running_follow_up_scheduled"}, {"background", true}}));
    EXPECT_EQ(status(), (Json{{"status", "syncBackground"}, {"message", "Synchronisation deja en cours..."}, {"reason", "a"}}));
    // The order matters: a full request between two pull-only ones must raise the follow-up to
    // full, and the later pull-only "c" must not lower it again.
    awaitTask(engine().start(false, false, QStringLiteral("b")));
    awaitTask(engine().start(false, true, QStringLiteral("c")));
    // The follow-up is only remembered at this point; its timer is armed when the current run
    // ends.
    EXPECT_FALSE(engine().hasScheduledRun());
    testsupport::waitUntil([&] { return running.done(); }, 60s);
    ASSERT_TRUE(running.done());
    EXPECT_TRUE(engine().hasScheduledRun());
    EXPECT_EQ(engine().pendingReason(), "follow_up_full_sync");
    EXPECT_FALSE(engine().pendingPullOnly());

    runsStarted.clear();
    testsupport::advanceTimers(m_clock, 799ms);
    EXPECT_TRUE(runsStarted.empty());
    testsupport::advanceTimers(m_clock, 1ms);
    finishBackgroundRun();
    ASSERT_EQ(runsStarted.size(), 1u);
    EXPECT_EQ(runsStarted.front().value("reason", ""), "follow_up_full_sync");
    EXPECT_FALSE(engine().hasScheduledRun());

    // Only pull-only requests: a pull-only follow-up.
    auto second = testsupport::startTask(engine().start());
    awaitTask(engine().start(false, true, QStringLiteral("d")));
    testsupport::waitUntil([&] { return second.done(); }, 60s);
    EXPECT_EQ(engine().pendingReason(), "follow_up_pull");
    EXPECT_TRUE(engine().pendingPullOnly());
    // Drops the booked pull and also disables the engine, which is why the next start is forced.
    engine().stop();

    // Stopped during the run: no follow-up.
    auto third = testsupport::startTask(engine().start(true));
    awaitTask(engine().start(true, false, QStringLiteral("e")));
    // Comes after request "e", so there is a follow-up to cancel, and before the run ends, when it
    // would have been armed.
    engine().stop();
    testsupport::waitUntil([&] { return third.done(); }, 60s);
    EXPECT_FALSE(engine().hasScheduledRun());
    EXPECT_EQ(engine().pendingReason(), "stopped");
}

// Full A, pull-only B, full C within 500 ms: one full run with reason C,
// 500 ms after C.
TEST_F(SyncRunTest, ScheduledRequestsMergeIntoOneRun)
{
    // Taking this call as 0 ms, A is due at 500. B at 100 is dropped, and C at 200 replaces A and
    // is due at 700. The clock stops at 699 with nothing started, then reaches 700.
    engine().scheduleSync(500ms, false, false, QStringLiteral("A"));
    testsupport::advanceTimers(m_clock, 100ms);
    engine().scheduleSync(500ms, false, true, QStringLiteral("B"));
    EXPECT_EQ(lastLoggedEvent("SYNC_PULL_ONLY_IGNORED_FULL_SYNC_ALREADY_SCHEDULED").value("existing_reason", ""), "A");
    testsupport::advanceTimers(m_clock, 100ms);
    engine().scheduleSync(500ms, false, false, QStringLiteral("C"));
    testsupport::advanceTimers(m_clock, 499ms);
    EXPECT_TRUE(runsStarted.empty());
    testsupport::advanceTimers(m_clock, 1ms);
    finishBackgroundRun();
    ASSERT_EQ(runsStarted.size(), 1u);
    EXPECT_EQ(runsStarted.front(), (Json{{"status", "running"}, {"reason", "C"}, {"pullOnly", false}}));

    // Two pull-only requests: the second decides, timed from it; a longer
    // debounce made later fires from its own call.
    runsStarted.clear();
    engine().scheduleSync(500ms, false, true, QStringLiteral("P1"));
    testsupport::advanceTimers(m_clock, 100ms);
    // P1 was due at 500, counted from its own call. P2 arrives at 100 with 800 ms and moves the
    // run to 900, so nothing may start at 899.
    engine().scheduleSync(800ms, false, true, QStringLiteral("P2"));
    testsupport::advanceTimers(m_clock, 799ms);
    EXPECT_TRUE(runsStarted.empty());
    testsupport::advanceTimers(m_clock, 1ms);
    finishBackgroundRun();
    ASSERT_EQ(runsStarted.size(), 1u);
    EXPECT_EQ(runsStarted.front(), (Json{{"status", "running"}, {"reason", "P2"}, {"pullOnly", true}}));
}

// The engine fills its registration points when created; the session step stops it.
TEST_F(SyncRunTest, EngineRegistersItsStepsAndStopsOnSessionReset)
{
    engine();
    SyncRequests::scheduleSync(QStringLiteral("from_hook"));
    EXPECT_TRUE(engine().hasScheduledRun());
    EXPECT_EQ(engine().pendingReason(), "from_hook");
    // Both requests are full, so the later one replaces the first and its reason is the one kept.
    SyncRequests::scheduleSync({.debounce = 800ms, .force = true, .pullOnly = false}, QStringLiteral("detailed"));
    EXPECT_EQ(engine().pendingReason(), "detailed");
    SyncRequests::startPeriodicPull();
    EXPECT_TRUE(engine().isPeriodicPullActive());

    awaitTask(SessionManager::clear(false));
    EXPECT_FALSE(engine().isEnabled());
    EXPECT_FALSE(engine().hasScheduledRun());
    EXPECT_FALSE(engine().isPeriodicPullActive());
    EXPECT_EQ(engine().pendingReason(), "stopped");

    // The next periodic start enables it again.
    SyncRequests::startPeriodicPull();
    EXPECT_TRUE(engine().isEnabled());
    EXPECT_TRUE(engine().isPeriodicPullActive());
    // The session was cleared above, so the run stops at the session gate. Getting that message
    // rather than "disabled" shows the call reached an enabled engine.
    const Json started = awaitTask(SyncRequests::start(false, false, QStringLiteral("hook")));
    EXPECT_EQ(started.value("message", ""), "skipped_guest_or_not_logged");
}

} // namespace
