/*
 * Drives SyncRequests::manualSync against a start step that records its arguments instead of
 * syncing. The fixture registers that step before the test body and drops it afterwards. The test
 * takes the session from guest, to signed in without a server token, to signed in with one,
 * checking both the answer and whether the step was reached.
 */
#include "core/session/session_manager.h"
#include "core/sync_engine/sync_engine.h"
#include "core/sync_engine/sync_requests.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::awaitTask;

namespace {

class ManualSyncTest : public EntityStoreTest {
protected:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        // Called before setStart, so a start step registered while the engine is set up would be
        // replaced by the recording one.
        SyncEngine::instance();
        // The step captures the fixture's this, so it must not stay registered after the fixture
        // is gone; TearDown resets it.
        SyncRequests::setStart([this](bool force, bool pullOnly, QString reason) -> QCoro::Task<Json> {
            calls.push_back(Json{{"force", force}, {"pullOnly", pullOnly}, {"reason", toStd(reason)}});
            if (failing)
                throw std::runtime_error("engine down");
            co_return Json{{"ok", true}, {"sent", 2}, {"message", "ok"}};
        });
    }
    void TearDown() override { SyncRequests::resetForTesting(); }

    InMemorySecretStore secrets;
    std::vector<Json> calls;
    bool failing = false;
};

// Guests and missing tokens never reach the engine; a signed-in user gets a
// forced full "manual" run, and an engine failure comes back as the message.
TEST_F(ManualSyncTest, DelegatesToTheEngineOnlyForASignedInUser)
{
    awaitTask(SessionManager::startGuestSession());
    EXPECT_EQ(awaitTask(SyncRequests::manualSync()), (Json{{"ok", true}, {"sent", 0}, {"message", "guest_mode"}}));
    SessionManager::setGuest(false);
    // The third field is the server token: left empty, the user has an account but manualSync
    // still answers not_logged.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "", "dev-1"}));
    EXPECT_EQ(awaitTask(SyncRequests::manualSync()), (Json{{"ok", false}, {"sent", 0}, {"message", "not_logged"}}));
    EXPECT_TRUE(calls.empty());

    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    EXPECT_EQ(awaitTask(SyncRequests::manualSync()).value("sent", 0), 2);
    EXPECT_EQ(calls, (std::vector<Json>{{{"force", true}, {"pullOnly", false}, {"reason", "manual"}}}));

    // The step now throws after recording its call, and manualSync turns the exception into a
    // failed result and logs the same text.
    failing = true;
    EXPECT_EQ(awaitTask(SyncRequests::manualSync()), (Json{{"ok", false}, {"sent", 0}, {"message", "engine down"}}));
    EXPECT_EQ(testsupport::lastLoggedEvent("SYNC_MANAGER_DELEGATE_ENGINE_FAILED").value("error", ""), "engine down");
}

} // namespace
