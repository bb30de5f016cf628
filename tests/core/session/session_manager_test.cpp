/*
 * Checks what SessionManager keeps in memory, in PreferencesStore and in the credential store as
 * users sign in, restart, sign out or turn guest. saveSession and saveLocalPendingSession write
 * the state, init() rebuilds it from storage as a restart would, and logout, clear and
 * startGuestSession take it down. The InMemorySecretStore decides the path of a server token: when
 * it answers, the token stays out of the preferences, and when it does not, the token falls back
 * there. Device ids are filed under "device_id_" plus the user id.
 */
#include "core/session/session_manager.h"

#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "support/await_task.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using testsupport::awaitTask;

namespace {

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

// A missing key is read as the text "null", which parses to a JSON null, so the caller gets a
// failed comparison and not a parse exception.
Json storedJson(const QString& key)
{
    return Json::parse(toStd(prefs().getString(key).value_or("null")));
}

// Joins the preferences file with the files in the sync_logs folder beside it. It reads from disk
// and not through the store, so a token that leaked by either route shows up in the text. A file
// that cannot be opened adds nothing.
QString allWrittenText()
{
    QString text;
    QFile file(prefs().filePath());
    if (file.open(QIODevice::ReadOnly))
        text += QString::fromUtf8(file.readAll());
    for (const QFileInfo& log : QDir(QDir(QFileInfo(prefs().filePath()).path()).filePath("sync_logs")).entryInfoList(QDir::Files)) {
        QFile logFile(log.filePath());
        if (logFile.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(logFile.readAll());
    }
    return text;
}

TEST(SessionManager, SaveSessionStoresTrimmedIntegerTenantAndKeepsSessionText)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", " 42 ", "srv-token", "dev-1"}));
    // " 42 " trims to "42", which reads as a whole number and is stored as the integer 42. The
    // session object and its JSON keep the spaces.
    EXPECT_EQ(prefs().getInt("tenant_id"), 42);
    EXPECT_EQ(SessionManager::currentSession()->tenantId, " 42 ");
    EXPECT_EQ(storedJson("current_session")["tenant_id"], " 42 ");
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true);
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), true);
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");
    EXPECT_EQ(prefs().getString("device_id_a@b.c"), "dev-1");

    // "acme " is not a number, so it is trimmed and stays text under the same key.
    awaitTask(SessionManager::saveSession({"a@b.c", "acme ", "srv-token", "dev-1"}));
    EXPECT_EQ(prefs().getString("tenant_id"), "acme");
}

TEST(SessionManager, LocalTokenGivesPendingStatusWithoutSync)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "12", "local_abc", "dev-1"}));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "local_pending_verification");
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);
    // A local token is written to the preferences even though a credential store is present,
    // unlike a server token.
    EXPECT_EQ(prefs().getString("token"), "local_abc");
}

TEST(SessionManager, SessionsListKeepsOneEntryPerUserLatestLast)
{
    InMemorySecretStore secrets;
    prefs().setStringList("sessions", {"not json"});
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "t1", "d"}));
    awaitTask(SessionManager::saveSession({"x@y.z", "1", "t2", "d"}));
    awaitTask(SessionManager::saveSession({"a@b.c", "2", "t3", "d"}));
    const QStringList list = prefs().getStringList("sessions").value();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], "not json");
    EXPECT_EQ(Json::parse(toStd(list[1]))["user_id"], "x@y.z");
    EXPECT_EQ(Json::parse(toStd(list[2]))["tenant_id"], "2");
}

// With a credential store the token never reaches the preferences file or the log.
TEST(SessionManager, TokenLivesInTheCredentialStore)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "secret-bearer-123", "d"}));
    EXPECT_FALSE(allWrittenText().contains("secret-bearer-123"));
    EXPECT_FALSE(prefs().contains("token"));

    // A restart reads it back through the credential store.
    SessionManager::setGuest(false);
    awaitTask(SessionManager::init());
    ASSERT_TRUE(SessionManager::currentSession().has_value());
    EXPECT_EQ(SessionManager::currentSession()->token, "secret-bearer-123");
    EXPECT_TRUE(SessionManager::isCoreAuthenticated());

    awaitTask(SessionManager::logout());
    EXPECT_TRUE(secrets.entries.isEmpty());
}

