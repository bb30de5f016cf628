/*
 * Runs the realtime service against a fake channel server and a fake back office, with delays
 * driven by a fake clock. An init opens a socket, gets a signature for each of the tenant's three
 * channels from the back office, subscribes them and announces the connection on the bus; frames
 * pushed by the server then come out as bus events. The fixture sets addresses, key and
 * authorisation answers before init needs them. Socket traffic arrives in its own time, so tests
 * poll for it with waitUntil, while retry delays and the connect limit pass through advanceTimers.
 */
#include "core/realtime/realtime_service.h"

#include "core/network/server_address.h"
#include "core/notifications/notification_bus.h"
#include "core/platform/session_hooks.h"
#include "core/realtime/realtime_channels.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/broadcast_auth_route.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/fake_realtime_server.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QUrlQuery>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

// The trailing space counts, because lines() strips by length: "RealtimeService: AUTH SUCCESS for
// c" becomes "AUTH SUCCESS for c".
constexpr auto kPrefix = "RealtimeService: ";
constexpr auto kAuthPath = "/broadcasting/auth";

// Lets the system pick a free port and gives it back, leaving nothing listening there. The port
// must be read before close(), since a closed server reports 0.
quint16 unreachableRealtimePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct RealtimeServiceTest : ::testing::Test {
    FakeClock clock;
    FakeBackOffice office;
    FakeRealtimeServer server;
    InMemorySecretStore secrets;
    ConsoleCapture console;
    QObject listener;
    std::vector<Json> busEvents;

    void SetUp() override
    {
        useRealtimeUrl(server.url());
        qputenv("TIRAVEND_REALTIME_KEY", FakeRealtimeServer::kKey);
        ServerAddress::setOriginForTesting(office.origin());
        testsupport::scriptBroadcastAuth(office);
        NotificationBus::instance().listen(&listener, [this](const Json& event) { busEvents.push_back(event); });
    }

    // Environment variables belong to the whole process and would otherwise carry over into the
    // next test.
    void TearDown() override
    {
        qunsetenv("TIRAVEND_REALTIME_KEY");
        qunsetenv("TIRAVEND_REALTIME_URL");
    }

    static void useRealtimeUrl(const QString& url) { qputenv("TIRAVEND_REALTIME_URL", url.toUtf8()); }

    RealtimeService& service() { return RealtimeService::instance(); }

    // The service's lines, without their prefix.
    QStringList lines() const
    {
        QStringList own;
        for (const QString& line : console.lines()) {
            if (line.startsWith(kPrefix))
                own.append(line.mid(QString(kPrefix).size()));
        }
        return own;
    }
    // This and printed() compare whole lines; tests that know just a part use lines().filter().
    int count(const QString& line) const { return static_cast<int>(lines().count(line)); }
    bool printed(const QString& line) const { return lines().contains(line); }

    // The connection is up when init ends, but the server records subscriptions later, hence the
    // wait on its own list. Pass a smaller channels when one will be refused, or the wait cannot
    // succeed. A failed ASSERT leaves this helper, not the calling test.
    void initAndSubscribe(qint64 tenant, const QString& token, int channels = 3)
    {
        awaitTask(service().init(tenant, token));
        ASSERT_TRUE(service().isConnected());
        ASSERT_TRUE(waitUntil([&] {
            return static_cast<int>(server.subscribedChannels(service().client().socketId()).size()) == channels;
        }));
    }

    // Built from the subscribe frames the server received, so a channel sent twice appears twice.
    std::vector<QString> subscribeOrder(const QString& socketId) const
    {
        std::vector<QString> channels;
        for (const auto& frame : server.framesNamed("pusher:subscribe", socketId))
            channels.push_back(toQt(frame.frame["data"]["channel"].get<std::string>()));
        return channels;
    }

    std::vector<Json> channelEvents() const
    {
        std::vector<Json> events;
        for (const Json& event : busEvents) {
            if (event.value("event", "") != "realtime_connected")
                events.push_back(event);
        }
        return events;
    }

    // The order matters: it is compared with both the authorisation requests and the subscribe
    // frames.
    static std::vector<QString> channelsOf(qint64 tenant)
    {
        return {RealtimeChannels::stock(tenant), RealtimeChannels::dashboard(tenant), RealtimeChannels::sync(tenant)};
    }
};

