#pragma once

#include "core/utils/json.h"
#include "models/caisse.h"
#include "models/client.h"
#include "models/produit.h"

#include <optional>
#include <string>
#include <vector>

// The products, customers and cash registers the point-of-sale screen starts
// from, cached after every pull.
struct PosData {
    std::vector<Produit> produits;
    std::vector<Client> clients;
    std::vector<Caisse> caisses;
    std::optional<std::string> lastPosFacture;

    // Throws RecordError when a list is present but not a list of maps, or an entry fails to read.
    static PosData fromJson(const Json& map);
    // Keys `produits`, `clients`, `caisses`, `lastPosFacture` (written even when null).
    Json toJson() const;
};
