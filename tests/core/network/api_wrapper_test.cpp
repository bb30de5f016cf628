/*
 * Sends requests through ApiWrapper to a scripted fake server and checks three outcomes together:
 * the answer handed back, the feedback shown to the user and the remote-session flags left in the
 * preferences. Each test scripts a route under /api/v1, calls the wrapper with the path after that
 * prefix, then reads the recorded feedback. The fixture points the server address at the fake and
 * saves a session first, because the token check and the 401 tests depend on one. Feedback and
 * preferences accumulate within a test, so tests that make several requests clear or reset them in
 * between.
 */
#include "core/network/api_wrapper.h"

#include "core/network/circuit_breaker.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/values/sync_time.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_feedback.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

class ApiWrapperTest : public ::testing::Test {
protected:
    // The fake server, secret store and feedback recorder are fixture members, so they exist
    // before this runs and outlive the test body.
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        // The third field is the token that later shows up as "Bearer srv-token", and that must
        // survive a 401.
        awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    }

    // Keeps only calls of kind "error", in the order they were made, so loader calls do not
    // disturb the comparisons. An empty list means no error was shown.
    QStringList errorsShown() const
    {
        QStringList texts;
        for (const auto& call : feedback.calls) {
            if (call.kind == QLatin1String("error"))
                texts.append(call.message);
        }
        return texts;
    }

    PreferencesStore& prefs() { return PreferencesStore::instance(); }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingFeedback feedback;
};

// The text handed to the error toast is the body's `message` as text, or the
// generic sentence for anything else; the answer itself is returned.
TEST_F(ApiWrapperTest, ErrorAnswersHandTheirMessageToTheToast)
{
    struct Case {
        Reply reply;
        QString expected;
    };
    // A message counts when it is a string or a number: 12 becomes "12". A null message, a missing
    // key, an array body, broken JSON, HTML and an empty body all end in the generic sentence,
    // whatever the status.
    const Case cases[] = {
        {Reply::json(422, {{"message", "Stock insuffisant"}}), "Stock insuffisant"},
        {Reply::json(400, {{"message", 12}}), "12"},
        {Reply::text(500, "<html><body>Bad gateway</body></html>"), "Une erreur est survenue"},
        {Reply::text(400, "{not json", "application/json"), "Une erreur est survenue"},
        {Reply::json(409, Json::array({"message"})), "Une erreur est survenue"},
        {Reply::json(403, {{"error", "interdit"}}), "Une erreur est survenue"},
        {Reply::json(404, {{"message", nullptr}}), "Une erreur est survenue"},
        {Reply::text(502, ""), "Une erreur est survenue"},
    };
    for (const Case& c : cases) {
        // The recorder keeps earlier rows' toasts, and the list comparison below expects this
        // row's alone.
        feedback.calls.clear();
        server.script("POST", "/api/v1/factures", c.reply);
        const auto answer = awaitTask(ApiWrapper::post("/factures", Json{{"total", "10.00"}}));
        // Must be fatal: the next line dereferences the answer, which is empty when a request
        // fails without one.
        ASSERT_TRUE(answer.has_value()) << c.reply.body;
        EXPECT_EQ(answer->statusCode, c.reply.status);
        // Comparing whole lists also catches a second toast for the same answer.
        EXPECT_EQ(errorsShown(), QStringList{c.expected}) << c.reply.body;
    }
}

TEST_F(ApiWrapperTest, SuccessfulAnswersShowNothing)
{
    server.script("GET", "/api/v1/caisses", Reply::envelope(Json::array()));
    const auto answer = awaitTask(ApiWrapper::get("/caisses"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->json()["status"], "success");
    // Looks at every kind of feedback, so a loader shown without being asked for would fail here
    // too.
    EXPECT_TRUE(feedback.calls.empty());
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer srv-token");
}

// A 401 marks the remote session expired (six keys, in order) and tells the
// user to go on offline; the session itself stays.
TEST_F(ApiWrapperTest, UnauthorizedMarksTheRemoteSessionExpired)
{
    // Has to exist before the request, so that the expiry time written by the 401 can be compared
    // exactly with clock.now() below.
    FakeClock clock;
    // Empties the store so that keys() afterwards lists just what the 401 wrote, not flags left
    // from saving the session.
    prefs().clear();
    server.script("GET", "/api/v1/clients", Reply::json(401, {{"message", "Unauthenticated."}}));

    const auto answer = awaitTask(ApiWrapper::get("/clients"));

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->statusCode, 401);
    EXPECT_EQ(prefs().keys(), (QStringList{"tiravend_local_authenticated", "tiravend_remote_token_valid",
                                  "tiravend_sync_allowed", "tiravend_remote_session_status",
                                  "tiravend_remote_session_message", "tiravend_remote_session_expired_at"}));
    // The local login stays valid while token and sync are switched off; this split is what lets
    // the user keep working offline.
    EXPECT_EQ(prefs().getBool("tiravend_local_authenticated"), true);
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), false);
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "expired");
    EXPECT_EQ(prefs().getString("tiravend_remote_session_message"),
        "Session en ligne expiree. Synchronisation suspendue jusqua reconnexion.");
    EXPECT_EQ(prefs().getString("tiravend_remote_session_expired_at"), SyncTime::toLocalIso(clock.now()));
    // The server's own "Unauthenticated." is replaced by the offline notice, and it is the only
    // error shown.
    EXPECT_EQ(errorsShown(), QStringList{"Vous pouvez continuer a travailler hors ligne. La synchronisation reprendra "
                                         "apres reconnexion."});
    ASSERT_TRUE(SessionManager::currentSession().has_value());
    EXPECT_EQ(SessionManager::currentSession()->token, "srv-token");
}

