#include "core/cache/stock_facade.h"

#include "core/cache/memory_cache_service.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/release_aside.h"

#include <algorithm>
#include <chrono>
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
std::vector<const Produit*> onePerKey(const std::vector<const Produit*>& candidates, KeyOf keyOf)
{
    std::vector<const Produit*> kept;
    std::unordered_map<std::string, std::size_t> position;
    position.reserve(candidates.size());
    for (const Produit* candidate : candidates) {
        std::string key = keyOf(*candidate);
        if (key.empty())
            continue;
        const auto [found, added] = position.try_emplace(std::move(key), kept.size());
        if (added)
            kept.push_back(candidate);
        else if (candidate->id() > 0 && kept[found->second]->id() <= 0)
            kept[found->second] = candidate;
    }
    return kept;
}

// The last answer, valid while the cache still publishes the same lists.
struct Memo {
    SharedList<Produit> produits;
    SharedList<StockItem> stocks;
    SharedList<StockMovement> mouvements;
    LocalMovementList local;
    // Handed to readers as an immutable value; patched in place only while no
    // reader holds it, else copied first.
    std::shared_ptr<StockData> data;
    StockFacade::StockMap stock;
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
        data.reset();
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
    byBusinessKey.reserve(products.size());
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
    const std::vector<StockMovement>& movements = memo.data->mouvements;
    return std::any_of(movements.begin(), movements.end(), [&](const StockMovement& movement) {
        return keyNorm(movement.mouvementUuid) == normalisedUuid;
    });
}

// A movement joins the picture's look-ups (it is already in its list at `index`).
void indexMovement(Memo& memo, std::size_t index, std::uint64_t uuidHashValue, bool patched)
{
    const StockMovement& movement = memo.data->mouvements[index];
    if (patched)
        memo.heldAdded.insert(uuidHashValue);
    else
        memo.heldSorted.push_back(uuidHashValue);
    if (movement.productUuidResolved)
        memo.movementsOf[*movement.productUuidResolved].push_back(index);
}

// The look-ups of a freshly computed picture; `hashes` are its movements' uuid
// hashes, in order. Room is kept for the movements this device will add, so
// patching one in never moves the whole list.
void indexMemo(Memo& memo, const std::vector<std::uint64_t>& hashes)
{
    StockData& data = *memo.data;
    memo.canonical = canonicalUuids(data.produits);
    memo.byBusinessKey = businessKeys(data.produits);
    memo.lineOf.clear();
    memo.lineOf.reserve(data.stocks.size());
    for (std::size_t i = 0; i < data.stocks.size(); ++i)
        memo.lineOf.emplace(keyNorm(data.stocks[i].produit.produitUuid()), i);
    memo.movementsOf.clear();
    memo.movementsOf.reserve(data.produits.size());
    memo.heldSorted.clear();
    memo.heldAdded.clear();
    memo.heldSorted.reserve(data.mouvements.size());
    for (std::size_t i = 0; i < data.mouvements.size(); ++i)
        indexMovement(memo, i, hashes[i], false);
    std::sort(memo.heldSorted.begin(), memo.heldSorted.end());
}

StockFacade::ComputationTimes& computationTimes()
{
    static StockFacade::ComputationTimes times;
    return times;
}

// Milliseconds since `start`, which moves to now.
double lap(std::chrono::steady_clock::time_point& start)
{
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return ms;
}

std::size_t& fullComputations()
{
    static std::size_t count = 0;
    return count;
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
    // Chosen through pointers, so only the products kept are copied.
    const MemoryCacheService& cache = MemoryCacheService::instance();
    std::vector<const Produit*> candidates;
    candidates.reserve(cache.produits()->size() + cache.stocks()->size());
    for (const Produit& product : *cache.produits())
        candidates.push_back(&product);
    for (const StockItem& line : *cache.stocks())
        candidates.push_back(&line.produit);
    const std::vector<const Produit*> byUuid = onePerKey(candidates, [](const Produit& product) {
        std::string k = keyNorm(product.produitUuid());
        return validateProductUuid(k) ? k : std::string();
    });
    std::vector<Produit> kept;
    for (const Produit* product : onePerKey(byUuid, _businessKey))
        kept.push_back(*product);
    return kept;
}

namespace {

// The movements that count, before de-duplication: a known product (a copy
// under another uuid remapped through code and name), a uuid, a quantity above
// 0 (or a count to 0), the first of each uuid. `hashes` gets the hash of each
// kept movement's normalised uuid.
class MovementValidation {
public:
    MovementValidation(const std::unordered_set<std::string>& canonical,
               const std::unordered_map<std::string, const Produit*>& byBusinessKey)
        : m_canonical(canonical)
        , m_byBusinessKey(byBusinessKey)
        , m_byUuid(MemoryCacheService::instance().produitsByUuid())
    {
    }

