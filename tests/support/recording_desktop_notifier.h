#pragma once

#include "core/notifications/desktop_notifier.h"

#include <vector>

// Stands in for the platform's desktop notifications and keeps what it was asked to show.
class RecordingDesktopNotifier final : public DesktopNotifier {
public:
    struct Shown {
        qint64 id;
        QString title;
        QString body;
        NotificationChannel channel;
    };

    // Installs a new one on NativeNotificationService::instance(), which owns it.
    static RecordingDesktopNotifier* install();

    bool isAvailable() const override { return available; }
    void initialize() override;
    void show(qint64 id, const QString& title, const QString& body, const NotificationChannel& channel) override;

    bool available = true;
    int initializeFailuresLeft = 0; // the next this-many initialisations throw
    bool failShow = false;
    int initializeCalls = 0;
    std::vector<Shown> shown;
};
