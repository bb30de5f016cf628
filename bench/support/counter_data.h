#pragma once

#include "core/utils/json.h"
#include "models/produit.h"
#include "models/stock_movement.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class SqliteConnection;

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

// Cash registers and their movements: sale receipts, manual entries and exits,
// expense payments, transfers between registers, and a few deleted movements.
struct CashDataOptions {
    std::size_t registers = 20;
    std::size_t movements = 200000;
    std::uint32_t seed = 20240502;
};

struct CashData {
    // Register payloads ("caisses"), each with `caisse_uuid`.
    std::vector<Json> caisses;
    // Movement payloads ("caisse_movements"), each with `mouvement_uuid`.
    std::vector<Json> mouvements;
};

CashData generateCashData(const CashDataOptions& options);

// Writes the data as synced rows into the file open on `connection`, in one
// transaction; either may be null.
void writeCounterRows(SqliteConnection& connection, const CounterData* stock, const CashData* cash);

} // namespace benchdata