    void reserve(std::size_t count)
    {
        kept.reserve(count);
        hashes.reserve(count);
        m_seen.reserve(count);
    }

    void offer(const StockMovement& movement)
    {
        std::string u = keyNorm(movement.mouvementUuid);
        const std::string c = movement.productUuidResolved ? keyNorm(*movement.productUuidResolved)
                                                           : keyNorm(movement.productKeyCandidate);
        const std::string* e = &c;
        const Produit* remapped = nullptr;
        if (validateProductUuid(c) && !m_canonical.contains(c) && movement.produit) {
            const auto found = m_byBusinessKey.find(StockFacade::_businessKey(*movement.produit));
            if (found != m_byBusinessKey.end()) {
                m_target = keyNorm(found->second->produitUuid());
                if (validateProductUuid(m_target) && m_canonical.contains(m_target)) {
                    e = &m_target;
                    remapped = found->second;
                }
            }
        }
        // A zero adjustment is a count to 0, not an empty movement.
        const bool zeroAdjustment =
            movement.quantite == 0 && normalizeStockMovementImpactType(movement.type) == "AJUSTEMENT";
        if (u.empty() || !validateProductUuid(*e) || !m_canonical.contains(*e) ||
            !(movement.quantite > 0 || zeroAdjustment))
            return;
        const std::uint64_t hash = uuidHash(u);
        if (!m_seen.insert(std::move(u)).second)
            return;
        StockMovement& copy = kept.emplace_back(movement);
        hashes.push_back(hash);
        if (remapped != nullptr) {
            copy.produit = *remapped;
        } else if (!copy.produit) {
            const auto cached = m_byUuid.find(*e);
            if (cached != m_byUuid.end())
                copy.produit = cached->second;
        }
        if (copy.productKeyCandidate != *e)
            copy.productKeyCandidate = *e;
        if (!copy.productUuidResolved || *copy.productUuidResolved != *e)
            copy.productUuidResolved = *e;
    }

