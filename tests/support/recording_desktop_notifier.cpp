/*
 * Keeps notification requests in memory, and throws when told to, so a test can play a platform
 * that refuses.
 */
#include "support/recording_desktop_notifier.h"

#include "core/notifications/native_notification_service.h"

#include <memory>
#include <stdexcept>

RecordingDesktopNotifier* RecordingDesktopNotifier::install()
{
    auto notifier = std::make_unique<RecordingDesktopNotifier>();
    RecordingDesktopNotifier* observer = notifier.get();
    NativeNotificationService::instance().setDesktopNotifier(std::move(notifier));
    return observer;
}

void RecordingDesktopNotifier::initialize()
{
    // Counted before the possible throw: with initializeFailuresLeft at 2, three calls leave
    // initializeCalls at 3 and just the third returns normally.
    ++initializeCalls;
    if (initializeFailuresLeft > 0) {
        --initializeFailuresLeft;
        throw std::runtime_error("PLATFORM_REFUSED");
    }
}

void RecordingDesktopNotifier::show(qint64 id, const QString& title, const QString& body,
                                    const NotificationChannel& channel)
{
    // A refused notification is not added to `shown`.
    if (failShow)
        throw std::runtime_error("SHOW_REFUSED");
    shown.push_back({id, title, body, channel});
}
