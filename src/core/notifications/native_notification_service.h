#pragma once

#include "core/notifications/desktop_notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// Desktop notifications beside the in-app notices. Without an installed,
// available desktop notifier nothing is shown (the in-app notice stands alone)
// and one diagnostic line says so.
class NativeNotificationService final {
public:
    NativeNotificationService() = default;
    static NativeNotificationService& instance();

    // The user interface installs the platform's notifier once at start-up.
    void setDesktopNotifier(std::unique_ptr<DesktopNotifier> notifier);

    // Initialises the platform client once. A refusal of the platform throws and
    // leaves it uninitialised, so the next call tries again. Without an available
    // notifier there is nothing to initialise and it returns.
    void initialize();

    // Without an id, draws the next in-app id (NotificationService), so both
    // kinds share one counter. Failures reach the caller.
    QCoro::Task<> showNotification(std::optional<qint64> notificationId, QString title, QString body,
                                   NotificationChannel channel = NotificationChannel::general());

    // After a failed sync run; the body carries the error's text.
    QCoro::Task<> showSyncError(QString message);
    // After a sign-in: "Bienvenue " followed by the address.
    QCoro::Task<> showLoginSuccess(QString email);

private:
    std::unique_ptr<DesktopNotifier> m_notifier;
    bool m_initialized = false;
    bool m_unavailableLogged = false;
};
