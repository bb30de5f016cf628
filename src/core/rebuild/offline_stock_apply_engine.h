#pragma once

#include "core/utils/json.h"
#include "models/produit.h"
#include "models/stock_data.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class PreferencesStore;
class QIODevice;

// Rebuilds the whole stock picture from the local database alone: repairs,
// products, a snapshot of the movement rows with quarantine, the canonical
// merge, then publication as the "stock_cache" preference and in the memory
// cache. Never talks to the server. Diagnostics go to the sync log.
class OfflineStockApplyEngine final {
public:
    // What the one read of the movement rows keeps of each row.
    struct MovementRow {
        std::int64_t rowId = 0;
        std::string localId;
        // Sale matching keys, trimmed, letter case kept.
        std::string saleLocalId;
        std::string saleUuid;
        std::string reference;
        std::string movementUuidForSale;
        // Snapshot fields.
        std::string movementUuid;
        double quantity = 0;
        // Canonical product uuid from the stored keys, "" when none is known.
        std::string canonical;
        // Resolver hints, filled only when `canonical` is empty.
        Json hints;
        Json date;
        std::string type;
        Json stockAvant;
        Json stockApres;
        Json referenceValue;
        Json motif;
    };

    // Products and movement rows as read once per rebuild.
    struct LocalRows {
        std::vector<Json> productMaps;
        // Known lower-case product uuid -> the product as a movement carries it.
        std::unordered_map<std::string, Json> movementProducts;
        std::unordered_map<std::string, std::string> aliases;
        std::vector<MovementRow> movements;
    };

    OfflineStockApplyEngine();
    static OfflineStockApplyEngine& instance();
    static bool isLoading();

    QCoro::Task<StockData> loadStockData();
    // Publishes `data` unless a runtime reset is in progress.
    QCoro::Task<> refreshCache(StockData data);
    // Lower-case product uuid -> quantity, after a full rebuild.
    QCoro::Task<std::unordered_map<std::string, double>> computeCurrentStockMap();
    void reset();
    // Logs "UNRESOLVED_UUID_REPORT"; never fails.
    void runBootSanityChecks(const StockData& data);

    // ---- Steps, public for tests ----
    // Reads the products and every movement row once (never fails).
    QCoro::Task<LocalRows> _readLocalRows();
    // Detection only: logs sales with no movement, never writes one.
    QCoro::Task<> _ensureLocalMovementsForSales(const LocalRows& rows);
    // The snapshot map of the rows, quarantining the rows it cannot use.
    QCoro::Task<Json> _buildStockSnapshotFromLocalProducts(const LocalRows& rows);
    QCoro::Task<StockData> _applyLocalPendingChanges(StockData snapshot);
    QCoro::Task<> _restoreMemoryProductsIntoLocalDb(std::vector<Produit> products);
    static void _persistStockCache(const StockData& data, PreferencesStore& preferences);
    void _updateMemoryCache(const StockData& data);
    // The "stock_cache" text of `data`.
    static bool writeStockCache(const StockData& data, QIODevice& out);

private:
    QCoro::Task<StockData> rebuild();
};
