/*
 * Announces a data change on the notification bus and, for events whose name tells of trouble,
 * writes a log line as well. The two steps have separate try blocks, so a failed emission does not
 * keep the log line from being written. A failure in either step ends in a printed warning.
 */
#include "core/notifications/notification_sync_service.h"

#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_bus.h"
#include "core/utils/singleton_registry.h"
#include "core/values/log_sanitizer.h"
#include "core/values/sync_time.h"

#include <QDebug>

#include <exception>

NotificationSyncService& NotificationSyncService::instance()
{
    return processInstance<NotificationSyncService>();
}

void NotificationSyncService::notify(const QString& event, const Json& payload)
{
    // The write being announced has already happened; nothing here may undo it.
    try {
        NotificationBus::instance().emitEvent(
            {{"type", "sync"}, {"event", toStd(event)}, {"payload", payload}, {"at", toStd(SyncTime::nowLocalIso())}});
    } catch (const std::exception& error) {
        qWarning().noquote() << "NOTIFICATION_EMIT_ERROR:" << error.what();
    }

    const QString lowered = event.toLower();
    // Matching is by substring, so "SYNC_FAILED" and "conflict_resolved" are both logged, while
    // "local_create" returns here.
    if (!lowered.contains(QLatin1String("fail")) && !lowered.contains(QLatin1String("error"))
        && !lowered.contains(QLatin1String("conflict")))
        return;
    try {
        SyncFileLogger::logFailure({{"event", toStd(event)},
                                    {"payload", LogSanitizer::sanitizeForLog(payload)},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
    } catch (const std::exception& error) {
        qWarning().noquote() << "NOTIFICATION_LOG_ERROR:" << error.what();
    }
}