// Each user's token has its own credential entry, and the loaded session's own
// token wins: a token an earlier erase could not remove never comes back for
// another account, nor for the same account once it signed in otherwise.
TEST(SessionManager, TokenLeftByAFailedEraseNeverComesBack)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "token-of-a", "dev-a"}));
    secrets.available = false; // the erase of the logout times out
    awaitTask(SessionManager::logout());
    secrets.available = true;
    // Precondition for the rest: the token of A really is left behind. Without it the checks below
    // would pass with nothing that could come back.
    ASSERT_TRUE(QStringList(secrets.entries.values()).contains("token-of-a"));

    // B signs in while the store does not answer: the token stays with B's session.
    secrets.available = false;
    awaitTask(SessionManager::saveSession({"x@y.z", "2", "token-of-b", "dev-b"}));
    secrets.available = true;
    // The store answers again but was unavailable when B signed in, so the token has to come from
    // what was kept with B's session.
    awaitTask(SessionManager::init());
    EXPECT_EQ(SessionManager::currentSession()->token, "token-of-b");

    // A comes back through a local account: the local token, not A's old one.
    awaitTask(SessionManager::saveLocalPendingSession("a@b.c"));
    // This time the user matches the leftover entry, so separate entries per user are not enough:
    // the token saved with the session has to win over the one in the store.
    awaitTask(SessionManager::init());
    EXPECT_EQ(SessionManager::currentSession()->userId, "a@b.c");
    EXPECT_EQ(SessionManager::currentSession()->token, "local_pending_verification");
}

// A full reset removes the tokens of every user signed in on this device.
TEST(SessionManager, ClearErasesTheTokenOfEveryUser)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "token-of-a", "dev-a"}));
    awaitTask(SessionManager::saveSession({"x@y.z", "2", "token-of-b", "dev-b"}));
    // This key names no user, so erasing just the per-user entries would leave it behind.
    secrets.entries.insert("session_token", "from-an-older-version");
    awaitTask(SessionManager::clear(true));
    EXPECT_TRUE(secrets.entries.isEmpty());
}

TEST(SessionManager, WithoutCredentialStoreTheTokenFallsBackToThePreferences)
{
    // The argument makes the store unavailable from the start, so both the save and the later
    // init() meet the fallback.
    InMemorySecretStore secrets(false);
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "bearer-x", "d"}));
    EXPECT_EQ(prefs().getString("token"), "bearer-x");
    awaitTask(SessionManager::init());
    EXPECT_EQ(SessionManager::currentSession()->token, "bearer-x");
    // Two calls ran without a store, yet one event is expected. The count below matches the whole
    // "event" field, so the name appearing elsewhere in a line does not add to it.
    EXPECT_TRUE(allWrittenText().contains("SECRET_STORE_FALLBACK"));
    // Logged once, and never with the token.
    EXPECT_EQ(allWrittenText().count("\"event\":\"SECRET_STORE_FALLBACK\""), 1);
}

TEST(SessionManager, LogoutStripsTokensFromTheSessionsListAndKeepsDeviceIds)
{
    // With no credential store the token lands in the preferences, which gives logout() something
    // to strip.
    InMemorySecretStore secrets(false);
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "bearer-x", "dev-a"}));
    awaitTask(SessionManager::logout());
    // Searches the raw file text, so it covers the sessions list as well as the single keys.
    EXPECT_FALSE(allWrittenText().contains("bearer-x"));
    EXPECT_FALSE(prefs().contains("current_session"));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "logged_out");
    EXPECT_EQ(prefs().getString("device_id_a@b.c"), "dev-a");
    EXPECT_FALSE(SessionManager::isLoggedIn());
}

TEST(SessionManager, RestoresFromTheOlderSingleKeys)
{
    InMemorySecretStore secrets;
    // No current_session is stored, so init() has to build one from the separate keys. The integer
    // 7 becomes the text "7", and the guest device id is used because there is no user id.
    prefs().setString("token", "old-token");
    prefs().setInt("tenant_id", 7);
    prefs().setString("device_id_guest", "guest-dev");
    awaitTask(SessionManager::init());
    ASSERT_TRUE(SessionManager::currentSession().has_value());
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ(*SessionManager::currentSession(), (UserSession{"", "7", "old-token", "guest-dev"}));
    // The device id key of a restored session is "device_id_" with the empty user id.
    EXPECT_TRUE(prefs().contains("device_id_"));
    EXPECT_TRUE(allWrittenText().contains("SESSION_RESTORE_STATUS"));
}

