#pragma once

#include "core/utils/json.h"

#include <QString>

#include <optional>

// One new row of `sync_queue` as a writer gives it. The row always starts
// "pending", with no retries, no error and no retry time.
struct SyncQueueRow {
    QString id;         // the sync id, also the key of its acknowledgement row
    QString type;
    QString action;
    QString localId;
    QString entityUuid;
    Json payload;       // the queued payload (a map), stored as its JSON text
    QString deviceId;
    int priority = 0;
    QString now;        // created_at and updated_at
    std::optional<Json> dependsOn; // a JSON list stored as its text, or NULL
};
