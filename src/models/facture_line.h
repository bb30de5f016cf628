#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <string>

// One line of a sale in full; amounts are decimal texts shown as received.
struct FactureLine {
    std::int64_t id = 0;
    std::string designation;
    std::string quantite = "0.00";
    std::string prixUnitaire = "0.00";
    std::string totalLigne = "0.00";

    // Never throws.
    static FactureLine fromJson(const Json& map);
};
