/*
 * Tests NetworkService at two levels: the single checks (platform connectivity, outside check,
 * back office ping) and the monitoring that combines them into one published level. Monitoring
 * evaluates once at start and again after a quiet period following connectivity changes, and
 * publishes a level only when it differs from the last one. A signal spy collects what is
 * published, and a fake clock moves the time limits and the quiet period. Tests wait for a request
 * to reach the fake server before moving the clock, so that the intended check is the one in
 * flight.
 */
#include "core/network/network_service.h"

#include "core/network/server_address.h"
#include "core/platform/session_hooks.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity_source.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <stdexcept>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;
using namespace std::chrono_literals;

namespace {

constexpr char kPingRoute[] = "/api/v1/ping";
// Serves both as the route scripted on the fake server and as the end of the outside check's
// address, so the two cannot drift apart.
constexpr char kCheck[] = "/generate_204";

class NetworkServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        // Sends the outside check to the fake as well; the tests then need no real internet
        // access.
        ServerAddress::setOutsideCheckUrlForTesting(server.origin() + kCheck);
        // By default every check succeeds, which gives the level backend. Tests script only what
        // they want to fail.
        server.script("GET", kCheck, Reply::text(204, ""));
        server.script("GET", kPingRoute, Reply::envelope("pong"));
    }

    NetworkService& network() { return NetworkService::instance(); }

    // Unpacks the first argument of each recorded signal, in order of emission and counted from
    // the spy's last clear.
    std::vector<NetworkStatus> published() const
    {
        std::vector<NetworkStatus> levels;
        for (const QList<QVariant>& args : spy)
            levels.push_back(args.at(0).value<NetworkStatus>());
        return levels;
    }

    // Evaluations end on network answers: wait for them, then let queued work run.
    void settle(size_t expectedLevels)
    {
        // Waits for at least this many levels in total, not for new ones. Running the queued work
        // afterwards gives a surplus level the chance to arrive, so the exact comparisons in the
        // tests can catch it.
        EXPECT_TRUE(waitUntil([&] { return size_t(spy.size()) >= expectedLevels; })) << "levels: " << spy.size();
        testsupport::flushEvents();
    }

    FakeBackOffice server;
    FakeConnectivitySource connectivity;
    QSignalSpy spy{&NetworkService::instance(), &NetworkService::statusChanged};
};

// The ping counts as reachable on 200 whatever the body; any other answer,
// silence past the limit or a closed port does not.
TEST_F(NetworkServiceTest, CanReachBackendOnlyOnStatus200)
{
    struct Case {
        Reply reply;
        bool reachable;
    };
    // Only 200 passes: 204 is a success status too, yet it is refused, while a body that is not
    // JSON does no harm.
    const Case cases[] = {
        {Reply::text(200, "pong, not JSON", "text/plain"), true},
        {Reply::envelope(nullptr), true},
        {Reply::text(204, ""), false},
        {Reply::json(503, {{"message", "maintenance"}}), false},
    };
    for (const Case& c : cases) {
        server.script("GET", kPingRoute, c.reply);
        EXPECT_EQ(awaitTask(network().canReachBackend()), c.reachable) << c.reply.status;
    }
    // No session header goes to the ping.
    InMemorySecretStore secrets;
    // Without a saved session there would be no token or device id to send, and the two header
    // checks would prove nothing.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    awaitTask(network().canReachBackend());
    EXPECT_FALSE(server.requestsTo("GET", kPingRoute).back().hasHeader("Authorization"));
    EXPECT_FALSE(server.requestsTo("GET", kPingRoute).back().hasHeader("X-Device-ID"));
}

TEST_F(NetworkServiceTest, SilentPingIsUnreachableAtItsLimit)
{
    FakeClock clock;
    server.script("GET", kPingRoute, Reply::neverAnswer());
    auto pending = testsupport::startTask(network().canReachBackend());
    // The request must have arrived before the clock moves, so that the advance falls within its
    // time limit.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kPingRoute).size() == 1; }));
    // One millisecond short of the limit the task must still be waiting; the next millisecond ends
    // it.
    testsupport::advanceTimers(clock, NetworkService::kPingTimeout - 1ms);
    EXPECT_FALSE(pending.done());
    testsupport::advanceTimers(clock, 1ms);
    EXPECT_FALSE(pending.result());

    // A caller's shorter limit (the periodic pull's 2 s) applies too.
    auto shorter = testsupport::startTask(network().canReachBackend(2s));
    // Two, because the first ping was received and counted although it got no reply.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kPingRoute).size() == 2; }));
    testsupport::advanceTimers(clock, 2s);
    EXPECT_FALSE(shorter.result());
    // Lets go of the requests the fake server is still holding unanswered.
    server.releaseHeld();
}

