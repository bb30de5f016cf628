#pragma once

#include "core/utils/json.h"
#include "models/sync_bookkeeping.h"

#include <cstdint>
#include <optional>
#include <string>

// One movement of cash in or out of a register. Texts stay as received:
// amounts and dates are not parsed here.
struct MouvementCaisse : SyncBookkeeping {
    std::int64_t id = 0;
    std::optional<std::string> mouvementUuid;
    std::optional<std::string> caisseUuid;
    std::optional<std::int64_t> caisseId;
    std::optional<std::string> caisseNom;
    std::string type;
    std::string montant = "0";
    std::string dateMouvement;
    std::optional<std::string> reference;
    std::optional<std::string> libelle;
    std::optional<std::string> motif;
    std::optional<std::string> observation;
    std::optional<std::string> sourceType;
    std::optional<std::int64_t> sourceId;
    std::optional<std::string> deletedAt;

    // Never fails on JSON input: unreadable values fall back to the defaults.
    // The register's id, UUID and name fall back to a nested `caisse` map.
    static MouvementCaisse fromJson(const Json& map);
    // Fixed key order with `entity_uuid` = `mouvement_uuid`; null entries are left out.
    Json toJson() const;

    bool isDeleted() const;
    // An expense movement whose expense has no server id yet.
    bool isLocalDepenseOrphan() const;
    bool isBusinessVisible() const;
    // Money leaving the register; every other type counts as coming in.
    bool isSortie() const;
    // The type with blanks for underscores ("DECAISSEMENT DEPENSE").
    std::string labelType() const;
    // `libelle`, else `motif`, else labelType().
    std::string title() const;
};

// Lets the JSON encoder take a MouvementCaisse (or a list of them) directly, as toJson() writes it.
void to_json(Json& json, const MouvementCaisse& movement);