QString formField(const FakeBackOffice::Request& request, const char* name)
{
    return QUrlQuery(QString::fromStdString(request.body)).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

// Without an application key the channel is off: one line, no socket, no request.
TEST_F(RealtimeServiceTest, WithoutKeyInitOnlyPrintsThatRealtimeIsOff)
{
    qunsetenv("TIRAVEND_REALTIME_KEY");
    awaitTask(service().init(7, "tok-A"));
    service().disconnect();
    // Sixty seconds outlast all five retry delays, 1 + 2 + 4 + 8 + 16 = 31 s, so a retry scheduled
    // by mistake would show up as an extra line or request.
    advanceTimers(clock, 60s);
    EXPECT_EQ(lines(), QStringList{"Realtime disabled on Windows"});
    EXPECT_TRUE(server.requestTargets().empty());
    EXPECT_TRUE(office.requests().empty());
}

// A session's init authorises the tenant's three channels at the back office
// with its token and tenant, and subscribes them in order with signatures the
// channel service accepts.
TEST_F(RealtimeServiceTest, InitSubscribesTheTenantsChannelsThroughTheBackOffice)
{
    initAndSubscribe(7, "tok-A");
    const QString socketId = service().client().socketId();

    EXPECT_EQ(subscribeOrder(socketId), channelsOf(7));
    EXPECT_EQ(server.subscribedChannels(socketId), channelsOf(7));
    EXPECT_TRUE(server.refusedChannels().empty());
    EXPECT_EQ(server.requestTargets(),
        std::vector<QString>{"/app/tvrtkeyx?protocol=7&client=tiravend-qt&version=10.3.0&flash=false"});

    const auto auths = office.requestsTo("POST", kAuthPath);
    // Guards the indexing below, where request i must belong to channel i.
    ASSERT_EQ(auths.size(), 3u);
    for (size_t i = 0; i < auths.size(); ++i) {
        EXPECT_EQ(auths[i].header("Authorization"), "Bearer tok-A");
        EXPECT_EQ(auths[i].header("X-Tenant-ID"), "7");
        EXPECT_EQ(auths[i].header("Accept"), "application/json");
        EXPECT_EQ(formField(auths[i], "socket_id"), socketId);
        EXPECT_EQ(formField(auths[i], "channel_name"), channelsOf(7)[i]);
    }

    const QStringList initLines{"PUSHER INIT STARTING...", "PUSHER INIT DONE, subscribing channels...",
        "CHANNELS SUBSCRIBED, calling connect()...", "REALTIME CONNECTED SUCCESSFULLY"};
    // Other lines are mixed in with these four, so they are picked out and compared as a sequence;
    // a missing, repeated or misplaced one fails.
    QStringList seen;
    for (const QString& line : lines()) {
        if (initLines.contains(line))
            seen.append(line);
    }
    EXPECT_EQ(seen, initLines);
    EXPECT_TRUE(printed("STATE CHANGE: CONNECTING -> CONNECTED"));
    EXPECT_TRUE(printed("AUTH SUCCESS for " + RealtimeChannels::sync(7)));
    EXPECT_TRUE(printed("SUBSCRIBED => " + RealtimeChannels::stock(7)));

    testsupport::flushEvents();
    ASSERT_EQ(busEvents.size(), 1u);
    EXPECT_EQ(busEvents[0]["type"], "realtime");
    EXPECT_EQ(busEvents[0]["event"], "realtime_connected");
    EXPECT_EQ(busEvents[0]["payload"], (Json{{"resource", "sync"}}));

    // The same session again changes nothing.
    awaitTask(service().init(7, "tok-A"));
    EXPECT_TRUE(printed("REALTIME ALREADY INITIALIZED"));
    // Still one socket and the first init's three authorisations: the repeat neither reconnected
    // nor asked for new signatures.
    EXPECT_EQ(server.socketIds().size(), 1u);
    EXPECT_EQ(office.requestsTo("POST", kAuthPath).size(), 3u);

    // Neither the token nor a signature is ever printed.
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains("tok-A")) << line.toStdString();
        // A signature starts with the key and a colon, so the key on its own is not matched. The
        // loop covers the whole console, not just the service's lines.
        EXPECT_FALSE(line.contains(QString(FakeRealtimeServer::kKey) + ":")) << line.toStdString();
    }
}

