#pragma once

#include "models/produit.h"
#include "models/stock_data.h"
#include "models/stock_movement.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Stock is never stored: it is derived from product and movement rows by the
// free functions below. They are pure and synchronous, never throw on odd field
// values (absent texts count as empty, an absent date as the epoch) and never
// modify their input lists.

// Per-product totals: lower-case product uuid -> quantity (may be negative).
struct StockResult {
    std::unordered_map<std::string, double> stockByProductUuid;
};

// Holds nothing; the rules are the free functions of this unit.
class StockCalculatorService final {
public:
    static StockCalculatorService& instance();
};

// "ENTREE", "SORTIE" or "AJUSTEMENT"; an empty or unknown type is "SORTIE".
std::string normalizeStockMovementImpactType(const std::string& type);
// Higher means a better copy of the same business movement.
int stockMovementQualityScore(const StockMovement& movement);
// "" when the movement has no valid product key.
std::string stockMovementBusinessKey(const StockMovement& movement);
// One movement per uuid and per business key, sale echoes collapsed; date order
// once two movements or more remain.
std::vector<StockMovement> dedupeStockMovementsByBusinessKey(const std::vector<StockMovement>& movements);
// The same, the movements kept moved out of the list given instead of copied.
std::vector<StockMovement> dedupeStockMovementsByBusinessKey(std::vector<StockMovement>&& movements);
// Fewer than two movements: the list as given. Otherwise the list in date order
// (stable for equal dates) with sequential server echoes of sales merged, each
// merged pair standing at the place of its earliest member.
std::vector<StockMovement> collapseSequentialServerEchoes(const std::vector<StockMovement>& movements);
StockResult computeStockResultFromMovements(const std::vector<StockMovement>& movements);
StockData computeStockDataFromMovements(const std::vector<StockMovement>& movements,
                                        const std::vector<Produit>& produits);
// The stocks and products of computeStockDataFromMovements without its list of
// movements (left empty): no copy of a list the caller already holds.
StockData computeStockTotalsFromMovements(const std::vector<StockMovement>& movements,
                                          const std::vector<Produit>& produits);
// What a canonical merge publishes, each movement's keys worked out once:
// dedupeStockMovementsByBusinessKey of `movements` stable-sorted by `before`
// as the movements, with the stocks and products that
// computeStockTotalsFromMovements gives for that sorted list.
StockData dedupeSortAndTotal(const std::vector<const StockMovement*>& movements, const std::vector<Produit>& produits,
                             const std::function<bool(const StockMovement&, const StockMovement&)>& before);
// The same, the movements kept moved out of their places instead of copied.
StockData dedupeSortAndTotal(const std::vector<StockMovement*>& movements, const std::vector<Produit>& produits,
                             const std::function<bool(const StockMovement&, const StockMovement&)>& before);

// Adds to `data` the products (`produits` first, then those `carried` by the
// kept movements, in their order; a product uuid once) and one stock line per
// product with its total from `totals`.
void addStockLinesAndProducts(StockData& data, const std::vector<Produit>& produits,
                              const std::vector<const Produit*>& carried, const StockResult& totals);

// The rules above run on compact records (compact_stock_movements.h). These
// are the same rules over text keys, as they were first written: tests and the
// benchmark check that both give the same answers.
std::vector<StockMovement> _dedupeStockMovementsByTextKeys(const std::vector<StockMovement>& movements);
std::vector<StockMovement> _collapseSequentialServerEchoesByTextKeys(const std::vector<StockMovement>& movements);
StockResult _computeStockResultByTextKeys(const std::vector<StockMovement>& movements);

// Building blocks of the rules above, public so that tests can check them and
// compare the indexed echo collapse with the plain pairwise scan.
std::string _stockMovementQuantityKey(double quantity);
std::string _stockMovementStableUuidKey(const StockMovement& movement);
std::string _extractSaleCorrelationFromMovement(const StockMovement& movement);
std::string _stockMovementLooseEchoKey(const StockMovement& movement);
bool _isSaleLikeStockMovement(const StockMovement& movement);
bool _looksLikeSequentialServerEcho(const StockMovement& previous, const StockMovement& current);
// Two line movements of the local sale recording ("pos:sale:" uuids) that
// belong to different sales: real sales, never echoes of each other.
bool _areDistinctLocalSales(const StockMovement& previous, const StockMovement& current);
// "product|impact|quantity", where a loose echo key starts; "" without a valid product key.
std::string _stockMovementEchoBucket(const StockMovement& movement);
// The date a movement sorts by: its date, else the local epoch.
qint64 _stockMovementSortMillis(const StockMovement& movement);

// The same blocks from a movement's texts already normalised (keyNorm: `u`
// its uuid, `r` its reference, `t` its motif), so that a caller reading many
// movements normalises each text once and reuses its buffers.
// "product|impact|quantity" appended to `out`; nothing without a product.
void appendEchoBucket(std::string& out, std::string_view product, std::string_view impact, double quantity);
// What follows the echo bucket in the business key, `stable` being the stable uuid key.
void appendBusinessKeyTail(std::string& out, const StockMovement& movement, std::string_view stable,
                           std::string_view r, std::string_view t);
void appendBusinessKeyTail(std::string& out, double stockAvant, double stockApres, std::string_view stable,
                           std::string_view r, std::string_view t);
void assignStableUuidKey(std::string& out, std::string_view u);
std::string saleCorrelationOf(std::string_view u, std::string_view r, std::string_view t);
int qualityScoreOf(const StockMovement& movement, std::string_view u, std::string_view r, std::string_view t);
// The same from the movement's resolved product uuid (as stored) and stock figures.
int qualityScoreOf(const std::optional<std::string_view>& resolvedProduct, double stockAvant, double stockApres,
                   std::string_view u, std::string_view r, std::string_view t);
// _isSaleLikeStockMovement, `impact` being normalizeStockMovementImpactType of its type.
bool saleLikeOf(const StockMovement& movement, std::string_view impact);
// The same from the movement's texts as stored (neither trimmed nor lower-cased).
bool saleLikeOf(const std::optional<std::string_view>& uuid, const std::optional<std::string_view>& reference,
                const std::optional<std::string_view>& motif, std::string_view impact);
// normalizeStockMovementImpactType without a new text.
std::string_view normalizedImpactOf(std::string_view type);
