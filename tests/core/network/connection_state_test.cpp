/*
 * Checks how ConnectionState turns the outcome of requests and pings into unknown, reachable or
 * unreachable, and when it emits its changed signal. Requests go through ApiWrapper and pings
 * through NetworkService, and both feed the same ConnectionState instance, which the tests then
 * read. The last test covers the related choice between showing a failed read to the user and only
 * logging it.
 */
#include "core/network/connection_state.h"

#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <tuple>
#include <vector>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;
using Reach = ConnectionState::Reach;

namespace {

class ConnectionStateTest : public ::testing::Test {
protected:
    // Requests must go to the fake server with a saved session in place, since one test has that
    // session refused.
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    }

    static Reach reach() { return ConnectionState::instance().reach(); }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingFeedback feedback;
};

} // namespace

// Any answer, an error status included, means the server is there; only a
// request that got no answer (or a failed ping) makes it unreachable.
TEST_F(ConnectionStateTest, FollowsAnswersNotStatusCodes)
{
    // Starting from unknown matters for the count below: the first answer is then a change as
    // well.
    EXPECT_EQ(reach(), Reach::unknown);
    QSignalSpy changes(&ConnectionState::instance(), &ConnectionState::changed);
    // Neighbouring rows expect different values, so each of the five requests must emit the signal
    // once, even when reachability comes from a 404 or a 503.
    const std::vector<std::tuple<const char*, Reply, Reach>> cases = {
        {"route missing", Reply::json(404, Json{{"message", "Route inconnue."}}), Reach::reachable},
        {"dropped", Reply::closeWithoutAnswer(), Reach::unreachable},
        {"server fault", Reply::json(503, Json::object()), Reach::reachable},
        {"dropped again", Reply::closeWithoutAnswer(), Reach::unreachable},
        {"ok", Reply::envelope(Json::array()), Reach::reachable},
    };
    for (const auto& [name, reply, expected] : cases) {
        server.script("GET", "/api/v1/clients", reply);
        // The last argument turns off the error toast; reachability has to be tracked for such
        // quiet reads too.
        awaitTask(ApiWrapper::get("/clients", true, false));
        EXPECT_EQ(reach(), expected) << name;
    }
    EXPECT_EQ(changes.size(), 5);
    // The route still gives the last scripted success, so the state stays reachable and the count
    // stays at 5.
    awaitTask(ApiWrapper::get("/clients", true, false));
    EXPECT_EQ(changes.size(), 5) << "the same reach again is no change";

    server.script("GET", "/api/v1/ping", Reply::closeWithoutAnswer());
    EXPECT_FALSE(awaitTask(NetworkService::instance().canReachBackend()));
    EXPECT_EQ(reach(), Reach::unreachable);
    EXPECT_FALSE(ConnectionState::instance().serverMayAnswer());
    // The two results part here: a 404 is not a successful ping, so canReachBackend says false,
    // but it is an answer, so the server counts as reachable.
    server.script("GET", "/api/v1/ping", Reply::json(404, Json::object()));
    EXPECT_FALSE(awaitTask(NetworkService::instance().canReachBackend()));
    EXPECT_EQ(reach(), Reach::reachable);
}

// A refused session is announced even when the server was already reachable,
// after the remote-session flags say "expired".
TEST_F(ConnectionStateTest, RefusedSessionIsAnnounced)
{
    // Makes the server reachable beforehand, so the signal expected below cannot come from a
    // change of reach.
    awaitTask(ApiWrapper::get("/clients", true, false));
    ASSERT_EQ(reach(), Reach::reachable);
    QString statusSeen;
    QObject::connect(&ConnectionState::instance(), &ConnectionState::changed, [&statusSeen] {
        statusSeen = PreferencesStore::instance().getString("tiravend_remote_session_status").value_or("");
    });
    server.script("POST", "/api/v1/sync/chunk", Reply::json(401, Json{{"message", "Unauthenticated."}}));
    awaitTask(ApiWrapper::post("/sync/chunk", Json::object()));
    // Empty text here would mean that no signal came after the connection was made, and any other
    // value that it was emitted before the flags were written. Listeners rely on this order when
    // they read the flags.
    EXPECT_EQ(statusSeen, "expired");
}

// A read whose caller keeps its data shows nothing and leaves a log record;
// a read that asks for it still shows the translated error.
TEST_F(ConnectionStateTest, QuietReadsAreLoggedNotShown)
{
    server.script("GET", "/api/v1/caisses", Reply::json(404, Json{{"message", "Route inconnue."}}));
    awaitTask(ApiWrapper::get("/caisses", true, false));
    // Checks only for errors, leaving other kinds of feedback free to occur.
    for (const auto& call : feedback.calls)
        EXPECT_NE(call.kind, "error") << call.message.toStdString();
    const Json logged = testsupport::lastLoggedEvent("API_REQUEST_FAILED_QUIETLY");
    // The record holds the path as the caller gave it, without the /api/v1 prefix.
    EXPECT_EQ(logged.value("path", ""), "/caisses");
    EXPECT_EQ(logged.value("error", ""), "Route inconnue.");

    // Same route and same 404, but with the default arguments, so the error toast is what changes.
    awaitTask(ApiWrapper::get("/caisses"));
    ASSERT_FALSE(feedback.calls.empty());
    EXPECT_EQ(feedback.calls.back().kind, "error");
}
