#pragma once

#include "core/utils/json.h"
#include "models/produit.h"

#include <cstdint>

// The quantity in stock of one product, as the stock computation packs it.
struct StockItem {
    std::int64_t id = 0;
    Produit produit;
    double quantite = 0;

    // Throws RecordError when `produit` is present but not a map, or when the
    // product's `code` or `nom` is not a text. A line without a product gets
    // an empty one whose purchase price is "0.00".
    static StockItem fromJson(const Json& map);
};