// The outside check accepts 204 and 200 within its 2 s; nothing else.
TEST_F(NetworkServiceTest, HasInternetAccepts204And200)
{
    // Unlike the ping, this check takes 204 as well as 200. A redirect is refused, not followed to
    // a page that might answer 200.
    const std::pair<Reply, bool> cases[] = {
        {Reply::text(204, ""), true},
        {Reply::text(200, "<html></html>"), true},
        {Reply::text(302, ""), false},
        {Reply::text(500, ""), false},
    };
    for (const auto& [reply, expected] : cases) {
        server.script("GET", kCheck, reply);
        EXPECT_EQ(awaitTask(network().hasInternet()), expected) << reply.status;
    }

    FakeClock clock;
    server.script("GET", kCheck, Reply::neverAnswer());
    auto pending = testsupport::startTask(network().hasInternet());
    // The fifth request: four came from the table above.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kCheck).size() == 5; }));
    testsupport::advanceTimers(clock, NetworkService::kOutsideCheckTimeout);
    EXPECT_FALSE(pending.result());
    server.releaseHeld();
}

// isOnline is the platform's answer alone: a failing check counts as offline.
TEST_F(NetworkServiceTest, IsOnlineFollowsThePlatformAndContactsNoServer)
{
    EXPECT_TRUE(awaitTask(network().isOnline()));
    connectivity.connected = false;
    EXPECT_FALSE(awaitTask(network().isOnline()));
    connectivity.connected = true;
    // The platform still says connected here, so the false below can only come from the failing
    // check.
    connectivity.failing = true;
    EXPECT_FALSE(awaitTask(network().hasNetwork()));
    // Covers all three calls above: none of them sent a request.
    EXPECT_TRUE(server.requests().empty());
}

// Each level follows from the three checks.
TEST_F(NetworkServiceTest, EvaluationPublishesTheLevelTheChecksGive)
{
    struct Case {
        bool connected;
        int checkStatus;
        int pingStatus;
        NetworkStatus expected;
    };
    // The checks rank in order: platform, outside, ping. In the third row the ping would succeed,
    // but the failed outside check already limits the level to local; in the last row both servers
    // would answer, but without a connection the level is none. Neighbouring rows differ on
    // purpose, as a repeated level would publish nothing to wait for.
    const Case cases[] = {
        {true, 204, 200, NetworkStatus::backend},
        {true, 204, 503, NetworkStatus::internet},
        {true, 404, 200, NetworkStatus::local},
        {false, 204, 200, NetworkStatus::none},
    };
    for (const Case& c : cases) {
        server.script("GET", kCheck, Reply::text(c.checkStatus, ""));
        server.script("GET", kPingRoute, Reply::text(c.pingStatus, "{}"));
        connectivity.connected = c.connected;
        // Lets settle(1) wait for this row's level instead of being satisfied by an earlier one.
        spy.clear();
        // Calling it again while monitoring runs starts a fresh evaluation.
        network().startMonitoring();
        settle(1);
        EXPECT_EQ(published(), std::vector<NetworkStatus>{c.expected}) << networkStatusText(c.expected).toStdString();
        EXPECT_EQ(network().lastStatus(), c.expected);
    }
}

// The first level is compared with the start value none: no network at start
// publishes nothing; a repeat of the last level publishes nothing either.
TEST_F(NetworkServiceTest, RepeatedLevelsArePublishedOnce)
{
    FakeClock clock;
    // Three evaluations give backend, backend and internet, so two levels should be published.
    server.scriptSequence("GET", kPingRoute, {Reply::envelope("pong"), Reply::envelope("pong"), Reply::text(503, "")});
    connectivity.connected = false;
    network().startMonitoring();
    testsupport::flushEvents();
    EXPECT_TRUE(published().empty());

    for (size_t evaluation = 1; evaluation <= 3; ++evaluation) {
        connectivity.change(true);
        testsupport::advanceTimers(clock, NetworkService::kDebounce);
        // Waiting for this evaluation's ping keeps the scripted replies in step with the
        // evaluations.
        ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kPingRoute).size() == evaluation; }));
        // Only the first round publishes something new at once; the second repeats backend, so
        // waiting for a level there would time out.
        if (evaluation == 1)
            settle(1);
    }
    settle(2);
    EXPECT_EQ(published(), (std::vector<NetworkStatus>{NetworkStatus::backend, NetworkStatus::internet}));
    EXPECT_EQ(networkStatusText(NetworkStatus::internet), "NetworkStatus.internet");
}

