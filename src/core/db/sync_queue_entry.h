#pragma once

#include "core/utils/json.h"
#include "core/values/sync_item.h"

#include <QString>

#include <optional>

// One `sync_queue` row as the queue's readers get it: values as stored, the
// payload decoded into a map. `depends_on` stays the stored JSON text. Rows of
// getSyncItemsByStatus carry no `entity_uuid`, `next_retry_at`, `depends_on`
// nor priority: those stay empty there (their `last_error` is kept).
struct SyncQueueEntry {
    QString id;
    QString type;
    QString action;
    QString localId;
    std::optional<QString> entityUuid;
    Json payload = Json::object();
    QString status;
    qint64 retries = 0;
    qint64 retryCount = 0; // the stored `retry_count`, else `retries`
    qint64 priority = 0;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> availableAt;
    std::optional<QString> lastError;
    std::optional<QString> nextRetryAt;
    std::optional<QString> dependsOn;

    // Reads the stored columns of one row; `payload` is the decoded map.
    static SyncQueueEntry fromRow(const Json& row, Json payload);

    // The row map: `id`, `type`, `action`, `local_id`, `entity_uuid`, `payload`,
    // `status`, `retries`, `retry_count`, `priority`, `created_at`, `updated_at`,
    // `available_at`, `last_error`, `next_retry_at`, `depends_on`; empty values null.
    Json toMap() const;

    // The push's view of the row.
    SyncItem toSyncItem() const;
};