// A second init while one runs returns at once.
TEST_F(RealtimeServiceTest, InitDuringARunningOneReturnsAtOnce)
{
    // startTask leaves the first init running, so the second call meets it halfway. Its line is
    // checked before first.result() lets the first one finish.
    auto first = testsupport::startTask(service().init(7, "tok-A"));
    awaitTask(service().init(7, "tok-A"));
    EXPECT_TRUE(printed("REALTIME INIT ALREADY IN PROGRESS"));
    first.result();
    EXPECT_TRUE(service().isConnected());
    EXPECT_EQ(server.requestTargets().size(), 1u);
}

// Another tenant: the old connection is closed first, then the new tenant's
// channels are authorised with the new token and tenant.
TEST_F(RealtimeServiceTest, AnotherTenantReplacesTheConnection)
{
    initAndSubscribe(7, "tok-A");
    // Forgets tenant 7's authorisations, so that the loop below sees tenant 8's alone.
    office.clearRequests();
    initAndSubscribe(8, "tok-B");
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));

    const QString socketId = service().client().socketId();
    EXPECT_EQ(server.socketIds().size(), 2u);
    EXPECT_EQ(socketId, server.socketIds()[1]);
    EXPECT_EQ(server.subscribedChannels(socketId), channelsOf(8));
    for (const auto& request : office.requestsTo("POST", kAuthPath)) {
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-B");
        EXPECT_EQ(request.header("X-Tenant-ID"), "8");
    }
    const QStringList all = lines();
    const auto closed = all.indexOf("STATE CHANGE: DISCONNECTING -> DISCONNECTED");
    // indexOf gives -1 for a missing line, which would pass the comparison below. The last init
    // start is tenant 8's, so the old connection must have closed before it.
    ASSERT_GE(closed, 0);
    EXPECT_LT(closed, all.lastIndexOf("PUSHER INIT STARTING..."));
}

// A refused channel is printed with the answer cut at 400 characters and
// becomes a subscription error without a frame; the other two are subscribed.
TEST_F(RealtimeServiceTest, RefusedChannelLeavesTheOtherTwo)
{
    const std::string longBody(1000, 'r');
    // Replaces the fixture's answers: the dashboard channel gets a 403 with a body of 1000
    // characters, while the other two are still authorised.
    testsupport::scriptBroadcastAuth(
        office, {{toStd(RealtimeChannels::dashboard(7)), FakeBackOffice::Reply::text(403, longBody, "text/plain")}});
    initAndSubscribe(7, "tok-A", 2);

    const QString socketId = service().client().socketId();
    EXPECT_EQ(subscribeOrder(socketId), (std::vector<QString>{RealtimeChannels::stock(7), RealtimeChannels::sync(7)}));
    EXPECT_TRUE(printed("AUTH ERROR 403: " + QString::fromStdString(longBody.substr(0, 400))));
    EXPECT_TRUE(printed("SUBSCRIPTION ERROR => AUTHORIZATION_FAILED | " + RealtimeChannels::dashboard(7)));
}

