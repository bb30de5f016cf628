#include "core/network/circuit_breaker.h"

#include "core/network/api_client.h"
#include "core/network/api_state.h"
#include "core/network/api_wrapper.h"
#include "core/network/offline_exception.h"
#include "core/network/server_address.h"
#include "core/values/network_socket_error.h"
#include "support/await_task.h"
#include "support/console_capture.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/recording_feedback.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::awaitTask;
using testsupport::waitUntil;
using Reply = FakeBackOffice::Reply;
using namespace std::chrono_literals;

namespace {

constexpr char kPing[] = "/api/v1/ping";

class CircuitBreakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        server.script("GET", "/api/v1/drop", Reply::closeWithoutAnswer());
        server.script("GET", "/api/v1/slow", Reply::neverAnswer());
        server.script("GET", "/api/v1/ok", Reply::envelope("ok"));
    }

    void TearDown() override { server.releaseHeld(); }

    // A request whose connection the server drops: a socket failure.
    void dropped(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            EXPECT_FALSE(awaitTask(ApiWrapper::get("/drop")).has_value());
    }

    // A request the server holds past the 10 s limit.
    std::optional<ApiResponse> timedOut()
    {
        const size_t before = server.requestsTo("GET", "/api/v1/slow").size();
        auto pending = testsupport::startTask(ApiWrapper::get("/slow"));
        EXPECT_TRUE(waitUntil([&] { return server.requestsTo("GET", "/api/v1/slow").size() == before + 1; }));
        testsupport::advanceTimers(clock, ApiClient::kRequestTimeout);
        return pending.result();
    }

    std::vector<RecordingFeedback::Call> callsOf(const QString& kind) const
    {
        std::vector<RecordingFeedback::Call> matching;
        for (const auto& call : feedback.calls) {
            if (call.kind == kind)
                matching.push_back(call);
        }
        return matching;
    }

    FakeClock clock;
    FakeBackOffice server;
    RecordingFeedback feedback;
};

// Three time-outs in a row followed by an answer leave it closed, count at 0.
TEST_F(CircuitBreakerTest, ThreeTimeOutsThenAnAnswerLeaveItClosed)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(timedOut().has_value());
    EXPECT_EQ(CircuitBreaker::failureCount(), 3);
    EXPECT_FALSE(CircuitBreaker::isOpen());

    const auto answer = awaitTask(ApiWrapper::get("/ok"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_EQ(CircuitBreaker::failureCount(), 0);
    EXPECT_FALSE(CircuitBreaker::isOpen());
    EXPECT_TRUE(feedback.calls.empty());
}

// The fourth network failure opens it with one offline notice; while it cools
// down requests answer none without reaching the server; once the cooldown
// has passed they are sent, and an answer closes it with one recovery notice.
TEST_F(CircuitBreakerTest, OpensAtTheFourthFailureRefusesDuringTheCooldownThenCloses)
{
    dropped(3);
    EXPECT_EQ(timedOut(), std::nullopt);
    EXPECT_TRUE(CircuitBreaker::isOpen());
    const auto notices = callsOf("persistent");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, "Serveur injoignable  mode hors-ligne active");
    EXPECT_EQ(notices[0].actionLabel, "Reessayer");
    EXPECT_EQ(notices[0].type, FeedbackType::sync);

    testsupport::advanceTimers(clock, 10s); // 10 s after opening
    const size_t sent = server.requests().size();
    EXPECT_EQ(awaitTask(ApiWrapper::get("/ok")), std::nullopt);
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(CircuitBreaker::failureCount(), 5);
    EXPECT_EQ(callsOf("persistent").size(), 1u);
    EXPECT_TRUE(callsOf("error").empty());

    testsupport::advanceTimers(clock, 21s); // 31 s after opening; the probe ran once and failed
    EXPECT_TRUE(waitUntil([&] { return server.requestsTo("GET", kPing).size() == 1; }));
    const auto answer = awaitTask(ApiWrapper::get("/ok"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_FALSE(CircuitBreaker::isOpen());
    EXPECT_EQ(CircuitBreaker::failureCount(), 0);
    const auto recovered = callsOf("success");
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].message, "Connexion retablie");
    EXPECT_EQ(callsOf("persistent").size(), 1u);

    // Closed: no more probes.
    testsupport::advanceTimers(clock, 90s);
    EXPECT_EQ(server.requestsTo("GET", kPing).size(), 1u);
}

