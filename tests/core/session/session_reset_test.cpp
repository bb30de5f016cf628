/*
 * Checks what the local resets remove, what they leave, and that a failing step does not stop
 * them. clearAll empties the preferences except for the kept groups, clearRuntime drops cached
 * state, and SessionManager::clear signs out. They run steps registered in SessionHooks, which the
 * tests replace with recorders or with hooks that throw. RuntimeResetGuard counts the nested
 * resets in progress and gives their reason.
 */
#include "core/platform/session_hooks.h"
#include "core/session/local_runtime_reset_service.h"
#include "core/session/runtime_reset_guard.h"
#include "core/session/session_source_of_truth.h"

#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_status_holder.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

PreferencesStore& sessionPrefs()
{
    return PreferencesStore::instance();
}

// Writes keys from each group that a full reset treats apart: accounts, profile, assistant,
// identity, and session or display keys that must go. The empty device_id_guest stands for an
// identity key without a value.
void fillPreferences()
{
    sessionPrefs().setString("tiravend_local_accounts_v2", "[]");
    sessionPrefs().setBool("local_account_exists", true);
    sessionPrefs().setString("profile_name", "Awa");
    sessionPrefs().setString("ai_conversations_local", "[{}]");
    sessionPrefs().setInt("local_account_status", 3);
    sessionPrefs().setString("tiravend_device_uuid", "install");
    sessionPrefs().setString("device_id_guest", "");
    sessionPrefs().setString("last_connected_email", "a@b.c");
    sessionPrefs().setString("current_session", "{}");
    sessionPrefs().setString("token", "t");
    sessionPrefs().setString("currency", "FC");
    sessionPrefs().setString("device_id_a@b.c", "dev");
}

TEST(SessionSourceOfTruth, FullResetKeepsAccountsProfileAssistantAndIdentity)
{
    InMemorySecretStore secrets;
    fillPreferences();
    awaitTask(SessionSourceOfTruth::clearAll("SESSION_CLEAR"));
    EXPECT_EQ(sessionPrefs().getString("tiravend_local_accounts_v2"), "[]");
    EXPECT_EQ(sessionPrefs().getBool("local_account_exists"), true);
    EXPECT_EQ(sessionPrefs().getInt("local_account_status"), 3);
    EXPECT_EQ(sessionPrefs().getString("profile_name"), "Awa");
    EXPECT_EQ(sessionPrefs().getString("ai_conversations_local"), "[{}]");
    EXPECT_EQ(sessionPrefs().getString("tiravend_device_uuid"), "install");
    EXPECT_EQ(sessionPrefs().getString("last_connected_email"), "a@b.c");
    // An identity key holding empty text is not written back.
    EXPECT_FALSE(sessionPrefs().contains("device_id_guest"));
    // The device id of a signed-in user goes here, whereas logout() keeps it.
    for (const char* gone : {"current_session", "token", "currency", "device_id_a@b.c"})
        EXPECT_FALSE(sessionPrefs().contains(gone)) << gone;
    // What is on disk is what is in memory.
    PreferencesStore reread;
    // Compares the key names in order, so a key left only in the file or only in memory fails the
    // test.
    EXPECT_EQ(reread.keys(), sessionPrefs().keys());
}

TEST(SessionSourceOfTruth, FullResetWithoutAccountsKeepsOnlyIdentity)
{
    InMemorySecretStore secrets;
    fillPreferences();
    // Passing false gives up the accounts, the profile and the assistant conversations too. Of the
    // twelve keys written, two remain; device_id_guest is not among them because it was empty.
    awaitTask(SessionSourceOfTruth::clearAll("LOCAL_ACCOUNT_DELETED", false));
    EXPECT_EQ(sessionPrefs().keys(), (QStringList{"tiravend_device_uuid", "last_connected_email"}));
}

TEST(RuntimeResetGuard, NestsDuringAFullReset)
{
    InMemorySecretStore secrets;
    std::vector<int> depths;
    SessionHooks::set(SessionHooks::Hook::StopSyncEngine, [&]() -> QCoro::Task<> {
        depths.push_back(RuntimeResetGuard::depth());
        co_return;
    });
    SessionHooks::set(SessionHooks::Hook::ClearMemoryCache, [&]() -> QCoro::Task<> {
        depths.push_back(RuntimeResetGuard::depth());
        EXPECT_EQ(RuntimeResetGuard::reason(), "R");
        co_return;
    });
    awaitTask(SessionSourceOfTruth::clearAll("R"));
    // The sync engine is stopped in the outer scope, at depth 1, and the memory cache is cleared
    // in a scope opened inside it, at depth 2. The guard has to count: with a plain flag, leaving
    // the inner scope would end the outer one.
    EXPECT_EQ(depths, (std::vector<int>{1, 2}));
    EXPECT_EQ(RuntimeResetGuard::depth(), 0);
    EXPECT_FALSE(RuntimeResetGuard::reason().has_value());
}

