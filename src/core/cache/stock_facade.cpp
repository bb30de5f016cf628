#include "core/cache/stock_facade.h"

#include "core/cache/memory_cache_service.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace {

std::unordered_set<std::string> canonicalUuids(const std::vector<Produit>& products)
{
    std::unordered_set<std::string> uuids;
    for (const Produit& product : products) {
        const std::string k = keyNorm(product.produitUuid());
        if (!k.empty() && validateProductUuid(k))
            uuids.insert(k);
    }
    return uuids;
}

// One product per key; a later candidate replaces the holder (keeping its
// place) only when it has a server id and the holder has none.
template <typename KeyOf>
std::vector<Produit> onePerKey(const std::vector<Produit>& candidates, KeyOf keyOf)
{
    std::vector<Produit> kept;
    std::unordered_map<std::string, std::size_t> position;
    for (const Produit& candidate : candidates) {
        const std::string key = keyOf(candidate);
        if (key.empty())
            continue;
        const auto found = position.find(key);
        if (found == position.end()) {
            position.emplace(key, kept.size());
            kept.push_back(candidate);
        } else if (candidate.id() > 0 && kept[found->second].id() <= 0) {
            kept[found->second] = candidate;
        }
    }
    return kept;
}

// The last answer, valid while the cache still publishes the same lists.
struct Memo {
    SharedList<Produit> produits;
    SharedList<StockItem> stocks;
    SharedList<StockMovement> mouvements;
    LocalMovementList local;
    StockData data;
    StockFacade::StockMap stock;
    bool hasData = false;
    bool hasStock = false;
    // Look-ups over `data`, made with it: a local movement then costs what its
    // products hold, never a pass over every movement or product.
    std::unordered_set<std::string> canonical;
    std::unordered_map<std::string, const Produit*> byBusinessKey;
    std::unordered_map<std::string, std::size_t> lineOf;                   // product uuid -> its stock line
    std::unordered_map<std::string, std::vector<std::size_t>> movementsOf; // product uuid -> its movements
    std::vector<std::uint64_t> heldSorted;       // uuid hashes of the movements counted in full
    std::unordered_set<std::uint64_t> heldAdded; // and of those patched in since

    bool current(const MemoryCacheService& cache)
    {
        if (produits == cache.produits() && stocks == cache.stocks() && mouvements == cache.mouvements() &&
            local == cache.localMouvements())
            return true;
        produits = cache.produits();
        stocks = cache.stocks();
        mouvements = cache.mouvements();
        local = cache.localMouvements();
        hasData = hasStock = false;
        return false;
    }
};

Memo& memo()
{
    static Memo instance;
    return instance;
}

std::unordered_map<std::string, const Produit*> businessKeys(const std::vector<Produit>& products)
{
    std::unordered_map<std::string, const Produit*> byBusinessKey;
    for (const Produit& product : products)
        byBusinessKey.emplace(StockFacade::_businessKey(product), &product);
    return byBusinessKey;
}

std::uint64_t uuidHash(const std::string& normalisedUuid)
{
    return std::hash<std::string>{}(normalisedUuid);
}

// Whether the picture holds a movement of this normalised uuid. A hash found
// is confirmed against the movements themselves (a sale recorded again; never
// a new one).
bool memoHolds(const Memo& memo, const std::string& normalisedUuid)
{
    const std::uint64_t hash = uuidHash(normalisedUuid);
    if (!memo.heldAdded.contains(hash) && !std::binary_search(memo.heldSorted.begin(), memo.heldSorted.end(), hash))
        return false;
    return std::any_of(memo.data.mouvements.begin(), memo.data.mouvements.end(), [&](const StockMovement& movement) {
        return keyNorm(movement.mouvementUuid) == normalisedUuid;
    });
}

// A movement joins the picture's look-ups (it is already in its list at `index`).
void indexMovement(Memo& memo, std::size_t index, bool patched)
{
    const StockMovement& movement = memo.data.mouvements[index];
    const std::uint64_t hash = uuidHash(keyNorm(movement.mouvementUuid));
    if (patched)
        memo.heldAdded.insert(hash);
    else
        memo.heldSorted.push_back(hash);
    if (movement.productUuidResolved)
        memo.movementsOf[*movement.productUuidResolved].push_back(index);
}