// Only a JSON object with a text `auth` is handed to the channel service.
TEST_F(RealtimeServiceTest, AuthoriserAcceptsOnlyAnObjectWithATextAuth)
{
    struct Case {
        FakeBackOffice::Reply reply;
        bool accepted;
        // Null where the text after the arrow depends on how the connection failed; then just the
        // start of the line is checked.
        const char* line;
    };
    // Status 200 is not enough: an array holding the word auth, a numeric auth and an HTML page
    // all end in AUTH_ANSWER_INVALID. A 401 is printed with its body, and a connection closed
    // without an answer yields no value and a callback error.
    const Case cases[] = {
        {FakeBackOffice::Reply::json(200, Json{{"auth", "k:sig"}, {"channel_data", "{}"}}), true, "AUTH SUCCESS for c"},
        {FakeBackOffice::Reply::json(200, Json::array({"auth"})), false, "AUTH CALLBACK ERROR => AUTH_ANSWER_INVALID"},
        {FakeBackOffice::Reply::json(200, Json{{"auth", 5}}), false, "AUTH CALLBACK ERROR => AUTH_ANSWER_INVALID"},
        {FakeBackOffice::Reply::text(200, "<html>ok</html>"), false, "AUTH CALLBACK ERROR => AUTH_ANSWER_INVALID"},
        {FakeBackOffice::Reply::json(401, Json{{"message", "Unauthenticated."}}), false,
            R"(AUTH ERROR 401: {"message":"Unauthenticated."})"},
        {FakeBackOffice::Reply::closeWithoutAnswer(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        office.script("POST", kAuthPath, c.reply);
        const auto answer = awaitTask(service()._onAuthorizer("c", "1.2"));
        EXPECT_EQ(answer.has_value(), c.accepted);
        if (c.line != nullptr)
            EXPECT_EQ(lines().back(), c.line);
        else
            EXPECT_TRUE(lines().back().startsWith("AUTH CALLBACK ERROR => ")) << lines().back().toStdString();
    }
}

// Each channel frame is handled once: JSON text like a map, lists skipped,
// this device's own events ignored, a batch seen twice put on the bus once,
// events without a batch every time, text that is not JSON reported.
TEST_F(RealtimeServiceTest, ChannelEventsReachTheBusOnceWhenAccepted)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    initAndSubscribe(7, "tok-A");
    const QString stock = RealtimeChannels::stock(7);
    const QString sync = RealtimeChannels::sync(7);

    // Three of these seven frames reach the bus: the first, sent as JSON text, and the fifth and
    // sixth, which carry no batch and so are not compared. The second repeats b-1 and is dropped
    // although its channel and event name differ. The third is a list, the fourth carries the
    // saved session's dev-1, and the seventh is not JSON.
    server.pushEvent(stock, "stock.updated", R"({"resource":"stock","batch_uuid":"b-1"})");
    server.pushEvent(sync, "sync.done", Json{{"resource", "sales"}, {"batch_uuid", "b-1"}});
    server.pushEvent(sync, "sync.done", "[1,2]");
    server.pushEvent(sync, "sync.done", Json{{"resource", "sales"}, {"device_id", "dev-1"}});
    server.pushEvent(sync, "sync.done", Json{{"resource", "sales"}});
    server.pushEvent(sync, "sync.done", Json{{"resource", "sales"}});
    server.pushEvent(sync, "sync.done", "not json");
    // The EVENT line is printed for rejected frames too, so seven of them mean that the whole
    // series has arrived.
    ASSERT_TRUE(waitUntil([&] { return lines().filter("EVENT => ").size() == 7; }));
    testsupport::flushEvents();

    EXPECT_EQ(count("DUPLICATE_BATCH: b-1"), 1);
    EXPECT_EQ(count("EVENT_DATA SKIPPED: expected map, got array"), 1);
    EXPECT_EQ(count("IGNORING_OWN_EVENT: dev-1"), 1);
    EXPECT_EQ(lines().filter("EVENT PARSE ERROR => ").size(), 1);
    EXPECT_EQ(count("EVENT => sync.done on " + sync), 6);

    const auto events = channelEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(testsupport::keysOf(events[0]), (std::vector<std::string>{"type", "event", "channel", "payload", "at"}));
    EXPECT_EQ(events[0]["type"], "realtime");
    EXPECT_EQ(events[0]["event"], "stock.updated");
    EXPECT_EQ(events[0]["channel"], toStd(stock));
    EXPECT_EQ(events[0]["payload"], (Json{{"resource", "stock"}, {"batch_uuid", "b-1"}}));
    EXPECT_EQ(events[1]["payload"], (Json{{"resource", "sales"}}));
    EXPECT_EQ(events[2]["payload"], (Json{{"resource", "sales"}}));
}

// The set of batches seen is emptied when it passes 1,000 ids, so an old
// batch can reach the bus again.
TEST_F(RealtimeServiceTest, BatchSetIsEmptiedPastOneThousandIds)
{
    const auto deliver = [&](const std::string& batch) {
        service()._handleEvent({RealtimeChannels::sync(7), "sync.done", Json{{"batch_uuid", batch}}});
    };
    for (int i = 0; i < 1000; ++i)
        deliver("b" + std::to_string(i));
    // b0 to b999 are exactly 1,000 ids, not yet past the limit, so b0 is still known and reported.
    // b1000 makes 1,001 and empties the set, after which b0 is accepted again.
    deliver("b0");
    EXPECT_EQ(count("DUPLICATE_BATCH: b0"), 1);
    deliver("b1000");
    deliver("b0");
    testsupport::flushEvents();
    EXPECT_EQ(count("DUPLICATE_BATCH: b0"), 1);
    // 1,000 first deliveries, b1000, and b0 accepted a second time; the duplicate adds nothing.
    EXPECT_EQ(channelEvents().size(), 1002u);
}

// Nothing listening: retries after 1, 2, 4, 8 and 16 s, then no more.
TEST_F(RealtimeServiceTest, FailedStartsAreRetriedFiveTimesWithDoublingDelays)
{
    useRealtimeUrl(QStringLiteral("ws://127.0.0.1:%1").arg(unreachableRealtimePort()));
    // A retry takes its token from the saved session, not from the failed init's arguments, so
    // without this the series would end at the first retry.
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    awaitTask(service().init(7, "tok-A"));
    EXPECT_TRUE(printed("REALTIME INIT ERROR => REALTIME_CONNECT_FAILED"));

    const auto starts = [&] { return count("PUSHER INIT STARTING..."); };
    int attempt = 1;
    // attempt equals the starts made so far, the first init included. One millisecond short of the
    // delay no new start may appear, and the last millisecond sets it off. Waiting for error
    // number attempt + 1 lets that start fail before the next, doubled delay is looked for.
    for (const auto delay : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms}) {
        SCOPED_TRACE(attempt);
        EXPECT_TRUE(printed(QStringLiteral("RECONNECT_SCHEDULED: attempt %1 after %2ms").arg(attempt).arg(delay.count())));
        advanceTimers(clock, delay - 1ms);
        EXPECT_EQ(starts(), attempt);
        advanceTimers(clock, 1ms);
        ASSERT_TRUE(waitUntil([&] { return count("REALTIME INIT ERROR => REALTIME_CONNECT_FAILED") == attempt + 1; }));
        ++attempt;
    }
    EXPECT_TRUE(printed("RECONNECT_MAX_ATTEMPTS_REACHED"));
    advanceTimers(clock, 10min);
    EXPECT_EQ(starts(), 6);
    EXPECT_FALSE(service().isConnected());
}

