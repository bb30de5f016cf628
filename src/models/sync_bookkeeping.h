#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// The synchronisation bookkeeping that a record's payload carries; records
// whose payloads carry it derive from this so the six fields read and write
// alike everywhere. Times stay texts as received.
struct SyncBookkeeping {
    std::optional<std::string> deviceId;
    std::optional<std::string> syncStatus;
    std::optional<std::int64_t> syncVersion;
    std::optional<std::string> lastSyncedAt;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;

    // Snake-case keys first, then camel case; the version also under `version`. Never throws.
    void readSyncBookkeeping(const Json& map);
    // Appends `device_id`, `sync_status`, `sync_version`, `last_synced_at`,
    // `created_at`, `updated_at` in this order, null when unset.
    void appendSyncBookkeeping(Json& out) const;
};