// Answers of 500 and above say nothing about reachability: the count of
// failures in a row neither resets nor rises.
TEST_F(CircuitBreakerTest, ServerErrorLeavesTheCountUnchanged)
{
    server.script("GET", "/api/v1/busy", Reply::json(503, {{"message", "maintenance"}}));
    dropped(2);
    const auto busy = awaitTask(ApiWrapper::get("/busy"));
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->statusCode, 503);
    EXPECT_EQ(CircuitBreaker::failureCount(), 2);
    dropped(1);
    EXPECT_FALSE(CircuitBreaker::isOpen());
    dropped(1);
    EXPECT_TRUE(CircuitBreaker::isOpen());
}

// The probe asks the back office's ping, every cooldown period and at once
// from the notice's Retry; a successful probe closes the circuit.
TEST_F(CircuitBreakerTest, ProbeHitsThePingAndClosesOnSuccess)
{
    ConsoleCapture console;
    server.scriptSequence("GET", kPing, {Reply::text(404, ""), Reply::text(200, "pong", "text/plain")});
    dropped(4);
    ASSERT_TRUE(CircuitBreaker::isOpen());
    testsupport::advanceTimers(clock, CircuitBreaker::kCooldown);
    ASSERT_TRUE(waitUntil([&] { return console.contains("CircuitBreaker: probe failed"); }));
    EXPECT_TRUE(CircuitBreaker::isOpen());
    EXPECT_EQ(server.requestsTo("GET", kPing).size(), 1u);

    callsOf("persistent").at(0).action();
    ASSERT_TRUE(waitUntil([] { return !CircuitBreaker::isOpen(); }));
    EXPECT_EQ(server.requestsTo("GET", kPing).size(), 2u);
    EXPECT_EQ(callsOf("success").size(), 1u);

    dropped(4);
    ASSERT_TRUE(CircuitBreaker::isOpen());
    testsupport::advanceTimers(clock, CircuitBreaker::kCooldown);
    ASSERT_TRUE(waitUntil([] { return !CircuitBreaker::isOpen(); }));
    EXPECT_EQ(server.requestsTo("GET", kPing).size(), 3u);
    EXPECT_EQ(callsOf("persistent").size(), 2u);
    EXPECT_EQ(callsOf("success").size(), 2u);
}

// The cooldown runs on the monotonic clock: setting the system clock back
// does not keep requests refused.
TEST_F(CircuitBreakerTest, CooldownIgnoresTheWallClock)
{
    dropped(4);
    ASSERT_TRUE(CircuitBreaker::isOpen());
    clock.setNow(clock.now().addSecs(-3600));
    testsupport::advanceTimers(clock, CircuitBreaker::kCooldown - 1ms);
    EXPECT_FALSE(CircuitBreaker::allowsRequests());
    testsupport::advanceTimers(clock, 1ms);
    EXPECT_TRUE(CircuitBreaker::allowsRequests());
    EXPECT_TRUE(awaitTask(ApiWrapper::get("/ok")).has_value());
}

// Only network failures count; others feed the debug counter alone.
TEST(CircuitBreaker, OnlyNetworkFailuresAreCounted)
{
    ConsoleCapture console;
    CircuitBreaker::recordFailure(std::runtime_error("boom"));
    EXPECT_EQ(CircuitBreaker::failureCount(), 0);
    EXPECT_EQ(ApiState::failureCount(), 1);
    EXPECT_TRUE(console.contains("CircuitBreaker: non-network failure, not counted as network failure: boom"));

    CircuitBreaker::recordFailure(NetworkSocketError("SocketException: refused"));
    CircuitBreaker::recordFailure(OfflineException::circuitOpen());
    EXPECT_EQ(CircuitBreaker::failureCount(), 2);
    EXPECT_EQ(ApiState::failureCount(), 3);
    EXPECT_TRUE(console.contains("CircuitBreaker: failure recorded (2)"));
    EXPECT_TRUE(console.contains("ApiState: failure #3 OfflineException: Circuit open: backend temporarily disabled"));
}

// A probe that succeeds while closed (Retry on a notice still on screen) only
// resets the count.
TEST_F(CircuitBreakerTest, ProbeWhileClosedOnlyResetsTheCount)
{
    server.script("GET", kPing, Reply::envelope("pong"));
    dropped(2);
    awaitTask(CircuitBreaker::_probeNow());
    EXPECT_EQ(CircuitBreaker::failureCount(), 0);
    EXPECT_FALSE(CircuitBreaker::isOpen());
    EXPECT_TRUE(feedback.calls.empty());
}

} // namespace