// A retry without a session token stops there.
TEST_F(RealtimeServiceTest, RetryWithoutSessionTokenStops)
{
    useRealtimeUrl(QStringLiteral("ws://127.0.0.1:%1").arg(unreachableRealtimePort()));
    // No session is saved here, so the retry finds no token although init was given tok-A, and it
    // gives up before a second start.
    awaitTask(service().init(7, "tok-A"));
    advanceTimers(clock, 1s);
    EXPECT_TRUE(printed("RECONNECT_NO_TOKEN"));
    advanceTimers(clock, 10min);
    EXPECT_EQ(count("PUSHER INIT STARTING..."), 1);
}

// A server that accepts the socket but never greets fails init at its limit;
// the retry that connects sets the attempts back to zero.
TEST_F(RealtimeServiceTest, SuccessfulRetryResetsTheAttempts)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    server.setSilent(true);
    auto first = testsupport::startTask(service().init(7, "tok-A"));
    // An open socket shows that init has got as far as waiting for the greeting, so the time
    // advanced next counts towards its limit.
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
    advanceTimers(clock, RealtimeService::kConnectTimeout);
    first.result();
    // The counter rises when a retry is scheduled, so it is already 1 before that retry runs.
    EXPECT_EQ(service().reconnectAttempts(), 1);

    // One second sets off the first retry and the connect limit then fails it too, which schedules
    // attempt 2 at double the delay.
    advanceTimers(clock, 1s);
    advanceTimers(clock, RealtimeService::kConnectTimeout);
    ASSERT_TRUE(waitUntil([&] { return service().reconnectAttempts() == 2; }));
    EXPECT_TRUE(printed("RECONNECT_SCHEDULED: attempt 2 after 2000ms"));

    // Must come before the clock moves, so that the retry due after 2 s is greeted.
    server.setSilent(false);
    advanceTimers(clock, 2s);
    ASSERT_TRUE(waitUntil([&] { return service().isConnected(); }));
    EXPECT_EQ(service().reconnectAttempts(), 0);
    ASSERT_TRUE(waitUntil([&] { return server.subscribedChannels(service().client().socketId()).size() == 3; }));
}

