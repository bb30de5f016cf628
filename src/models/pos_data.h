#pragma once

#include "core/utils/json.h"

#include <optional>
#include <string>
#include <vector>

// The products, customers and cash registers the point-of-sale screen starts
// from, cached after every pull. Each entry is held in its record map form.
struct PosData {
    std::vector<Json> produits;
    std::vector<Json> clients;
    std::vector<Json> caisses;
    std::optional<std::string> lastPosFacture;

    // Throws RecordError when a list is present but not a list of maps.
    static PosData fromJson(const Json& map);
    // Keys `produits`, `clients`, `caisses`, `lastPosFacture` (written even when null).
    Json toJson() const;
};
