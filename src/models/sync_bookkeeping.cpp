/*
 * Moves six synchronisation fields between a record and its JSON map, accepting several key
 * spellings on input but writing only the snake-case ones.
 */
#include "models/sync_bookkeeping.h"

#include "core/utils/value_text.h"
#include "models/record_readers.h"

void SyncBookkeeping::readSyncBookkeeping(const Json& map)
{
    deviceId = optionalText(map, {"device_id", "deviceId"});
    syncStatus = optionalText(map, {"sync_status", "syncStatus"});
    // The first non-null key decides: if `sync_version` holds an unreadable value, the result is
    // nothing, even when `version` holds 3.
    syncVersion = optionalInt(map, {"sync_version", "syncVersion", "version"});
    lastSyncedAt = optionalText(map, {"last_synced_at", "lastSyncedAt"});
    createdAt = optionalText(map, {"created_at"});
    updatedAt = optionalText(map, {"updated_at"});
}

void SyncBookkeeping::appendSyncBookkeeping(Json& out) const
{
    // Assignment replaces an entry already under the key, so a value the record wrote there
    // earlier is lost.
    out["device_id"] = orNull(deviceId);
    out["sync_status"] = orNull(syncStatus);
    out["sync_version"] = orNull(syncVersion);
    out["last_synced_at"] = orNull(lastSyncedAt);
    out["created_at"] = orNull(createdAt);
    out["updated_at"] = orNull(updatedAt);
}