// The session reset's realtime step disconnects: a retry already waiting never
// runs, and an init waiting for its connection ends without a retry.
TEST_F(RealtimeServiceTest, DisconnectStopsWaitingRetriesAndInits)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    useRealtimeUrl(QStringLiteral("ws://127.0.0.1:%1").arg(unreachableRealtimePort()));
    awaitTask(service().init(7, "tok-A"));
    // Makes sure a retry really is waiting; without one, the count of starts below would prove
    // nothing.
    ASSERT_TRUE(printed("RECONNECT_SCHEDULED: attempt 1 after 1000ms"));
    awaitTask(SessionHooks::run(SessionHooks::Hook::DisconnectRealtime));
    advanceTimers(clock, 10min);
    EXPECT_EQ(count("PUSHER INIT STARTING..."), 1);
    EXPECT_EQ(service().reconnectAttempts(), 0);
}

// Here the disconnect arrives while init waits for a greeting, not while a retry waits. The
// session is saved so that a retry scheduled by mistake would have its token and could run.
TEST_F(RealtimeServiceTest, DisconnectDuringInitEndsItWithoutRetry)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    server.setSilent(true);
    auto waiting = testsupport::startTask(service().init(7, "tok-A"));
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
    service().disconnect();
    // The clock has not moved since init began, so the task ends because of disconnect() and not
    // at the connect limit.
    waiting.result();
    advanceTimers(clock, 10min);
    EXPECT_FALSE(service().isConnected());
    EXPECT_FALSE(service().isInitialising());
    EXPECT_EQ(lines().filter("REALTIME INIT ERROR").size(), 0);
    EXPECT_EQ(lines().filter("RECONNECT_SCHEDULED").size(), 0);
}

// After a drop the client reconnects by itself; the service re-subscribes on
// the new socket without doubling any subscription and announces the connection.
TEST_F(RealtimeServiceTest, DropGivesANewSocketWithEachChannelOnce)
{
    initAndSubscribe(7, "tok-A");
    server.dropAll();
    // Time moves on after the client has noticed the drop, so its reconnect delay is already
    // running when the second passes.
    ASSERT_TRUE(waitUntil([&] { return service().client().state() == "RECONNECTING"; }));
    advanceTimers(clock, 1s);
    ASSERT_TRUE(waitUntil([&] { return server.socketIds().size() == 2; }));
    const QString second = server.socketIds()[1];
    ASSERT_TRUE(waitUntil([&] { return server.subscribedChannels(second).size() == 3; }));
    testsupport::flushEvents();
    // Three frames on the new socket, in the usual order; a doubled subscription would add a
    // fourth.
    EXPECT_EQ(subscribeOrder(second), channelsOf(7));
    EXPECT_EQ(count("CONNECTED, re-subscribing channels"), 2);
    EXPECT_EQ(busEvents.size(), 2u); // one realtime_connected per connection
}

// A start that failed for one tenant leaves nothing behind for the next one:
// neither its channels on the new socket nor its waiting retry.
TEST_F(RealtimeServiceTest, FailedStartLeavesNothingForTheNextTenant)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "tok-A", "dev-1"}));
    server.setSilent(true);
    auto failed = testsupport::startTask(service().init(7, "tok-A"));
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
    advanceTimers(clock, RealtimeService::kConnectTimeout);
    failed.result();
    ASSERT_TRUE(printed("RECONNECT_SCHEDULED: attempt 1 after 1000ms"));

    server.setSilent(false);
    initAndSubscribe(8, "tok-B");
    EXPECT_EQ(subscribeOrder(service().client().socketId()), channelsOf(8));
    // Well past the old retry, within the connection's activity timeout.
    advanceTimers(clock, 60s);
    // One start for tenant 7 and one for tenant 8. The old retry would make a third, since the
    // saved session still holds a token for it.
    EXPECT_EQ(count("PUSHER INIT STARTING..."), 2);
    EXPECT_EQ(service().client().socketId(), server.socketIds().back());
}
