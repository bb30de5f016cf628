#pragma once

#include "models/produit.h"
#include "models/stock_movement.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchdata {

// The shape of a busy counter's local store.
struct CounterDataOptions {
    std::size_t products = 50000;
    std::size_t movements = 1000000;
    std::uint32_t seed = 20240501;
};

struct CounterData {
    std::vector<Produit> produits;
    // In no particular order: local sales with their server echoes, server
    // copies of movements (uuid in another letter case), business copies
    // (re-sent entries without uuid), manual entries and adjustments.
    std::vector<StockMovement> mouvements;
};

// The same options always give the same data.
CounterData generateCounterData(const CounterDataOptions& options);

} // namespace benchdata
