#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <optional>

// One row of the outgoing queue in memory, as the push reads it from
// SyncQueueStore::getPendingSyncItems. Times stay in the text form stored in the
// row; the item owns its own copy of the payload.
struct SyncItem {
    QString id;
    QString type;
    QString action;
    QString localId;
    Json payload = Json::object();
    QString status = QStringLiteral("pending");
    qint64 retries = 0;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> availableAt;
    qint64 priority = 0;
    std::optional<QString> entityUuid;
    std::optional<QStringList> dependsOn;

    // Reads one queue row map. Texts take the text form of any value (12 gives
    // "12"); absent or null keys give the defaults above. `retries` prefers an
    // integer `retry_count`, then `retries`; `depends_on` may be a list or the
    // JSON text of one. Throws RecordError when `payload` is not a map.
    static SyncItem fromMap(const Json& row);

    // `id`, `type`, `action`, `local_id`, `payload`, `status`, `retries`,
    // `created_at`, `updated_at`, `available_at`, `priority`, `entity_uuid`,
    // `depends_on` (a list), absent values as null; no `retry_count`.
    Json toMap() const;
};
