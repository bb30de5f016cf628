#pragma once

#include "core/notifications/desktop_notifier.h"

#include <memory>

class QSystemTrayIcon;

// Desktop notifications as balloon messages of the system tray icon. Where the
// desktop has no tray, it reports itself unavailable and the in-app notices stand alone.
class TrayDesktopNotifier final : public DesktopNotifier {
public:
    static constexpr int kMessageDurationMs = 6000;

    TrayDesktopNotifier();
    ~TrayDesktopNotifier() override;

    bool isAvailable() const override;
    void initialize() override;
    void show(qint64 id, const QString& title, const QString& body, const NotificationChannel& channel) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
