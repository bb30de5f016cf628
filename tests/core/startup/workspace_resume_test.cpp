/*
 * Checks what resuming a workspace does in the background, depending on the network, the session
 * and the server's answer about the token. runBackground() publishes a status with the given
 * reason; when online with a token it asks the server and then either starts synchronisation,
 * marks the session expired or leaves it alone. The tests read the result from the shared status
 * holder, the preferences and a list of recorded sync starts. No real synchronisation runs,
 * because the start function is replaced in the set-up.
 */
#include "core/startup/workspace_resume.h"

#include "core/auth/remote_session_check.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <optional>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

constexpr const char* kReason = "welcome_branch_card_local_first";

// The answers of "/auth/me" and "/me" (none: "/me" left unscripted, answering 404).
struct SessionCase {
    const char* name;
    Reply authMe;
    std::optional<Reply> me;
    RemoteSessionVerdict verdict;
};

// GoogleTest uses this to print the parameter; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const SessionCase& c)
{
    return out << c.name;
}

class WorkspaceResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        // The engine registers its own start when it is made: made first, then replaced.
        SyncEngine::instance();
        // Records the arguments of each start and reports success with nothing sent, so the caller
        // goes on as after a normal run.
        SyncRequests::setStart([this](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
            starts.push_back(Json{{"force", force}, {"pullOnly", pullOnly}, {"reason", toStd(reason)}});
            co_return Json{{"ok", true}, {"sent", 0}, {"message", "ok"}};
        });
    }
    // The start function holds a pointer to this fixture, so it has to be removed before the
    // fixture is destroyed.
    void TearDown() override { SyncRequests::resetForTesting(); }

    static Json status() { return SyncStatusHolder::instance().value(); }
    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    void signIn(const QString& token)
    {
        awaitTask(SessionManager::saveSession({"owner@shop.cd", "7", token, "dev-1"}));
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    std::vector<Json> starts;
};

class RemoteSessionVerdictTest : public WorkspaceResumeTest, public ::testing::WithParamInterface<SessionCase> {};

// A server that refuses the token marks the session expired; one that cannot
// answer, or answers anything else, leaves it as it was.
TEST_P(RemoteSessionVerdictTest, ResumeFollowsTheServersWord)
{
    const SessionCase& c = GetParam();
    // Answers are scripted before signing in. The path for "/me" gets one only when the case names
    // it.
    server.script("GET", "/api/v1/auth/me", c.authMe);
    if (c.me)
        server.script("GET", "/api/v1/me", *c.me);
    signIn(QStringLiteral("srv-token"));

    // The second argument says whether the device is online; with false the server would not be
    // asked at all.
    awaitTask(WorkspaceResume::runBackground(QString::fromLatin1(kReason), true));

    // Asks again after the resume, so the scripted answers have to serve more than one request.
    // This ties the effects checked below to the verdict itself.
    EXPECT_EQ(awaitTask(RemoteSessionCheck::check()), c.verdict);
    EXPECT_EQ(status().value("reason", ""), kReason);
    switch (c.verdict) {
    case RemoteSessionVerdict::accepted:
        // The starts may come after runBackground() has returned, so the test waits for both
        // before it compares them.
        EXPECT_TRUE(testsupport::waitUntil([this] { return starts.size() >= 2; }));
        // The engine's own run, then the pull-only run named after the reason.
        EXPECT_EQ(starts, (std::vector<Json>{{{"force", false}, {"pullOnly", false}, {"reason", "manual"}},
                                             {{"force", true}, {"pullOnly", true}, {"reason", kReason}}}));
        EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true);
        break;
    case RemoteSessionVerdict::refused:
        // A refused token must not start a run, since its requests would be refused as well.
        EXPECT_TRUE(starts.empty());
        // The refusal is stored and not only shown: both flags are off and the message is kept, so
        // it can be read later without asking the server again.
        EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), false);
        EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);
        EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "expired");
        EXPECT_EQ(prefs().getString("tiravend_remote_session_message"),
                  "Session en ligne expiree. Vous pouvez continuer hors ligne.");
        EXPECT_EQ(status().value("status", ""), "sessionExpired");
        EXPECT_EQ(status().value("message", ""), "Session en ligne expiree. Vous pouvez continuer hors ligne.");
        break;
    case RemoteSessionVerdict::unknown:
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true) << "an outage must not expire the session";
        // This is the state that signing in left behind; an unclear answer does not write over it.
        EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");
        EXPECT_EQ(status().value("status", ""), "syncBackground");
        break;
    }
}

// The answer of "/auth/me" decides first: 200 accepts, 401 and 419 refuse. After a 404 the word of
// "/me" counts, so 200 there accepts and 403 refuses, while a second 404 says nothing. After a 503
// the verdict stays unknown even where "/me" would answer 401, so a server in trouble cannot
// expire a session. The case names become part of the test names, which may hold only letters,
// digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteSessionVerdictTest,
    ::testing::Values(
        SessionCase{"authMe200", Reply::envelope({{"id", 5}}), std::nullopt, RemoteSessionVerdict::accepted},
        SessionCase{"authMe404_me200", Reply::json(404, {{"message", "Not found"}}), Reply::envelope({{"id", 5}}),
                    RemoteSessionVerdict::accepted},
        SessionCase{"authMe401", Reply::json(401, {{"message", "Unauthenticated."}}), std::nullopt,
                    RemoteSessionVerdict::refused},
        SessionCase{"authMe419", Reply::json(419, {{"message", "Expired"}}), std::nullopt, RemoteSessionVerdict::refused},
        SessionCase{"authMe404_me403", Reply::json(404, {{"message", "Not found"}}), Reply::json(403, {{"message", "No"}}),
                    RemoteSessionVerdict::refused},
        SessionCase{"authMe503_me401", Reply::json(503, {{"message", "Down"}}), Reply::json(401, {{"message", "No"}}),
                    RemoteSessionVerdict::unknown},
        SessionCase{"authMe503_me503", Reply::json(503, {{"message", "Down"}}), Reply::json(503, {{"message", "Down"}}),
                    RemoteSessionVerdict::unknown},
        SessionCase{"authMe404_me404", Reply::json(404, {{"message", "Not found"}}), std::nullopt,
                    RemoteSessionVerdict::unknown},
        SessionCase{"noAnswer", Reply::closeWithoutAnswer(), Reply::closeWithoutAnswer(), RemoteSessionVerdict::unknown}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// Offline, or a guest without a token: nothing follows the stock rebuild and no request leaves.
TEST_F(WorkspaceResumeTest, OfflineOrTokenlessResumeAsksNothing)
{
    // The first resume has a token but no network, the second has a network but no token. Each
    // lacks one condition, and the checks below cover both together.
    signIn(QStringLiteral("srv-token"));
    awaitTask(WorkspaceResume::runBackground(QStringLiteral("welcome_resume_primary_local_first"), false));
    awaitTask(SessionManager::startGuestSession());
    awaitTask(WorkspaceResume::runBackground(QStringLiteral("welcome_resume_primary_local_first"), true));

    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(starts.empty());
    // The status stays at the value set when the resume began, because no verdict or run follows
    // to change it.
    EXPECT_EQ(status().value("status", ""), "syncBackground");
    EXPECT_EQ(status().value("message", ""), "Synchronisation en cours...");
    EXPECT_EQ(status().value("reason", ""), "welcome_resume_primary_local_first");
}

} // namespace
