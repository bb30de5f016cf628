#include "core/realtime/realtime_client.h"

#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_realtime_server.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <set>

using namespace std::chrono_literals;
using testsupport::advanceTimers;
using testsupport::awaitTask;
using testsupport::waitUntil;

namespace {

const QString kStock = QStringLiteral("private-stock-channel.7");
const QString kSync = QStringLiteral("private-sync-channel.7");

struct RealtimeClientTest : ::testing::Test {
    FakeClock clock;
    FakeRealtimeServer server;
    RealtimeClient client;
    std::vector<std::pair<QString, QString>> states;
    std::vector<RealtimeClient::Event> rawEvents;
    std::vector<RealtimeClient::Event> channelEvents;
    std::vector<QString> subscriptionErrors;
    std::set<QString> refuse;

    void configure(const QString& url)
    {
        RealtimeClient::Callbacks callbacks;
        callbacks.onStateChange = [this](const QString& current, const QString& previous) {
            states.emplace_back(current, previous);
        };
        callbacks.onEvent = [this](const RealtimeClient::Event& event) { rawEvents.push_back(event); };
        callbacks.onSubscriptionError = [this](const QString& message, const QString& error) {
            subscriptionErrors.push_back(message + " | " + error);
        };
        auto authorizer = [this](QString channel, QString socketId) -> QCoro::Task<std::optional<Json>> {
            if (refuse.count(channel) > 0)
                co_return std::nullopt;
            co_return Json{{"auth", FakeRealtimeServer::sign(toStd(socketId), toStd(channel))}};
        };
        client.configure(QUrl(url + "/app/" + FakeRealtimeServer::kKey + "?protocol=7"), authorizer, callbacks);
    }

    void subscribe(const QString& channel)
    {
        RealtimeClient::ChannelCallbacks callbacks;
        callbacks.onEvent = [this](const RealtimeClient::Event& event) { channelEvents.push_back(event); };
        client.subscribe(channel, callbacks);
    }

    // Connected with both channels accepted by the server.
    void connectWithChannels()
    {
        configure(server.url());
        subscribe(kStock);
        subscribe(kSync);
        ASSERT_TRUE(awaitTask(client.connectToServer(10s)));
        ASSERT_TRUE(waitUntil([&] { return server.subscribedChannels(client.socketId()).size() == 2; }));
    }

    bool reconnected(size_t sockets)
    {
        return waitUntil([&] {
            return server.socketIds().size() == sockets
                && server.subscribedChannels(server.socketIds().back()).size() == 2;
        });
    }

    int subscribeFramesFor(const QString& socketId, const QString& channel) const
    {
        int count = 0;
        for (const auto& frame : server.framesNamed("pusher:subscribe", socketId))
            count += frame.frame["data"]["channel"] == toStd(channel) ? 1 : 0;
        return count;
    }
};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// The connection reports its states as (current, previous), takes the socket
// id of the server's greeting and subscribes its channels in order with their
// signatures.
TEST_F(RealtimeClientTest, ConnectsAndSubscribesEachChannelInOrder)
{
    connectWithChannels();
    EXPECT_EQ(client.state(), "CONNECTED");
    EXPECT_EQ(client.socketId(), server.socketIds().front());
    EXPECT_EQ(server.subscribedChannels(client.socketId()), (std::vector<QString>{kStock, kSync}));
    EXPECT_TRUE(server.refusedChannels().empty());
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], std::make_pair(QString("CONNECTING"), QString("DISCONNECTED")));
    EXPECT_EQ(states[1], std::make_pair(QString("CONNECTED"), QString("CONNECTING")));

    // Subscribing again on the same socket sends nothing more.
    subscribe(kStock);
    testsupport::flushEvents();
    EXPECT_EQ(subscribeFramesFor(client.socketId(), kStock), 1);
}

