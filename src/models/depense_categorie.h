#pragma once

#include "core/utils/json.h"
#include "models/sync_bookkeeping.h"

#include <cstdint>
#include <optional>
#include <string>

// One expense category. Times stay texts as received.
struct DepenseCategorie : SyncBookkeeping {
    std::int64_t id = 0;
    std::optional<std::string> depenseCategorieUuid;
    std::string nom;
    std::optional<std::string> description;
    bool active = false;

    // Never throws. `active` also accepts the text "1", unlike a register's flag.
    static DepenseCategorie fromJson(const Json& map);
    // Keys whose value is null are left out.
    Json toJson() const;

    // The key under which the category screens merge duplicates:
    // "uuid:<uuid>", else "id:<id>", else "name:<name>" (trimmed, lower case).
    std::string stableKey() const;
    bool hasUuid() const;
};
