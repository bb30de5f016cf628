#pragma once

#include "core/utils/json.h"

#include <QString>

// How the local data layer announces its changes: the repositories after each
// local creation ("local_create"), the stock engine after each rebuild
// ("OFFLINE_MOVEMENTS_UPDATED"). Fire and forget: it never throws.
class NotificationSyncService final {
public:
    NotificationSyncService() = default;
    static NotificationSyncService& instance();

    // Emits {type "sync", event, payload, at} on the notification bus; an event
    // whose name holds "fail", "error" or "conflict" (any case) also writes one
    // diagnostic line, with the payload's credentials masked.
    void notify(const QString& event, const Json& payload);
};