// The server may shorten the activity timeout, never lengthen it past 120 s
// nor shorten it below 5 s.
TEST_F(RealtimeClientTest, ActivityTimeoutIsTheServersAtMost120Seconds)
{
    for (const auto& [asked, used] : {std::pair{300, 120'000ms}, std::pair{30, 30'000ms}, std::pair{1, 5'000ms},
             std::pair{5, 5'000ms}, std::pair{2'000'000'000, 120'000ms}}) {
        server.setActivityTimeoutSeconds(asked);
        configure(server.url());
        ASSERT_TRUE(awaitTask(client.connectToServer(10s)));
        EXPECT_EQ(client.activityTimeout(), used) << asked;
        client.disconnect();
    }
}

// A refused authorisation is a subscription error and no frame; the other
// channel is still subscribed.
TEST_F(RealtimeClientTest, RefusedAuthorisationSendsNoSubscription)
{
    refuse.insert(kStock);
    configure(server.url());
    subscribe(kStock);
    subscribe(kSync);
    ASSERT_TRUE(awaitTask(client.connectToServer(10s)));
    ASSERT_TRUE(waitUntil([&] { return server.subscribedChannels(client.socketId()).size() == 1; }));
    EXPECT_EQ(server.subscribedChannels(client.socketId()), std::vector<QString>{kSync});
    EXPECT_EQ(subscribeFramesFor(client.socketId(), kStock), 0);
    EXPECT_EQ(subscriptionErrors, std::vector<QString>{"AUTHORIZATION_FAILED | " + kStock});
}

// A signature the server rejects reaches the subscription error callback.
TEST_F(RealtimeClientTest, ServerSubscriptionErrorReachesTheCallback)
{
    client.configure(QUrl(server.url() + "/app/x"),
        [](QString, QString) -> QCoro::Task<std::optional<Json>> { co_return Json{{"auth", "forged:0000"}}; },
        RealtimeClient::Callbacks{{}, {}, {}, [this](const QString& message, const QString& error) {
            subscriptionErrors.push_back(message + " | " + error);
        }});
    subscribe(kStock);
    ASSERT_TRUE(awaitTask(client.connectToServer(10s)));
    ASSERT_TRUE(waitUntil([&] { return !subscriptionErrors.empty(); }));
    EXPECT_EQ(subscriptionErrors.front(), "AuthError | Invalid signature");
    EXPECT_EQ(server.refusedChannels(), std::vector<QString>{kStock});
}

// Each frame goes to one place: channel events to their channel, the rest to
// the client-wide callback; events of channels not subscribed here and frames
// over 1 MiB are dropped.
TEST_F(RealtimeClientTest, EachFrameReachesOneCallback)
{
    connectWithChannels();
    rawEvents.clear();
    server.pushEvent(kStock, "stock.updated", R"({"resource":"stock"})");
    server.pushEvent(QStringLiteral("private-stock-channel.8"), "stock.updated", "{}");
    const QString huge = toQt(Json{{"event", "stock.updated"}, {"channel", toStd(kStock)},
        {"data", std::string(RealtimeClient::kMaxFrameBytes, 'x')}}.dump());
    server.pushFrame(huge);
    server.pushEvent(kSync, "sync.done", Json{{"resource", "sales"}});
    ASSERT_TRUE(waitUntil([&] { return channelEvents.size() >= 2; }));
    testsupport::flushEvents();

    ASSERT_EQ(channelEvents.size(), 2u);
    EXPECT_EQ(channelEvents[0].channel, kStock);
    EXPECT_EQ(channelEvents[0].name, "stock.updated");
    EXPECT_EQ(channelEvents[0].data, Json(R"({"resource":"stock"})"));
    EXPECT_EQ(channelEvents[1].data, (Json{{"resource", "sales"}}));
    EXPECT_TRUE(rawEvents.empty());
}

// A frame nested 300,000 deep, or carrying data nested so, is dropped; the
// connection stays and the next frame is heard.
TEST_F(RealtimeClientTest, DeeplyNestedFramesAreDropped)
{
    connectWithChannels();
    const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    server.pushFrame(toQt(R"({"event":"stock.updated","channel":")" + toStd(kStock) + R"(","data":)" + deep + "}"));
    server.pushEvent(kStock, "stock.updated", deep);
    server.pushEvent(kSync, "sync.done", Json{{"resource", "sales"}});
    ASSERT_TRUE(waitUntil([&] { return !channelEvents.empty() && channelEvents.back().channel == kSync; }));
    testsupport::flushEvents();

    // The data text that cannot be decoded stays text, never a tree.
    ASSERT_EQ(channelEvents.size(), 2u);
    EXPECT_TRUE(channelEvents[0].data.is_string());
    EXPECT_EQ(channelEvents[1].data, (Json{{"resource", "sales"}}));
    EXPECT_EQ(client.state(), "CONNECTED");
}

// The server's ping is answered; after the activity timeout without a frame
// the client pings, and a pong keeps the connection.
TEST_F(RealtimeClientTest, HeartbeatBothWays)
{
    connectWithChannels();
    server.ping();
    ASSERT_TRUE(waitUntil([&] { return !server.framesNamed("pusher:pong").empty(); }));
    ASSERT_FALSE(rawEvents.empty());
    EXPECT_EQ(rawEvents.back().name, "pusher:ping");

    advanceTimers(clock, 119'999ms);
    EXPECT_TRUE(server.framesNamed("pusher:ping").empty());
    advanceTimers(clock, 1ms);
    ASSERT_TRUE(waitUntil([&] { return server.framesNamed("pusher:ping").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !rawEvents.empty() && rawEvents.back().name == "pusher:pong"; }));
    advanceTimers(clock, 30s);
    EXPECT_EQ(server.socketIds().size(), 1u);
    EXPECT_EQ(client.state(), "CONNECTED");
}

// No pong within 30 s: the connection is given up and made again, and every
// channel is subscribed once on the new socket.
TEST_F(RealtimeClientTest, MissingPongReconnects)
{
    server.setAnswerPings(false);
    connectWithChannels();
    advanceTimers(clock, 120s);
    ASSERT_TRUE(waitUntil([&] { return server.framesNamed("pusher:ping").size() == 1; }));
    advanceTimers(clock, 29'999ms);
    EXPECT_EQ(client.state(), "CONNECTED");
    advanceTimers(clock, 1ms);
    EXPECT_EQ(client.state(), "RECONNECTING");
    advanceTimers(clock, 1s);
    ASSERT_TRUE(reconnected(2));
    EXPECT_EQ(client.socketId(), server.socketIds()[1]);
}

// After a drop the client reconnects after its back-off, takes the new socket
// id and subscribes each channel exactly once more, on the new socket only.
TEST_F(RealtimeClientTest, DropReconnectsAndSubscribesEachChannelOnceMore)
{
    connectWithChannels();
    const QString first = client.socketId();
    server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return client.state() == "RECONNECTING"; }));
    advanceTimers(clock, 999ms);
    EXPECT_EQ(server.socketIds().size(), 1u);
    advanceTimers(clock, 1ms);
    ASSERT_TRUE(reconnected(2));
    testsupport::flushEvents();

    const QString second = client.socketId();
    EXPECT_NE(second, first);
    EXPECT_EQ(second, server.socketIds()[1]);
    for (const QString& channel : {kStock, kSync}) {
        EXPECT_EQ(subscribeFramesFor(first, channel), 1) << channel.toStdString();
        EXPECT_EQ(subscribeFramesFor(second, channel), 1) << channel.toStdString();
    }
    EXPECT_EQ(states.back(), std::make_pair(QString("CONNECTED"), QString("RECONNECTING")));
}

// Close codes: 4000-4099 stop for good, 4100-4199 retry after the back-off,
// 4200-4299 retry at once.
TEST_F(RealtimeClientTest, CloseCodesDecideTheRetry)
{
    struct Case {
        int code;
        std::chrono::milliseconds retryAfter; // 0: at once; negative: never
    };
    for (const Case& c : {Case{4001, -1ms}, Case{4100, 1000ms}, Case{4200, 0ms}}) {
        SCOPED_TRACE(c.code);
        connectWithChannels();
        const size_t before = server.socketIds().size();
        states.clear();
        server.closeAll(c.code, QStringLiteral("bye"));
        if (c.retryAfter < 0ms) {
            ASSERT_TRUE(waitUntil([&] { return client.state() == "DISCONNECTED"; }));
            advanceTimers(clock, 60s);
            testsupport::flushEvents();
            EXPECT_EQ(server.socketIds().size(), before);
        } else if (c.retryAfter == 0ms) {
            // The clock does not move: the new connection comes straight away.
            ASSERT_TRUE(reconnected(before + 1));
            EXPECT_EQ(states.front(), std::make_pair(QString("RECONNECTING"), QString("CONNECTED")));
        } else {
            ASSERT_TRUE(waitUntil([&] { return client.state() == "RECONNECTING"; }));
            advanceTimers(clock, c.retryAfter - 1ms);
            EXPECT_EQ(server.socketIds().size(), before);
            advanceTimers(clock, 1ms);
            ASSERT_TRUE(reconnected(before + 1));
        }
        client.disconnect();
        EXPECT_EQ(client.state(), "DISCONNECTED");
    }
}

// A first connection that cannot be made fails the wait instead of retrying:
// a refused port at once, a server that never greets at the limit.
TEST_F(RealtimeClientTest, FirstConnectionFailsWithinTheLimit)
{
    configure(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
    EXPECT_FALSE(awaitTask(client.connectToServer(10s)));
    EXPECT_EQ(client.state(), "DISCONNECTED");

    server.setSilent(true);
    configure(server.url());
    auto waiting = testsupport::startTask(client.connectToServer(10s));
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
    advanceTimers(clock, 9'999ms);
    EXPECT_FALSE(waiting.done());
    advanceTimers(clock, 1ms);
    EXPECT_FALSE(waiting.result());
    EXPECT_EQ(client.state(), "DISCONNECTED");
    advanceTimers(clock, 60s);
    EXPECT_EQ(server.requestTargets().size(), 1u);
}

// Disconnecting closes the socket, forgets the channels and stops a pending retry.
TEST_F(RealtimeClientTest, DisconnectStopsAPendingRetry)
{
    connectWithChannels();
    server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return client.state() == "RECONNECTING"; }));
    client.disconnect();
    EXPECT_EQ(states.back(), std::make_pair(QString("DISCONNECTED"), QString("DISCONNECTING")));
    advanceTimers(clock, 60s);
    testsupport::flushEvents();
    EXPECT_EQ(server.socketIds().size(), 1u);

    // A later connection subscribes nothing that was forgotten.
    ASSERT_TRUE(awaitTask(client.connectToServer(10s)));
    testsupport::flushEvents();
    EXPECT_TRUE(server.framesNamed("pusher:subscribe", client.socketId()).empty());
}
