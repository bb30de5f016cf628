/*
 * Checks the yes/no questions SessionManager answers about a session, using a table of sessions,
 * and how UserSession reads incomplete JSON.
 */
#include "core/session/session_manager.h"

#include "support/await_task.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

// One row: a session, the guest flag, and the expected answers in the order in which the loop
// checks them.
struct PredicateCase {
    const char* name;
    UserSession session;
    bool guest;
    bool loggedIn, coreToken, coreApi, localOnly, coreAuthenticated;
};

// Local tokens count as signed in but never as server credentials; the guest flag wins for server use.
TEST(SessionState, PredicateTable)
{
    InMemorySecretStore secrets;
    // The blank tenant costs just coreAuthenticated. "local_x" turns off the server answers and
    // turns on localOnly. The blank token still counts as logged in but is neither a server nor a
    // local token. The guest row keeps coreToken yet loses coreApi.
    const std::vector<PredicateCase> cases = {
        {"server", {"a@b.c", "12", "tok", "d"}, false, true, true, true, false, true},
        {"no tenant", {"a@b.c", " ", "tok", "d"}, false, true, true, true, false, false},
        {"local_", {"a@b.c", "", "local_x", "d"}, false, true, false, false, true, false},
        {"blank token", {"a@b.c", "12", "   ", "d"}, false, true, false, false, false, false},
        {"guest with server session", {"a@b.c", "12", "tok", "d"}, true, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        awaitTask(SessionManager::saveSession(c.session));
        // Set in every round, so no row depends on the flag left by the one before.
        SessionManager::setGuest(c.guest);
        EXPECT_EQ(SessionManager::isLoggedIn(), c.loggedIn) << c.name;
        EXPECT_EQ(SessionManager::hasCoreToken(), c.coreToken) << c.name;
        EXPECT_EQ(SessionManager::canUseCoreApi(), c.coreApi) << c.name;
        EXPECT_EQ(SessionManager::isLocalOnlySession(), c.localOnly) << c.name;
        EXPECT_EQ(SessionManager::isCoreAuthenticated(), c.coreAuthenticated) << c.name;
    }
}

TEST(SessionState, NobodyIsNotLoggedIn)
{
    EXPECT_FALSE(SessionManager::isLoggedIn());
    EXPECT_FALSE(SessionManager::hasCoreToken());
    EXPECT_FALSE(SessionManager::isLocalOnlySession());
}

TEST(UserSession, MissingKeysReadAsEmptyText)
{
    // Covers three cases: tenant_id is absent and token is null, which both read as "", and the
    // number 7 becomes the text "7".
    const UserSession session = UserSession::fromJson({{"user_id", "u"}, {"token", nullptr}, {"device_id", 7}});
    EXPECT_EQ(session.userId, "u");
    EXPECT_EQ(session.tenantId, "");
    EXPECT_EQ(session.token, "");
    EXPECT_EQ(session.deviceId, "7");
    // Comparing the dumped text also fixes the member order and shows that the device id is
    // written back as text, not as a number.
    EXPECT_EQ(session.toJson().dump(), R"({"user_id":"u","tenant_id":"","token":"","device_id":"7"})");
}

} // namespace
