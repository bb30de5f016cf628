#include "core/cache/stock_facade.h"

#include "core/cache/canonical_product_index.h"
#include "core/cache/memory_cache_service.h"
#include "core/cache/movement_validation.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/release_aside.h"

#include <QFuture>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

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

// The cached products and stock lines' products, one per uuid then one per
// business key. Chosen through pointers, so only the products kept are copied.
std::vector<Produit> canonicalProducts()
{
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
    for (const Produit* product : onePerKey(byUuid, CanonicalProductIndex::businessKey))
        kept.push_back(*product);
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
    // The canonical products of `produits` and `stocks` (data->produits is a
    // copy) and their look-ups, kept while those two lists are published: a
    // new movement list alone finds them made. A local movement then costs
    // what its products hold, never a pass over every movement or product.
    // Products are named by their position in data->produits (and
    // data->stocks).
    std::vector<Produit> canonical;
    CanonicalProductIndex products;
    bool productsCurrent = false;
    // The movement list of the last picture no reader kept: the next picture
    // is written over it instead of taking a hundred megabytes of fresh
    // pages at a year of movements.
    std::vector<StockMovement> spareMovements;
    std::vector<std::vector<std::size_t>> movementsOf; // product -> its movements
    std::vector<std::uint64_t> heldSorted;             // uuid hashes of the movements counted in full
    // Room for making heldSorted: every kept movement's (uuid hash, place) in
    // hash order, and whether the de-duplication keeps each place.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keptByHash;
    std::vector<std::uint8_t> keptHeld;
    std::unordered_set<std::uint64_t> heldAdded;       // and of those patched in since
    // The compact key of each canonical product (0 until one of its
    // movements needs it), worked out once a count instead of once a
    // movement; and the validation's room, reused from one count to the next.
    std::vector<std::uint32_t> productKeys;
    MovementValidation::Room validationRoom;

    bool current(const MemoryCacheService& cache)
    {
        if (produits == cache.produits() && stocks == cache.stocks() && mouvements == cache.mouvements() &&
            local == cache.localMouvements())
            return true;
        if (produits != cache.produits() || stocks != cache.stocks())
            forgetProducts();
        // What the cache no longer publishes may be a year of movements: freed
        // on another thread, not in the read that follows the write.
        releaseAside(std::exchange(produits, cache.produits()));
        releaseAside(std::exchange(stocks, cache.stocks()));
        releaseAside(std::exchange(mouvements, cache.mouvements()));
        local = cache.localMouvements();
        if (data && data.use_count() == 1)
            spareMovements = std::move(data->mouvements);
        releaseAside(std::exchange(data, nullptr));
        return false;
    }

    void forgetProducts()
    {
        canonical = {};
        products = {};
        productsCurrent = false;
    }
};

Memo& memo()
{
    static Memo instance;
    return instance;
}

// Whether the picture holds a movement of this normalised uuid. A hash found
// is confirmed against the movements themselves (a sale recorded again; never
// a new one).
bool memoHolds(const Memo& memo, const std::string& normalisedUuid)
{
    const std::uint64_t hash = MovementValidation::uuidHash(normalisedUuid);
    if (!memo.heldAdded.contains(hash) && !std::binary_search(memo.heldSorted.begin(), memo.heldSorted.end(), hash))
        return false;
    const std::vector<StockMovement>& movements = memo.data->mouvements;
    return std::any_of(movements.begin(), movements.end(), [&](const StockMovement& movement) {
        return keyNorm(movement.mouvementUuid) == normalisedUuid;
    });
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

// The movements kept by `validation`, de-duplicated, under their canonical
// products: what the stock is counted from.
std::vector<StockMovement> dedupedCanonicalCopies(const MovementValidation& validation)
{
    std::vector<StockMovement> copies;
    copies.reserve(validation.kept().size());
    for (const MovementValidation::Kept& kept : validation.kept())
        copies.push_back(validation.canonicalCopy(kept));
    return dedupeStockMovementsByBusinessKey(std::move(copies));
}

// Every movement kept by `validation`, as the picture lists it, written over
// the movements of `copies` (sized here, with room for the movements this
// device will add, so patching one in never moves the whole list), a chunk at
// a time on the thread pool.
void copyInParallel(const MovementValidation& validation, std::vector<StockMovement>& copies)
{
    const std::size_t count = validation.kept().size();
    copies.reserve(count + count / 4 + 256);
    copies.resize(count);
    forEachChunk(count, 4096, [&validation, &copies](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i)
            validation.copyCanonical(validation.kept()[i], copies[i]);
    });
}

} // namespace

