#pragma once

#include "core/utils/json.h"
#include "models/produit.h"
#include "models/stock_item.h"
#include "models/stock_movement.h"

#include <vector>

// A stock snapshot: stock lines, movements and products, each list in the
// order of its input.
struct StockData {
    std::vector<StockItem> stocks;
    std::vector<StockMovement> mouvements;
    std::vector<Produit> produits;

    // Reads the three lists under `data`. Throws RecordError when `data` is
    // not a map or a list element is not a map.
    static StockData fromJson(const Json& map);
};
