#pragma once

#include "core/utils/json.h"

#include <array>

// Reading rules of the JSON document of one cash movement (resource
// "caisse_movements", queue type "cash_movement"; rows under "cash_movements"
// and "caisse_mouvements" are read as movements too).
class CashMovementPayload {
public:
    CashMovementPayload() = delete;

    static constexpr std::array<const char*, 3> kResources = {"caisse_movements", "cash_movements",
                                                              "caisse_mouvements"};
    // Keys that may name the register a movement belongs to, in reading order.
    static constexpr std::array<const char*, 14> kCaisseReferenceKeys = {
        "caisse_id",       "caisseId",        "caisse",         "caisses_id",      "to_caisse_id",
        "from_caisse_id",  "source_caisse_id", "dest_caisse_id", "caisse_from_id", "caisse_to_id",
        "caisse_uuid",     "caisseUuid",      "entity_uuid",    "mouvement_uuid"};
    static constexpr std::array<const char*, 4> kTransferSourceKeys = {"from_caisse_id", "source_caisse_id",
                                                                       "caisse_from_id", "caisse_source_id"};
    static constexpr std::array<const char*, 4> kTransferDestinationKeys = {"to_caisse_id", "dest_caisse_id",
                                                                            "caisse_to_id", "caisse_dest_id"};

    // `deleted_at` (else `deletedAt`) is a non-blank text.
    static bool isDeleted(const Json& payload);
    // `source_type` "depense" (trimmed, any case) without a server `source_id`
    // (empty or "0"): an expense payment that only the server may write.
    static bool isLocalDepenseOrphan(const Json& payload);
};
