#include "core/notifications/native_notification_service.h"

#include "core/notifications/notification_service.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/recording_desktop_notifier.h"

#include <gtest/gtest.h>

namespace {

using testsupport::awaitTask;

class NativeNotificationServiceTest : public ::testing::Test {
protected:

    NativeNotificationService& service() { return NativeNotificationService::instance(); }
    void show(const char* title) { awaitTask(service().showNotification(std::nullopt, title, "corps")); }

    RecordingDesktopNotifier* m_notifier = RecordingDesktopNotifier::install(); // owned by the service
};

// The platform client is initialised once, however often it is asked.
TEST_F(NativeNotificationServiceTest, InitialisesThePlatformOnce)
{
    service().initialize();
    service().initialize();
    show("a");
    EXPECT_EQ(m_notifier->initializeCalls, 1);
}

// A refused initialisation reaches the caller and is tried again before the next notification.
TEST_F(NativeNotificationServiceTest, FailedInitialisationIsRetried)
{
    m_notifier->initializeFailuresLeft = 1;
    EXPECT_THROW(service().initialize(), std::runtime_error);
    show("apres echec");
    EXPECT_EQ(m_notifier->initializeCalls, 2);
    ASSERT_EQ(m_notifier->shown.size(), 1u);
    EXPECT_EQ(m_notifier->shown[0].title, "apres echec");
}

// Without an id a notification draws the next in-app id: both kinds share one counter.
TEST_F(NativeNotificationServiceTest, MissingIdTakesTheNextInAppId)
{
    awaitTask(NotificationService::instance().push({.title = "Dans l'app", .body = "1", .type = "info"}));
    show("Bureau");
    awaitTask(service().showNotification(9201, "Verification", "fixe"));
    awaitTask(NotificationService::instance().push({.title = "Dans l'app", .body = "2", .type = "info"}));

    ASSERT_EQ(m_notifier->shown.size(), 2u);
    EXPECT_EQ(m_notifier->shown[0].id, 2);
    EXPECT_EQ(m_notifier->shown[0].channel.id, "tiravend_notifications");
    EXPECT_EQ(m_notifier->shown[1].id, 9201);
    const Json list = awaitTask(NotificationService::instance().getAll());
    EXPECT_EQ(list[0]["id"], 3);
    EXPECT_EQ(list[1]["id"], 1);
}

// The ready-made notifications: sync error with the error's text, sign-in greeting.
TEST_F(NativeNotificationServiceTest, SyncErrorAndLoginTexts)
{
    awaitTask(service().showSyncError("Serveur\n   injoignable"));
    awaitTask(service().showSyncError("  "));
    awaitTask(service().showLoginSuccess("caisse@boutique.cd"));
    awaitTask(service().showLoginSuccess(""));
    ASSERT_EQ(m_notifier->shown.size(), 4u);
    EXPECT_EQ(m_notifier->shown[0].title, "Erreur de synchronisation");
    EXPECT_EQ(m_notifier->shown[0].body, "Serveur injoignable");
    EXPECT_EQ(m_notifier->shown[1].body, "Une erreur est survenue lors de la synchronisation.");
    EXPECT_EQ(m_notifier->shown[2].body, "Bienvenue caisse@boutique.cd");
    EXPECT_EQ(m_notifier->shown[3].body, "Bienvenue ");
}

// A refused display reaches the caller.
TEST_F(NativeNotificationServiceTest, DisplayFailureReachesTheCaller)
{
    m_notifier->failShow = true;
    EXPECT_THROW(show("refusee"), std::runtime_error);
}

// No desktop notifications here: nothing is shown, no id is drawn, one diagnostic line says so.
TEST_F(NativeNotificationServiceTest, WithoutDesktopNotificationsOnlyLogsOnce)
{
    m_notifier->available = false;
    EXPECT_NO_THROW(service().initialize());
    show("a");
    show("b");
    EXPECT_EQ(m_notifier->initializeCalls, 0);
    EXPECT_TRUE(m_notifier->shown.empty());
    EXPECT_EQ(awaitTask(NotificationService::instance().nextNotificationId()), 1);
    const auto lines = testsupport::loggedEvents();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "DESKTOP_NOTIFICATIONS_UNAVAILABLE");

    // Once a tray appears, the next notification initialises and shows.
    m_notifier->available = true;
    show("c");
    ASSERT_EQ(m_notifier->shown.size(), 1u);
    EXPECT_EQ(m_notifier->shown[0].title, "c");

    service().setDesktopNotifier(nullptr);
    m_notifier = nullptr;
    EXPECT_NO_THROW(show("d"));
}

} // namespace