// Three changes 300 ms apart give one evaluation, 800 ms after the last one.
TEST_F(NetworkServiceTest, BurstOfChangesGivesOneEvaluationAfterTheQuietPeriod)
{
    FakeClock clock;
    network().startMonitoring();
    settle(1);
    // Drops the requests of the evaluation made at start, so the counts below belong to the burst.
    server.clearRequests();

    connectivity.change(true);
    testsupport::advanceTimers(clock, 300ms);
    connectivity.change(true);
    testsupport::advanceTimers(clock, 300ms);
    connectivity.change(true);
    // Each change restarts the wait. With changes at 0, 300 and 600 ms and a quiet period of 800
    // ms, nothing may be sent at 1399 ms and the evaluation starts at 1400 ms.
    testsupport::advanceTimers(clock, NetworkService::kDebounce - 1ms);
    EXPECT_TRUE(server.requests().empty());
    testsupport::advanceTimers(clock, 1ms);
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kPingRoute).size() == 1; }));
    // Leaves ample time for a leftover timer from the first two changes to start a second
    // evaluation.
    testsupport::advanceTimers(clock, 5s);
    EXPECT_EQ(server.requestsTo("GET", kCheck).size(), 1u);
}

// An evaluation still waiting on a slow check must not overwrite the level
// that a newer evaluation has published.
TEST_F(NetworkServiceTest, OlderEvaluationNeverPublishesAfterANewerOne)
{
    FakeClock clock;
    server.scriptSequence("GET", kCheck, {Reply::neverAnswer(), Reply::text(204, "")});
    network().startMonitoring();
    // Makes sure the first evaluation is the one that took the reply that never comes; the second
    // then gets the 204.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kCheck).size() == 1; }));

    connectivity.change(true);
    testsupport::advanceTimers(clock, NetworkService::kDebounce);
    settle(1);
    // The first evaluation's check now times out: it would say "local".
    testsupport::advanceTimers(clock, NetworkService::kOutsideCheckTimeout);
    testsupport::flushEvents();
    // A late result from the first evaluation would appear here as a second level, local.
    EXPECT_EQ(published(), std::vector<NetworkStatus>{NetworkStatus::backend});
    EXPECT_EQ(network().lastStatus(), NetworkStatus::backend);
    server.releaseHeld();
}

// Stopping (a session reset step) silences changes and evaluations in flight;
// the last level stays.
TEST_F(NetworkServiceTest, StopMonitoringIsTheSessionResetStep)
{
    FakeClock clock;
    network().startMonitoring();
    settle(1);
    // Stopping below goes through this hook, as a session reset does, so it has to be registered.
    ASSERT_TRUE(SessionHooks::isSet(SessionHooks::Hook::StopConnectivityMonitoring));

    // Keeps the next evaluation waiting, so that monitoring is stopped while a check is in flight.
    server.script("GET", kCheck, Reply::neverAnswer());
    connectivity.change(true);
    testsupport::advanceTimers(clock, NetworkService::kDebounce);
    // One check from the start and one from the change.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("GET", kCheck).size() == 2; }));
    awaitTask(SessionHooks::run(SessionHooks::Hook::StopConnectivityMonitoring));
    // The held check now reaches its limit. Without the stop, this evaluation would publish local.
    testsupport::advanceTimers(clock, NetworkService::kOutsideCheckTimeout);

    connectivity.change(false);
    testsupport::advanceTimers(clock, 5s);
    // Still two: the change reported after the stop started no evaluation, even well past the
    // quiet period.
    EXPECT_EQ(server.requestsTo("GET", kCheck).size(), 2u);
    EXPECT_EQ(published(), std::vector<NetworkStatus>{NetworkStatus::backend});
    EXPECT_EQ(network().lastStatus(), NetworkStatus::backend);
    server.releaseHeld();
}

// Falling to none or local reloads the memory cache from the device; a
// failing reload changes nothing else.
TEST_F(NetworkServiceTest, LowLevelsRunTheLocalRefreshAndIgnoreItsErrors)
{
    int refreshes = 0;
    network().setLocalRefresh([&refreshes]() -> QCoro::Task<> {
        // Counted before the throw, so a refresh that fails is still counted.
        ++refreshes;
        throw std::runtime_error("cache unavailable");
        // Not reached, but its presence makes the lambda a coroutine, so the error comes out when
        // the task is awaited, as with a real refresh.
        co_return;
    });
    network().startMonitoring();
    settle(1); // backend
    // Reaching backend must not trigger a refresh; only the low levels do.
    EXPECT_EQ(refreshes, 0);

    // The ping still succeeds, so the failed outside check alone brings the level down to local.
    server.script("GET", kCheck, Reply::text(404, ""));
    network().startMonitoring();
    settle(2); // local
    EXPECT_EQ(refreshes, 1);

    connectivity.connected = false;
    network().startMonitoring();
    settle(3); // none
    // The second run shows that the first failure neither removed the callback nor stopped later
    // levels from being published.
    EXPECT_EQ(refreshes, 2);
}

} // namespace
