#include "models/sync_bookkeeping.h"

#include "core/utils/value_text.h"
#include "models/record_fields.h"

void SyncBookkeeping::readSyncBookkeeping(const Json& map)
{
    deviceId = optionalText(map, {"device_id", "deviceId"});
    syncStatus = optionalText(map, {"sync_status", "syncStatus"});
    syncVersion = optionalInt(map, {"sync_version", "syncVersion", "version"});
    lastSyncedAt = optionalText(map, {"last_synced_at", "lastSyncedAt"});
    createdAt = optionalText(map, {"created_at"});
    updatedAt = optionalText(map, {"updated_at"});
}

void SyncBookkeeping::appendSyncBookkeeping(Json& out) const
{
    out["device_id"] = jsonOrNull(deviceId);
    out["sync_status"] = jsonOrNull(syncStatus);
    out["sync_version"] = jsonOrNull(syncVersion);
    out["last_synced_at"] = jsonOrNull(lastSyncedAt);
    out["created_at"] = jsonOrNull(createdAt);
    out["updated_at"] = jsonOrNull(updatedAt);
}