TEST(LocalRuntimeResetService, RemovesCacheLikeKeysOnly)
{
    // The first five keys must go and the last four must stay. The two names ending in a version
    // show that containing "_cache" is not enough to be removed, and "pos_other" shows the same
    // for the "pos_" prefix.
    for (const char* key : {"DASHBOARD_CACHE", "depenses_cache", "cached_x", "pos_last_ticket", "pos_suspended_cart",
                            "operations_report_cache_v3", "applied_movements_cache_v1", "pos_other", "currency"})
        sessionPrefs().setString(key, "v");
    SyncStatusHolder::instance().setValue({{"status", "error"}, {"message", "x"}});
    awaitTask(LocalRuntimeResetService::clearRuntime("RUNTIME"));
    EXPECT_EQ(sessionPrefs().keys(), (QStringList{"operations_report_cache_v3", "applied_movements_cache_v1", "pos_other", "currency"}));
    // The whole status object is replaced, so the old "message" is gone and not just the status
    // changed.
    EXPECT_EQ(SyncStatusHolder::instance().value(), Json({{"status", "idle"}}));
}

// A failing step does not stop the reset, and the guard is always left.
TEST(LocalRuntimeResetService, FailingStepIsSkipped)
{
    bool cartCleared = false;
    SessionHooks::set(SessionHooks::Hook::ClearMemoryCache, []() -> QCoro::Task<> {
        throw std::runtime_error("cache broken");
        co_return;
    });
    SessionHooks::set(SessionHooks::Hook::ClearCart, [&]() -> QCoro::Task<> {
        cartCleared = true;
        co_return;
    });
    awaitTask(LocalRuntimeResetService::clearRuntime("RUNTIME"));
    EXPECT_TRUE(cartCleared);
    EXPECT_EQ(RuntimeResetGuard::depth(), 0);
    // The exception does not reach awaitTask; its text is kept in the log event named after the
    // step.
    EXPECT_EQ(testsupport::lastLoggedEvent("CLEAR_MEMORY_CACHE_FAILED")["error"], "cache broken");
}

// A credential store that fails every call.
class BrokenSecretStore final : public SecretStore {
public:
    // Installs itself as the process-wide store, so the object must exist before the calls that
    // touch tokens. The destructor uninstalls it, since the pointer would otherwise outlive the
    // test's local variable.
    BrokenSecretStore() { SecretStore::setInstanceForTesting(this); }
    ~BrokenSecretStore() override { SecretStore::setInstanceForTesting(nullptr); }

    // The co_return after each throw makes the method a coroutine, so the failure arrives when the
    // task is awaited, as from a store that fails midway.
    QCoro::Task<ReadResult> read(QString) override { throw std::runtime_error("store broken"); co_return {}; }
    QCoro::Task<bool> write(QString, QString) override { throw std::runtime_error("store broken"); co_return false; }
    QCoro::Task<bool> remove(QString) override { throw std::runtime_error("store broken"); co_return false; }
};

// Signing out goes through every step even when some fail, and each failure
// leaves a log line naming its step; the token erase is one of them.
TEST(SessionManager, FailingStepsOfTheSignOutAreLoggedByName)
{
    BrokenSecretStore secrets;
    bool monitoringStopped = false;
    SessionHooks::set(SessionHooks::Hook::StopSyncEngine, []() -> QCoro::Task<> {
        throw std::runtime_error("engine stuck");
        co_return;
    });
    SessionHooks::set(SessionHooks::Hook::StopConnectivityMonitoring, [&]() -> QCoro::Task<> {
        monitoringStopped = true;
        co_return;
    });
    // Puts a token in the preferences as well, to show that its removal there does not depend on
    // the credential store erase succeeding.
    sessionPrefs().setString("token", "t");
    awaitTask(SessionManager::clear(true));

    EXPECT_TRUE(monitoringStopped);
    EXPECT_FALSE(sessionPrefs().contains("token"));
    EXPECT_EQ(testsupport::lastLoggedEvent("STOP_SYNC_ENGINE_FAILED")["error"], "engine stuck");
    EXPECT_EQ(testsupport::lastLoggedEvent("SECRET_STORE_ERASE_FAILED")["error"], "store broken");
}

} // namespace
