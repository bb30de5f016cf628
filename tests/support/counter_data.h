#pragma once

#include "core/utils/json.h"
#include "models/produit.h"
#include "models/stock_movement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// ---- The whole counter file at one of three sizes ----

enum class CounterSize { S, M, L };

// What a file of one size holds. `movements` and `cashMovements` are the
// history pulled from the server; the recorded sales add one stock movement
// per line and one cash receipt each on top of them.
struct CounterScale {
    CounterSize size;
    const char* name; // "S", "M", "L"
    std::size_t products;
    std::size_t movements;
    std::size_t sales;
    std::size_t cashMovements;
    std::size_t clients;
    std::size_t registers;
};

const CounterScale& counterScale(CounterSize size);
// "S", "M" or "L" in either letter case.
std::optional<CounterSize> parseCounterSize(const std::string& text);

// What was written, counted while writing.
struct CounterFileCounts {
    std::size_t products = 0;
    std::size_t clients = 0;
    std::size_t registers = 0;
    // Every stock movement row, the sales' own included.
    std::size_t stockMovements = 0;
    std::size_t sales = 0;
    std::size_t saleMovements = 0;
    std::size_t echoes = 0;
    std::size_t serverCopies = 0;
    std::size_t businessCopies = 0;
    // Every cash movement row, the receipts included.
    std::size_t cashMovements = 0;
    std::size_t receipts = 0;
    // Rows still waiting for the server: each has a queue row and a pending acknowledgement.
    std::size_t unsynced = 0;
    std::size_t queued = 0;
};

// Writes the counter file of `scale` into the file open on `connection`, in
// bulk transactions, each row as the repositories store it: products, clients,
// registers, the stock movement history (sales with their server echoes,
// server copies, business copies, counts), cash movements over the registers,
// and sales of 1 to 5 lines with their stock movements and cash receipts.
// About one row in ten is left unsynced with its queue row. Deterministic.
CounterFileCounts writeCounterFile(SqliteConnection& connection, const CounterScale& scale,
                                   std::uint32_t seed = 20240501);

} // namespace benchdata