TEST(SessionManager, InitWithoutSessionUsesTheGuestDeviceIdAndFlags)
{
    InMemorySecretStore secrets;
    prefs().setBool("is_guest", true);
    prefs().setString("last_connected_email", "a@b.c");
    awaitTask(SessionManager::init());
    EXPECT_FALSE(SessionManager::currentSession().has_value());
    EXPECT_TRUE(SessionManager::isGuest());
    EXPECT_EQ(SessionManager::deviceId(), prefs().getString("device_id_guest"));
    EXPECT_EQ(SessionManager::lastConnectedEmail(), "a@b.c");
}

TEST(SessionManager, LocalPendingSessionNormalisesTheEmail)
{
    InMemorySecretStore secrets;
    prefs().setString("tiravend_device_uuid", "install-uuid");
    awaitTask(SessionManager::saveLocalPendingSession(" Ab@X.Com "));
    EXPECT_EQ(SessionManager::currentSession()->userId, "ab@x.com");
    EXPECT_EQ(SessionManager::currentSession()->token, "local_pending_verification");
    // The device id of the new user is taken from the UUID of the installation.
    EXPECT_EQ(prefs().getString("device_id_ab@x.com"), "install-uuid");
    EXPECT_EQ(prefs().getString("last_connected_email"), "ab@x.com");
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);

    prefs().setString("last_connected_email", "keep@me");
    awaitTask(SessionManager::saveLocalPendingSession("  "));
    // Nothing is left after trimming, so the fixed user id "local" is used and the remembered
    // email is left alone.
    EXPECT_EQ(SessionManager::currentSession()->userId, "local");
    EXPECT_EQ(prefs().getString("last_connected_email"), "keep@me");
}

TEST(SessionManager, StartGuestSessionRunsTheRegisteredStepsInOrder)
{
    InMemorySecretStore secrets;
    std::vector<std::string> calls;
    // Makes a hook that appends its name to the shared list. The inner lambda copies the name,
    // because the parameter of the outer one is gone by the time the hook runs.
    const auto record = [&calls](std::string name) {
        return [&calls, name]() -> QCoro::Task<> {
            calls.push_back(name);
            co_return;
        };
    };
    using Hook = SessionHooks::Hook;
    const std::vector<std::pair<Hook, std::string>> hooks = {
        {Hook::StopSyncEngine, "stop_sync"}, {Hook::DisconnectRealtime, "realtime"},
        {Hook::StopConnectivityMonitoring, "connectivity"}, {Hook::ClearMemoryCache, "memory_cache"},
        {Hook::ResetStockEngine, "stock_engine"}, {Hook::ResetStockMergeGuard, "merge_guard"},
        {Hook::ResetSyncIdempotency, "idempotency"}, {Hook::ClearCart, "cart"},
        {Hook::WarmCaches, "warm"}, {Hook::MarkStockDirty, "stock_dirty"}};
    // Registers a plain recorder for each hook. The one for MarkStockDirty is then replaced by a
    // form that takes a reason, and the text after the colon in the expected list shows that the
    // second form ran.
    for (const auto& [hook, name] : hooks)
        SessionHooks::set(hook, record(name));
    // The stock step is told why the rebuild is asked for.
    SessionHooks::set(Hook::MarkStockDirty, SessionHooks::ReasonedAction([&calls](QString reason) -> QCoro::Task<> {
        calls.push_back("stock_dirty:" + reason.toStdString());
        co_return;
    }));

    // Signing in first gives the guest start a token and a session to remove; otherwise the last
    // checks would hold without it doing anything.
    awaitTask(SessionManager::saveSession({"a@b.c", "1", "tok", "d"}));
    awaitTask(SessionManager::startGuestSession());
    // The whole list is compared, so a missing, extra, repeated or reordered step fails the test.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop_sync", "realtime", "connectivity", "memory_cache", "stock_engine",
                                               "merge_guard", "idempotency", "cart", "warm",
                                               "stock_dirty:session_stock_rebuild_signal"}));
    EXPECT_TRUE(SessionManager::isGuest());
    EXPECT_FALSE(SessionManager::currentSession().has_value());
    EXPECT_EQ(prefs().getBool("is_guest"), true);
    EXPECT_FALSE(prefs().contains("token"));
    EXPECT_FALSE(prefs().contains("current_session"));
}

} // namespace
