#include "widgets/tray_desktop_notifier.h"

#include "core/notifications/native_notification_service.h"
#include "core/notifications/notification_service.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

namespace {

// The test platform has no system tray: the notifier says so, refuses to start,
// and the service falls back to the in-app notices with one diagnostic line.
TEST(TrayDesktopNotifier, WithoutATrayTheServiceFallsBack)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this test expects the offscreen platform";
    TrayDesktopNotifier tray;
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_THROW(tray.initialize(), std::runtime_error);
    EXPECT_THROW(tray.show(1, "t", "b", NotificationChannel::general()), std::runtime_error);

    auto& service = NativeNotificationService::instance();
    service.setDesktopNotifier(std::make_unique<TrayDesktopNotifier>());
    EXPECT_NO_THROW(service.initialize());
    testsupport::awaitTask(service.showNotification(std::nullopt, "Titre", "Corps"));
    EXPECT_EQ(testsupport::awaitTask(NotificationService::instance().nextNotificationId()), 1);
    const auto lines = testsupport::loggedEvents();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "DESKTOP_NOTIFICATIONS_UNAVAILABLE");
}

} // namespace
