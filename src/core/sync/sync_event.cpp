/*
 * Builds the error notice, moving the caller's details into its data.
 */
#include "core/sync/sync_event.h"

SyncEvent SyncEvent::error(const QString& message, Json details)
{
    return SyncEvent{QStringLiteral("error"), Json{{"message", toStd(message)}, {"details", std::move(details)}}};
}