// The look-ups of a freshly computed picture. Room is kept for the movements
// this device will add, so patching one in never moves the whole list.
void indexMemo(Memo& memo)
{
    memo.canonical = canonicalUuids(memo.data.produits);
    memo.byBusinessKey = businessKeys(memo.data.produits);
    memo.lineOf.clear();
    for (std::size_t i = 0; i < memo.data.stocks.size(); ++i)
        memo.lineOf.emplace(keyNorm(memo.data.stocks[i].produit.produitUuid()), i);
    memo.movementsOf.clear();
    memo.heldSorted.clear();
    memo.heldAdded.clear();
    memo.heldSorted.reserve(memo.data.mouvements.size());
    for (std::size_t i = 0; i < memo.data.mouvements.size(); ++i)
        indexMovement(memo, i, false);
    std::sort(memo.heldSorted.begin(), memo.heldSorted.end());
    memo.data.mouvements.reserve(memo.data.mouvements.size() + memo.data.mouvements.size() / 4 + 256);
}

std::size_t& fullComputations()
{
    static std::size_t count = 0;
    return count;
}

// The cached movements and the local ones it does not hold yet; copies only
// while there are local ones.
std::shared_ptr<const std::vector<StockMovement>> allMovements(const MemoryCacheService& cache)
{
    if (cache.localMouvements().empty())
        return cache.mouvements();
    auto all = std::make_shared<std::vector<StockMovement>>(*cache.mouvements());
    all->reserve(all->size() + cache.localMouvements().size());
    cache.localMouvements().forEach([&all](const StockMovement& movement) { all->push_back(movement); });
    return all;
}

} // namespace

std::string StockFacade::_businessKey(const Produit& product)
{
    const std::string code = keyNorm(product.code());
    if (!code.empty())
        return "code:" + code + "|nom:" + keyNorm(product.nom());
    return "uuid:" + keyNorm(product.produitUuid());
}

std::vector<Produit> StockFacade::_canonicalProducts()
{
    const MemoryCacheService& cache = MemoryCacheService::instance();
    std::vector<Produit> candidates = *cache.produits();
    for (const StockItem& line : *cache.stocks())
        candidates.push_back(line.produit);
    const std::vector<Produit> byUuid = onePerKey(candidates, [](const Produit& product) {
        const std::string k = keyNorm(product.produitUuid());
        return validateProductUuid(k) ? k : std::string();
    });
    return onePerKey(byUuid, _businessKey);
}

namespace {

// _validMovementsOnly with the products' business keys already made.
std::vector<StockMovement> validMovements(const std::vector<StockMovement>& movements,
                                          const std::unordered_set<std::string>& canonical,
                                          const std::unordered_map<std::string, const Produit*>& byBusinessKey)
{
    const auto& byUuid = MemoryCacheService::instance().produitsByUuid();
    std::unordered_set<std::string> seen;
    std::vector<StockMovement> kept;
    for (const StockMovement& movement : movements) {
        const std::string u = keyNorm(movement.mouvementUuid);
        const std::string c = movement.productUuidResolved ? keyNorm(*movement.productUuidResolved)
                                                           : keyNorm(movement.productKeyCandidate);
        std::string e = c;
        const Produit* remapped = nullptr;
        if (validateProductUuid(c) && canonical.count(c) == 0 && movement.produit) {
            const auto found = byBusinessKey.find(StockFacade::_businessKey(*movement.produit));
            if (found != byBusinessKey.end()) {
                const std::string target = keyNorm(found->second->produitUuid());
                if (validateProductUuid(target) && canonical.count(target) != 0) {
                    e = target;
                    remapped = found->second;
                }
            }
        }
        // A zero adjustment is a count to 0, not an empty movement.
        const bool zeroAdjustment =
            movement.quantite == 0 && normalizeStockMovementImpactType(movement.type) == "AJUSTEMENT";
        if (u.empty() || !validateProductUuid(e) || canonical.count(e) == 0 ||
            !(movement.quantite > 0 || zeroAdjustment) ||
            !seen.insert(u).second)
            continue;
        StockMovement copy = movement;
        if (remapped != nullptr) {
            copy.produit = *remapped;
        } else if (!copy.produit) {
            const auto cached = byUuid.find(e);
            if (cached != byUuid.end())
                copy.produit = cached->second;
        }
        copy.productKeyCandidate = e;
        copy.productUuidResolved = e;
        kept.push_back(std::move(copy));
    }
    return dedupeStockMovementsByBusinessKey(std::move(kept));
}


} // namespace

std::vector<StockMovement> StockFacade::_validMovementsOnly(const std::vector<StockMovement>& movements,
                                                            const std::unordered_set<std::string>& canonical,
                                                            const std::vector<Produit>& products)
{
    return validMovements(movements, canonical, businessKeys(products));
}

StockFacade::StockMap StockFacade::computeStockFromMovements(const std::vector<StockMovement>& movements)
{
    ++fullComputations();
    const std::vector<Produit> products = _canonicalProducts();
    return computeStockResultFromMovements(_validMovementsOnly(movements, canonicalUuids(products), products))
        .stockByProductUuid;
}