StockFacade::StockMap StockFacade::computeStockFromMovements(const std::vector<StockMovement>& movements)
{
    ++fullComputations();
    const std::vector<Produit> products = canonicalProducts();
    const CanonicalProductIndex index(products);
    MovementValidation validation(index, products, movements.size());
    for (const StockMovement& movement : movements)
        validation.offer(movement);
    return computeStockResultFromMovements(dedupedCanonicalCopies(validation)).stockByProductUuid;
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
    if (!last.productsCurrent) {
        last.canonical = canonicalProducts();
        last.products = CanonicalProductIndex(last.canonical);
        last.productsCurrent = true;
    }
    data->produits = last.canonical;
    const CanonicalProductIndex& index = last.products;
    times.products = lap(started);
    // The cached movements, then the local ones, judged where they are.
    MovementValidation validation(index, data->produits,
                                  cache.mouvements()->size() + cache.localMouvements().size(), last.validationRoom);
    validation.offerAll(*cache.mouvements());
    cache.localMouvements().forEach([&validation](const StockMovement& movement) { validation.offer(movement); });
    times.validation = lap(started);
    const std::vector<MovementValidation::Kept>& keptMovements = validation.kept();
    // What computeStockFromMovements counts over the de-duplicated list (it
    // de-duplicates again, and so do the totals), from one set of compact
    // records read from the movements where they are.
    ++fullComputations();
    // Made for this count and let go of after it: at a year of movements
    // they are some six hundred megabytes, which kept for the next count
    // would more than double what the picture holds.
    auto records = std::make_unique<CompactStockMovements>(keptMovements.size());
    CompactStockMovements& compact = *records;
    // The picture lists the kept movements under their canonical products,
    // copied on the thread pool (each copy counts a share of each of its
    // texts, spread over the whole heap), before the records are made: their
    // interning, all waiting for memory, goes slower with the pool at work
    // beside it.
    std::vector<StockMovement> copies = std::move(last.spareMovements);
    copyInParallel(validation, copies);
    // The uuid hashes of the kept movements, all of them, sorted on another
    // thread meanwhile: those the de-duplication keeps are picked out after.
    std::vector<std::pair<std::uint64_t, std::uint32_t>>& byHash = last.keptByHash;
    byHash.resize(keptMovements.size());
    QFuture<void> sorting = QtConcurrent::run([&byHash, &keptMovements] {
        for (std::uint32_t i = 0; i < byHash.size(); ++i)
            byHash[i] = {keptMovements[i].uuidHash, i};
        std::sort(byHash.begin(), byHash.end());
    });
    const auto sorted = qScopeGuard([&sorting] { sorting.waitForFinished(); });
    StockFacade::StockMap totals;
    last.productKeys.assign(data->produits.size(), 0);
    compact.appendAll(
        keptMovements.size(),
        [&validation, &keptMovements](std::size_t i) { return validation.fieldsOf(keptMovements[i]); },
        [&last, &index, &keptMovements, &compact](std::size_t i) {
            std::uint32_t& product = last.productKeys[keptMovements[i].product];
            if (product == 0)
                product = compact.productKey(index.uuid(keptMovements[i].product));
            return product;
        });
    times.records = lap(started);
    // A de-duplication that gives back its input gives it again: the
    // repeated passes stop there.
    const CompactStockMovements::Positions all = compact.allPositions();
    const CompactStockMovements::Positions kept = compact.dedupe(all);
    if (kept == all) {
        totals = compact.totals(kept).stockByProductUuid;
    } else {
        CompactStockMovements::Positions again = compact.dedupe(kept);
        if (again != kept)
            again = compact.dedupe(again);
        totals = compact.totals(again).stockByProductUuid;
    }
    releaseAside(std::move(records));
    times.counting = lap(started);
    // Each product's list is emptied, not freed: its room serves again.
    last.movementsOf.resize(data->produits.size());
    for (std::vector<std::size_t>& movements : last.movementsOf)
        movements.clear();
    for (std::size_t i = 0; i < kept.size(); ++i)
        last.movementsOf[keptMovements[kept[i]].product].push_back(i);
    std::vector<std::uint8_t>& held = last.keptHeld;
    held.assign(keptMovements.size(), 0);
    for (const std::uint32_t position : kept)
        held[position] = 1;
    last.heldSorted.clear();
    last.heldSorted.reserve(kept.size());
    last.heldAdded.clear();
    sorting.waitForFinished();
    for (const auto& [hash, position] : byHash) {
        if (held[position] != 0)
            last.heldSorted.push_back(hash);
    }
    if (kept == all) {
        data->mouvements = std::move(copies);
    } else {
        data->mouvements.reserve(kept.size() + kept.size() / 4 + 256);
        for (const std::uint32_t position : kept)
            data->mouvements.push_back(std::move(copies[position]));
    }
    data->stocks.reserve(data->produits.size());
    for (std::size_t position = 0; position < data->produits.size(); ++position) {
        const Produit& product = data->produits[position];
        const auto found = totals.find(index.uuid(static_cast<std::uint32_t>(position)));
        data->stocks.push_back(StockItem{product.id(), product, found != totals.end() ? found->second : 0.0});
    }
    last.data = std::move(data);
    // The totals are computeStock's answer too: keeping them lets a local
    // movement patch both instead of leaving the map to a full recount.
    last.stock = std::move(totals);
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
    const std::optional<std::uint32_t> position = memo().products.byUuid(keyNorm(uuid));
    return position ? &data.stocks[*position] : nullptr;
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
    if (last.current(MemoryCacheService::instance()))
        return;
    // current() took the new lists and let go of the picture; its look-ups
    // name places in that picture and go with it (the products' stay while
    // their lists do), as does the room kept for the next one.
    last.stock = {};
    releaseAside(std::exchange(last.spareMovements, {}));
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
    MovementValidation validation(last.products, last.data->produits, movements.size());
    for (const StockMovement& movement : movements)
        validation.offer(movement);
    const std::vector<StockMovement> added = dedupedCanonicalCopies(validation);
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
    }
    StockData& data = *last.data;
    std::vector<std::uint32_t> changed;
    for (const StockMovement* movement : counted) {
        // Canonical copies: their resolved key names a product of the picture.
        const std::uint32_t product = *last.products.byUuid(*movement->productUuidResolved);
        last.movementsOf[product].push_back(data.mouvements.size());
        last.heldAdded.insert(MovementValidation::uuidHash(keyNorm(movement->mouvementUuid)));
        data.mouvements.push_back(*movement);
        if (std::find(changed.begin(), changed.end(), product) == changed.end())
            changed.push_back(product);
    }
    for (const std::uint32_t product : changed) {
        std::vector<StockMovement> productMovements;
        productMovements.reserve(last.movementsOf[product].size());
        for (const std::size_t index : last.movementsOf[product])
            productMovements.push_back(data.mouvements[index]);
        const std::string& uuid = last.products.uuid(product);
        const StockResult result = computeStockResultFromMovements(dedupeStockMovementsByBusinessKey(productMovements));
        const auto total = result.stockByProductUuid.find(uuid);
        const double quantity = total != result.stockByProductUuid.end() ? total->second : 0.0;
        data.stocks[product].quantite = quantity;
        last.stock[uuid] = quantity;
    }
}
