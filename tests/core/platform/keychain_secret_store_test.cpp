#include "core/platform/keychain_secret_store.h"

#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_clock.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <qt6keychain/keychain.h>

#include <vector>

using namespace std::chrono_literals;
using testsupport::awaitTask;

namespace {

// A credential store that takes every job and never answers.
class SilentKeychain final : public KeychainSecretStore {
public:
    SilentKeychain() { SecretStore::setInstanceForTesting(this); }
    ~SilentKeychain() override
    {
        SecretStore::setInstanceForTesting(nullptr);
        for (const auto& job : held)
            delete job.data();
    }

    std::vector<QPointer<QKeychain::Job>> held;

protected:
    void startJob(QKeychain::Job& job) override { held.emplace_back(&job); }
};

// A store that never answers cannot hold start-up: the session comes back
// with the token kept in the preferences once the limit has passed, the store
// counts as absent for the rest of the run, and its late answer changes nothing.
TEST(KeychainSecretStore, SilentStoreGivesWayAtTheLimitForTheRestOfTheRun)
{
    FakeClock clock;
    SilentKeychain keychain;
    // The token is not kept with the session, so the store is asked for it.
    PreferencesStore::instance().setString("current_session",
                                           R"({"user_id":"a@b.c","tenant_id":"42","device_id":"dev-1"})");
    PreferencesStore::instance().setString("token", "srv-token");

    auto init = testsupport::startTask(SessionManager::init());
    testsupport::advanceTimers(clock, KeychainSecretStore::kJobTimeLimit - 1ms);
    EXPECT_FALSE(init.done());
    testsupport::advanceTimers(clock, 1ms);
    ASSERT_TRUE(init.done());
    init.result();
    EXPECT_EQ(SessionManager::currentSession()->token, "srv-token");
    EXPECT_TRUE(keychain.hasTimedOut());

    // No further job is even started: the token goes to the preferences at once.
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token-2", "dev-1"}), 1s);
    EXPECT_EQ(keychain.held.size(), 1u);
    EXPECT_EQ(PreferencesStore::instance().getString("token"), "srv-token-2");
    EXPECT_EQ(testsupport::loggedEventsNamed("SECRET_STORE_TIMEOUT").size(), 1u);

    ASSERT_TRUE(keychain.held.front());
    emit keychain.held.front()->finished(keychain.held.front());
    testsupport::flushEvents();
    EXPECT_EQ(SessionManager::currentSession()->token, "srv-token-2");
    EXPECT_EQ(PreferencesStore::instance().getString("token"), "srv-token-2");
}

} // namespace