namespace {

// The memoised stock picture, computed when the cached lists changed. Readers
// take what they need from it: a copy of a million movements per read would
// cost more than the read.
const StockData& currentStockData()
{
    const MemoryCacheService& cache = MemoryCacheService::instance();
    Memo& last = memo();
    if (last.current(cache) && last.hasData)
        return last.data;
    std::vector<Produit> products = StockFacade::_canonicalProducts();
    std::vector<StockMovement> valid =
        StockFacade::_validMovementsOnly(*allMovements(cache), canonicalUuids(products), products);
    // What computeStockFromMovements(valid) counts, without its copies: the
    // movements already valid pass its validation unchanged, and it then
    // de-duplicates them once more before the totals (which do so again).
    ++fullComputations();
    StockFacade::StockMap totals;
    {
        const CompactStockMovements compact(valid);
        totals = compact.totals(compact.dedupe(compact.dedupe(compact.allPositions()))).stockByProductUuid;
    }
    StockData data;
    data.stocks.reserve(products.size());
    for (const Produit& product : products) {
        const auto found = totals.find(keyNorm(product.produitUuid()));
        data.stocks.push_back(StockItem{product.id(), product, found != totals.end() ? found->second : 0.0});
    }
    data.mouvements = std::move(valid);
    data.produits = std::move(products);
    last.data = std::move(data);
    // The totals are computeStock's answer too: keeping them lets a local
    // movement patch both instead of leaving the map to a full recount.
    last.stock = std::move(totals);
    last.hasData = last.hasStock = true;
    indexMemo(last);
    return last.data;
}

} // namespace

StockData StockFacade::getStockData()
{
    return currentStockData();
}

const StockData& StockFacade::stockDataView()
{
    return currentStockData();
}

StockFacade::StockMap StockFacade::computeStock()
{
    currentStockData();
    return memo().stock;
}

double StockFacade::getStockByProductUuid(const std::string& uuid)
{
    currentStockData();
    const StockMap& stock = memo().stock;
    const auto found = stock.find(keyNorm(uuid));
    return found != stock.end() ? found->second : 0.0;
}

std::size_t StockFacade::_fullComputationCount()
{
    return fullComputations();
}

const StockItem* StockFacade::stockLine(const std::string& uuid)
{
    const StockData& data = currentStockData();
    const Memo& last = memo();
    const auto found = last.lineOf.find(keyNorm(uuid));
    return found != last.lineOf.end() ? &data.stocks[found->second] : nullptr;
}

StockFacade::StockMap StockFacade::getStockMapByProductUuid()
{
    StockMap map;
    for (const StockItem& line : currentStockData().stocks) {
        const std::string k = keyNorm(line.produit.produitUuid());
        if (validateProductUuid(k))
            map[k] = line.quantite;
    }
    return map;
}

void StockFacade::applyLocalMovements(const std::vector<StockMovement>& movements)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    Memo& last = memo();
    const bool patchable = last.current(cache) && last.hasData;
    cache.addLocalMouvements(movements);
    if (!patchable)
        return; // the next read computes everything, the new movements included
    last.local = cache.localMouvements();

    // Only the products the movements touch are counted again, from their own
    // movements (stock rules never mix two products), found through the
    // picture's look-ups: the cost is the sale's products, not the history.
    const std::vector<StockMovement> added = validMovements(movements, last.canonical, last.byBusinessKey);
    // A full count keeps the first movement of a uuid, whatever its product:
    // a new one under a uuid the memo already holds is not counted.
    std::unordered_set<std::string> taken;
    std::vector<std::string> changed;
    for (const StockMovement& movement : added) {
        const std::string uuid = keyNorm(movement.mouvementUuid);
        if (!taken.insert(uuid).second || memoHolds(last, uuid))
            continue;
        last.data.mouvements.push_back(movement);
        indexMovement(last, last.data.mouvements.size() - 1, true);
        const std::string product = keyNorm(movement.productUuidResolved);
        if (std::find(changed.begin(), changed.end(), product) == changed.end())
            changed.push_back(product);
    }
    for (const std::string& product : changed) {
        std::vector<StockMovement> productMovements;
        if (const auto held = last.movementsOf.find(product); held != last.movementsOf.end()) {
            productMovements.reserve(held->second.size());
            for (const std::size_t index : held->second)
                productMovements.push_back(last.data.mouvements[index]);
        }
        const StockResult result = computeStockResultFromMovements(dedupeStockMovementsByBusinessKey(productMovements));
        const auto total = result.stockByProductUuid.find(product);
        const double quantity = total != result.stockByProductUuid.end() ? total->second : 0.0;
        if (const auto line = last.lineOf.find(product); line != last.lineOf.end())
            last.data.stocks[line->second].quantite = quantity;
        last.stock[product] = quantity;
    }
}
