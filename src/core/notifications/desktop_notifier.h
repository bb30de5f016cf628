#pragma once

#include <QString>

// Where the platform groups desktop notifications by channel, the channel
// they go to. Platforms without channels ignore it.
struct NotificationChannel {
    QString id;
    QString name;

    static NotificationChannel general()
    {
        return {QStringLiteral("tiravend_notifications"), QStringLiteral("Notifications TiraVend")};
    }
    static NotificationChannel assistant() { return {QStringLiteral("tiravend_surabel"), QStringLiteral("Surabel")}; }
};

// The operating system's desktop notifications, as the user interface provides
// them (the core library has no widgets). Installed on NativeNotificationService.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Whether the desktop can show notifications at all (for example, a system tray exists).
    virtual bool isAvailable() const = 0;
    // Prepares the platform client; throws when the platform refuses.
    virtual void initialize() = 0;
    // Throws when the notification cannot be shown.
    virtual void show(qint64 id, const QString& title, const QString& body, const NotificationChannel& channel) = 0;
};