    std::vector<StockMovement> kept;
    std::vector<std::uint64_t> hashes;

private:
    const std::unordered_set<std::string>& m_canonical;
    const std::unordered_map<std::string, const Produit*>& m_byBusinessKey;
    const MemoryCacheService::ProductIndex& m_byUuid;
    std::unordered_set<std::string> m_seen;
    std::string m_target;
};

// _validMovementsOnly with the products' business keys already made.
std::vector<StockMovement> validMovements(const std::vector<StockMovement>& movements,
                                          const std::unordered_set<std::string>& canonical,
                                          const std::unordered_map<std::string, const Produit*>& byBusinessKey)
{
    MovementValidation validation(canonical, byBusinessKey);
    validation.reserve(movements.size());
    for (const StockMovement& movement : movements)
        validation.offer(movement);
    return dedupeStockMovementsByBusinessKey(std::move(validation.kept));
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
// share it: a copy of a million movements per read would cost more than the
// read.
const std::shared_ptr<StockData>& currentStockData()
{
    const MemoryCacheService& cache = MemoryCacheService::instance();
    Memo& last = memo();
    if (last.current(cache) && last.data)
        return last.data;
    StockFacade::ComputationTimes& times = computationTimes();
    auto started = std::chrono::steady_clock::now();
    auto data = std::make_shared<StockData>();
    data->produits = StockFacade::_canonicalProducts();
    const std::unordered_set<std::string> canonical = canonicalUuids(data->produits);
    const std::unordered_map<std::string, const Produit*> byBusinessKey = businessKeys(data->produits);
    times.products = lap(started);
    // The cached movements, then the local ones, read where they are.
    MovementValidation validation(canonical, byBusinessKey);
    validation.reserve(cache.mouvements()->size() + cache.localMouvements().size());
    for (const StockMovement& movement : *cache.mouvements())
        validation.offer(movement);
    cache.localMouvements().forEach([&validation](const StockMovement& movement) { validation.offer(movement); });
    times.validation = lap(started);
    // What computeStockFromMovements counts over the de-duplicated list (it
    // de-duplicates again, and so do the totals), from one set of compact
    // records: the movements kept are then moved into the picture.
    ++fullComputations();
    StockFacade::StockMap totals;
    std::vector<std::uint64_t> hashes;
    {
        const CompactStockMovements compact(validation.kept);
        times.records = lap(started);
        // A de-duplication that gives back its input gives it again: the
        // repeated passes stop there.
        const CompactStockMovements::Positions kept = compact.dedupe(compact.allPositions());
        CompactStockMovements::Positions again = compact.dedupe(kept);
        if (again != kept)
            again = compact.dedupe(again);
        totals = compact.totals(again).stockByProductUuid;
        data->mouvements.reserve(kept.size() + kept.size() / 4 + 256);
        hashes.reserve(kept.size());
        for (const std::uint32_t position : kept) {
            data->mouvements.push_back(std::move(validation.kept[position]));
            hashes.push_back(validation.hashes[position]);
        }
    }
    times.counting = lap(started);
    data->stocks.reserve(data->produits.size());
    for (const Produit& product : data->produits) {
        const auto found = totals.find(keyNorm(product.produitUuid()));
        data->stocks.push_back(StockItem{product.id(), product, found != totals.end() ? found->second : 0.0});
    }
    last.data = std::move(data);
    // The totals are computeStock's answer too: keeping them lets a local
    // movement patch both instead of leaving the map to a full recount.
    last.stock = std::move(totals);
    indexMemo(last, hashes);
    times.index = lap(started);
    return last.data;
}

} // namespace

std::shared_ptr<const StockData> StockFacade::getStockData()
{
    return currentStockData();
}

const StockData& StockFacade::stockDataView()
{
    return *currentStockData();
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

const StockFacade::ComputationTimes& StockFacade::_lastComputationTimes()
{
    return computationTimes();
}

std::size_t StockFacade::_fullComputationCount()
{
    return fullComputations();
}

const StockItem* StockFacade::stockLine(const std::string& uuid)
{
    const StockData& data = *currentStockData();
    const Memo& last = memo();
    const auto found = last.lineOf.find(keyNorm(uuid));
    return found != last.lineOf.end() ? &data.stocks[found->second] : nullptr;
}

StockFacade::StockMap StockFacade::getStockMapByProductUuid()
{
    StockMap map;
    for (const StockItem& line : currentStockData()->stocks) {
        const std::string k = keyNorm(line.produit.produitUuid());
        if (validateProductUuid(k))
            map[k] = line.quantite;
    }
    return map;
}

void StockFacade::releaseStalePicture()
{
    Memo& last = memo();
    // Freed on another thread: the picture holds a copy of every movement.
    std::shared_ptr<StockData> picture = last.data;
    SharedList<StockMovement> movements = last.mouvements;
    if (last.current(MemoryCacheService::instance()))
        return;
    releaseAside(std::move(picture));
    releaseAside(std::move(movements));
    // current() took the new lists and dropped the picture; its look-ups
    // point into that picture and go with it.
    last.stock = {};
    last.canonical = {};
    last.byBusinessKey = {};
    last.lineOf = {};
    last.movementsOf = {};
    last.heldSorted = {};
    last.heldAdded = {};
}

void StockFacade::applyLocalMovements(const std::vector<StockMovement>& movements)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    Memo& last = memo();
    const bool patchable = last.current(cache) && last.data;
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
    std::vector<const StockMovement*> counted;
    for (const StockMovement& movement : added) {
        const std::string uuid = keyNorm(movement.mouvementUuid);
        if (taken.insert(uuid).second && !memoHolds(last, uuid))
            counted.push_back(&movement);
    }
    if (counted.empty())
        return;
    // A reader still holds the picture: it keeps the one it has.
    if (last.data.use_count() > 1) {
        auto copy = std::make_shared<StockData>(*last.data);
        copy->mouvements.reserve(copy->mouvements.size() + copy->mouvements.size() / 4 + 256);
        last.data = std::move(copy);
        last.byBusinessKey = businessKeys(last.data->produits);
    }
    StockData& data = *last.data;
    std::vector<std::string> changed;
    for (const StockMovement* movement : counted) {
        data.mouvements.push_back(*movement);
        indexMovement(last, data.mouvements.size() - 1, uuidHash(keyNorm(movement->mouvementUuid)), true);
        const std::string product = keyNorm(movement->productUuidResolved);
        if (std::find(changed.begin(), changed.end(), product) == changed.end())
            changed.push_back(product);
    }
    for (const std::string& product : changed) {
        std::vector<StockMovement> productMovements;
        if (const auto held = last.movementsOf.find(product); held != last.movementsOf.end()) {
            productMovements.reserve(held->second.size());
            for (const std::size_t index : held->second)
                productMovements.push_back(data.mouvements[index]);
        }
        const StockResult result = computeStockResultFromMovements(dedupeStockMovementsByBusinessKey(productMovements));
        const auto total = result.stockByProductUuid.find(product);
        const double quantity = total != result.stockByProductUuid.end() ? total->second : 0.0;
        if (const auto line = last.lineOf.find(product); line != last.lineOf.end())
            data.stocks[line->second].quantite = quantity;
        last.stock[product] = quantity;
    }
}
