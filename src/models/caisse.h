#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// A cash register. Balances are decimal texts; the cash services recompute
// them from movements, this record only carries and shows them.
struct Caisse {
    std::int64_t id = 0;
    std::string nom;
    std::string code;
    std::string soldeInitial = "0.00";
    std::string soldeActuel = "0.00";
    bool active = false;
    std::optional<std::string> caisseUuid;
    std::optional<std::string> clientUuid;
    std::int64_t mouvementsCount = 0;

    // Throws RecordError when `nom` or `code` is present but not a text.
    static Caisse fromJson(const Json& map);
    // Every key, nulls included, in a fixed order.
    Json toJson() const;

    // "250" -> "250,00"; unreadable -> "0,00".
    std::string formattedSoldeInitial() const;
    std::string formattedSoldeActuel() const;
};