// Callers that check the session themselves keep the flags untouched and see
// the server's message; PUT and DELETE expire the session too.
TEST_F(ApiWrapperTest, UnauthorizedSwitchDecidesPerOperation)
{
    server.script("GET", "/api/v1/auth/me", Reply::json(401, {{"message", "Token invalide"}}));
    // The false is the 401 switch: the answer still comes back and its message is shown, but the
    // session flags are left alone.
    const auto checked = awaitTask(ApiWrapper::get("/auth/me", false));
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->statusCode, 401);
    EXPECT_EQ(errorsShown(), QStringList{"Token invalide"});
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");

    server.script("POST", "/api/v1/caisses", Reply::json(401, {{"message", "Token invalide"}}));
    // POST takes the same switch through its options instead of a positional argument.
    awaitTask(ApiWrapper::post("/caisses", Json::object(), {.redirectOn401 = false}));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");

    server.script("PUT", "/api/v1/produits/3", Reply::json(401, {{"message", "Token invalide"}}));
    awaitTask(ApiWrapper::put("/produits/3", Json::object()));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "expired");

    // Puts the flag back by hand. Without this the "expired" left by the PUT would satisfy the
    // next check even if DELETE did nothing.
    prefs().setString("tiravend_remote_session_status", "connected");
    server.script("DELETE", "/api/v1/clients/4", Reply::json(401, {{"message", "Token invalide"}}));
    awaitTask(ApiWrapper::del("/clients/4"));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "expired");
    // One error for each of the four requests so far: the GET and POST show "Token invalide", the
    // PUT and DELETE show the expired-session notice.
    EXPECT_EQ(errorsShown().size(), 4);
    EXPECT_EQ(errorsShown().last(), ApiWrapper::kExpiredSessionNotice);

    prefs().setString("tiravend_remote_session_status", "connected");
    // The scripted 401 for this route is still in force, so only the switch differs from the
    // previous DELETE.
    awaitTask(ApiWrapper::del("/clients/4", false));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");
    EXPECT_EQ(errorsShown().last(), "Token invalide");
}

// The loader is shown only when asked, and hidden on every way out.
TEST_F(ApiWrapperTest, LoaderIsHiddenWhateverTheOutcome)
{
    server.script("POST", "/api/v1/auth/logout", Reply::envelope(nullptr));
    server.script("POST", "/api/v1/drop", Reply::closeWithoutAnswer());

    awaitTask(ApiWrapper::post("/auth/logout", Json::object(), {.displayLoader = true, .redirectOn401 = false}));
    // The dropped connection gives no answer at all, which is the way out where a loader could
    // most easily be left on screen.
    EXPECT_EQ(awaitTask(ApiWrapper::post("/drop", Json::object(), {.displayLoader = true})), std::nullopt);
    // Repeats the first request without displayLoader; it must add nothing to the list below.
    awaitTask(ApiWrapper::post("/auth/logout", Json::object()));

    QStringList kinds;
    for (const auto& call : feedback.calls)
        kinds.append(call.kind);
    // The first two requests give one show and hide pair each and the third gives none. As all
    // kinds are collected, this also shows that the dropped connection raised no error toast.
    EXPECT_EQ(kinds, (QStringList{"showLoader", "hideLoader", "showLoader", "hideLoader"}));
}

// Failures that are not about the network answer none, show their text and
// are not counted against the server.
TEST_F(ApiWrapperTest, OtherFailuresAnswerNoneWithTheirText)
{
    // A line break cannot be part of an HTTP header value, so this token makes the request fail
    // while it is being built, before anything is sent.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv\ntoken", "dev-1"}));
    EXPECT_EQ(awaitTask(ApiWrapper::get("/clients")), std::nullopt);
    EXPECT_EQ(errorsShown(), QStringList{"HTTP_HEADER_REFUSED"});
    // The failure comes from the stored token, not from the connection, so it must not bring the
    // circuit breaker closer to opening.
    EXPECT_EQ(CircuitBreaker::failureCount(), 0);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
