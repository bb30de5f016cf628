#include "services/session_entry_service.h"

#include "core/device/device_identity_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <QUuid>

using testsupport::awaitTask;

namespace {

class SessionEntryServiceTest : public SyncQueueTest {
protected:
    static PreferencesStore& prefs() { return PreferencesStore::instance(); }

    static LoginResponse answerFor(const std::string& email, std::optional<std::string> device)
    {
        LoginResponse answer{.token = "server-token", .tenantId = 7, .deviceUuid = std::move(device)};
        answer.user.email = email;
        return answer;
    }

    InMemorySecretStore secrets;
    SessionEntryService sessions;
};

} // namespace

// The device id: the first offered one, else the one kept for the user, else a
// new one (the installation's or a fresh UUID); whichever wins is kept for the user.
TEST_F(SessionEntryServiceTest, DeviceIdOrderAndKeeping)
{
    const QString installation = awaitTask(DeviceIdentityService::instance().getDeviceUuid());
    using NewDevice = SessionEntryService::NewDevice;
    struct Case {
        QString user;
        QStringList offered;
        QString stored;
        NewDevice fallback;
        QString expected; // empty: a fresh UUID
    };
    const std::vector<Case> cases = {
        {"a@shop.test", {"dev-answer", "dev-session"}, "dev-stored", NewDevice::installation, "dev-answer"},
        {"b@shop.test", {"", "dev-session"}, "dev-stored", NewDevice::installation, "dev-session"},
        {"c@shop.test", {""}, "dev-stored", NewDevice::fresh, "dev-stored"},
        {"d@shop.test", {}, "", NewDevice::installation, installation},
        {"e@shop.test", {}, "", NewDevice::fresh, ""},
    };
    for (const Case& c : cases) {
        const QString key = QStringLiteral("device_id_") + c.user;
        if (!c.stored.isEmpty())
            prefs().setString(key, c.stored);
        const QString chosen = awaitTask(sessions.deviceIdFor(c.user, c.offered, c.fallback));
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(QUuid::fromString(chosen).isNull()) << chosen.toStdString();
            EXPECT_NE(chosen, installation);
            EXPECT_EQ(chosen, chosen.toLower());
        } else {
            EXPECT_EQ(chosen, c.expected) << c.user.toStdString();
        }
        EXPECT_EQ(prefs().getString(key), chosen) << c.user.toStdString();
    }
}

// Every entry leaves the guest mode and opens the user's file; the remote
// session flags change only when asked, and a local-pending entry keeps the guest start.
TEST_F(SessionEntryServiceTest, EnterLeavesGuestModeAndWritesOnlyWhatIsAsked)
{
    using RemoteState = SessionEntryService::RemoteState;
    struct Case {
        RemoteState remote;
        bool guestStartKept;
        std::optional<QString> message;
    };
    const std::vector<Case> cases = {
        {RemoteState::unchanged, false, std::nullopt},
        {RemoteState::connected, false, QString::fromLatin1(SessionEntryService::kConnectedMessage)},
        {RemoteState::localPending, true, QString::fromLatin1(SessionEntryService::kLocalPendingMessage)},
    };
    for (const Case& c : cases) {
        awaitTask(SessionManager::startGuestSession());
        prefs().setString(QStringLiteral("guest_started_at"), QStringLiteral("2026-12-01T08:00:00"));
        prefs().remove(QStringLiteral("tiravend_remote_session_message"));
        awaitTask(sessions.enter(UserSession{"awa@shop.test", "7", "token", "dev"}, c.remote));

        EXPECT_FALSE(SessionManager::isGuest());
        EXPECT_EQ(SessionManager::currentSession()->deviceId, "dev");
        EXPECT_EQ(prefs().getBool("is_guest"), false);
        EXPECT_EQ(prefs().contains("guest_started_at"), c.guestStartKept);
        EXPECT_EQ(prefs().getString("tiravend_remote_session_message"), c.message);
        EXPECT_EQ(db().currentUserId(), "awa@shop.test");
    }
}

// Linking keeps the device the account already syncs under unless the answer
// names one, and saves the session under the answer's e-mail when it has one.
TEST_F(SessionEntryServiceTest, LinkCoreSessionChoosesUserAndDevice)
{
    awaitTask(SessionManager::saveSession(UserSession{"owner@shop.test", QString(), "local", "dev-session"}));
    awaitTask(sessions.linkCoreSession(answerFor("", std::nullopt), QStringLiteral("owner@shop.test")));
    EXPECT_EQ(*SessionManager::currentSession(),
              (UserSession{"owner@shop.test", "7", "server-token", "dev-session"}));

    awaitTask(sessions.linkCoreSession(answerFor("Other@Shop.test", "dev-answer"), QStringLiteral("owner@shop.test")));
    EXPECT_EQ(*SessionManager::currentSession(),
              (UserSession{"other@shop.test", "7", "server-token", "dev-answer"}));
    EXPECT_EQ(db().currentUserId(), "other@shop.test");
}

// One person, one file: the e-mail in any letter case or, without one, the
// server's user id names the same account on every sign-in, server or local.
TEST_F(SessionEntryServiceTest, SamePersonAlwaysOpensTheSameFile)
{
    struct Case {
        std::string email;
        std::string serverId;
        QString userId;
    };
    const std::vector<Case> cases = {
        {"Awa@Shop.TEST", "", "awa@shop.test"},
        {" awa@shop.test ", "81", "awa@shop.test"},
        {"", "81", "81"},
        {"", "f0E1d2c3", "f0E1d2c3"},
    };
    for (const Case& c : cases) {
        LoginResponse answer = answerFor(c.email, std::nullopt);
        answer.user.id = c.serverId;
        EXPECT_EQ(SessionEntryService::userIdFor(answer), c.userId) << c.email << "/" << c.serverId;
        EXPECT_EQ(SessionEntryService::userIdFor(answer), SessionEntryService::userIdFor(answer));
    }
    EXPECT_EQ(LoginResponse::fromJson({{"user", {{"id", 81}}}}).user.id, "81");

    awaitTask(sessions.enterLocalPending(QStringLiteral(" Awa@Shop.TEST")));
    EXPECT_EQ(db().currentUserId(), "awa@shop.test");
    EXPECT_EQ(SessionManager::currentSession()->userId, "awa@shop.test");
}
