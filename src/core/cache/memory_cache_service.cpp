/*
 * Keeps products, stock lines, movements, clients and caisses in memory as shared lists that are
 * replaced, never edited, once published. A write builds a new list, swaps the member and then
 * signals through its notifier, so a reader still holding the old list sees no change. Product
 * writes also renew the look-ups by uuid and server id, from which movements get their product.
 * Merged movements are collapsed before they are stored, and publishing them takes out of the
 * local list what the main list now holds. Work that awaits keeps the earlier list, to tell what
 * changed meanwhile.
 */
#include "core/cache/memory_cache_service.h"

#include "core/db/database_file_events.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/db/product_resolution_divergence.h"
#include "core/db/stock_movement_facts.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/session_hooks.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/future_result.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/release_aside.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace {

// Takes the fields by value so that their values can be moved into the record. The timestamp is
// set last and replaces a field of that name.
void logCacheEvent(const char* event, Json fields)
{
    Json record = Json::object();
    record["event"] = event;
    for (auto& item : fields.items())
        record[item.key()] = std::move(item.value());
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

// "code:<code>|nom:<name>" when the product has a code, else "uuid:<uuid>".
std::string productBusinessKey(const Produit& product)
{
    const std::string code = keyNorm(std::string_view(product.code()));
    // The code comes before the uuid: two products with different uuids but the same code and name
    // count as one. The name is part of the key so that a code used under two names keeps both
    // products.
    if (!code.empty())
        return "code:" + code + "|nom:" + keyNorm(std::string_view(product.nom()));
    return "uuid:" + keyLower(product.produitUuid());
}

std::string movementKeyOf(const StockMovement& movement)
{
    // An absent uuid gives the same empty text as a blank one, which mergedInto takes as a
    // movement that cannot be matched.
    return movement.mouvementUuid ? keyTrim(*movement.mouvementUuid) : std::string();
}

// The given copy G of a cached movement E: G's figures, E's values where G has none.
StockMovement mergedMovement(const StockMovement& given, const StockMovement& held, const std::string& key,
                             const MemoryCacheService::ProductIndex& products)
{
    // A resolved uuid that does not validate counts as absent, so a malformed one in the given
    // copy cannot displace a valid one already held.
    const auto validResolved = [](const StockMovement& movement) -> std::optional<std::string> {
        if (!movement.productUuidResolved)
            return std::nullopt;
        std::string resolved = keyTrim(*movement.productUuidResolved);
        return validateProductUuid(resolved) ? std::optional<std::string>(std::move(resolved)) : std::nullopt;
    };
    std::optional<std::string> resolved = validResolved(given);
    if (!resolved)
        resolved = validResolved(held);

    StockMovement merged;
    merged.produit = given.produit ? given.produit : held.produit;
    // The index is asked only when neither copy carries a product; otherwise the attached copy
    // stays, even if the index has another.
    if (!merged.produit && resolved) {
        if (const auto found = products.find(keyLower(*resolved)); found != products.end())
            merged.produit = found->second;
    }
    // An id of 0 means none here: given 0 over held 42 keeps 42.
    merged.id = given.id != 0 ? given.id : held.id;
    merged.dateMouvement = given.dateMouvement ? given.dateMouvement : held.dateMouvement;
    // With no valid uuid on either side, the held texts stay as they are and those of the given
    // copy are dropped.
    merged.productKeyCandidate = resolved ? InternedText(*resolved) : held.productKeyCandidate;
    merged.productUuidResolved = resolved ? std::optional<InternedText>(*resolved) : held.productUuidResolved;
    merged.type = !given.type.empty() ? given.type : held.type;
    // The three figures are taken even when zero: a given stockApres of 0 over a held 12 gives 0.
    merged.quantite = given.quantite;
    merged.stockAvant = given.stockAvant;
    merged.stockApres = given.stockApres;
    merged.reference = given.reference ? given.reference : held.reference;
    merged.motif = given.motif ? given.motif : held.motif;
    merged.produitId = given.produitId ? given.produitId : held.produitId;
    merged.mouvementUuid = key;
    return merged;
}

// The movement with its cached product attached when it has none.
StockMovement withCachedProduct(StockMovement movement, const MemoryCacheService::ProductIndex& products)
{
    // A product already attached is left alone, even when the cache has another copy of it.
    if (!movement.produit) {
        const std::string resolved = keyNorm(movement.productUuidResolved);
        if (const auto found = products.find(resolved); !resolved.empty() && found != products.end())
            movement.produit = found->second;
    }
    return movement;
}

// The cached movements with `movements` merged in by trimmed uuid (the
// cached places first, then new uuids in their order, then movements without
// one), not yet collapsed.
std::vector<StockMovement> mergedInto(const std::vector<StockMovement>& cached, std::vector<StockMovement> movements,
                                      const MemoryCacheService::ProductIndex& products)
{
    // The index holds places, not copies, and the new movements are gathered
    // in the list given: the warm-up merges a year of movements.
    std::vector<StockMovement> result(cached);
    // One number covers two lists: below result.size() it is a place in result, from there on a
    // place in the front of movements. With 3 cached movements, the first new uuid gets 3 and
    // lives in movements[0]. This holds only while result does not grow, so nothing is appended to
    // it before the loop ends.
    std::unordered_map<std::string, std::size_t> placeOf;
    placeOf.reserve(cached.size() + movements.size());
    for (std::size_t i = 0; i < cached.size(); ++i) {
        if (std::string key = movementKeyOf(cached[i]); !key.empty()) {
            // A key cached twice: its first place takes the last copy, which
            // given copies then merge into; the later place stays as it was.
            const auto [found, inserted] = placeOf.try_emplace(std::move(key), i);
            if (!inserted)
                result[found->second] = cached[i];
        }
    }
    // Movements without a uuid wait here, because putting them among the new ones would place them
    // before uuids that come later in the input.
    std::vector<StockMovement> tail;
    std::size_t added = 0;
    for (StockMovement& given : movements) {
        // Guarded one by one: a movement that fails is logged and left out, and the rest of the
        // list is still merged.
        try {
            StockMovement movement = withCachedProduct(std::move(given), products);
            std::string key = movementKeyOf(movement);
            if (key.empty()) {
                tail.push_back(std::move(movement));
                continue;
            }
            const auto [found, inserted] = placeOf.try_emplace(std::move(key), result.size() + added);
            if (inserted) {
                // The write position never passes the movement being read, since at most one is
                // added per turn; it can only overwrite an element already taken out.
                movements[added++] = std::move(movement);
                continue;
            }
            // Also reached when a uuid comes twice in the given list: the second copy then merges
            // into the first, wherever that one is held.
            StockMovement& held =
                found->second < result.size() ? result[found->second] : movements[found->second - result.size()];
            held = mergedMovement(movement, held, found->first, products);
        } catch (const std::exception& error) {
            logSwallowedFailure("MEMORY_MOVEMENT_MERGE_SKIPPED", error.what());
        }
    }
    // Past the added ones are only leftovers, moved out or already merged elsewhere.
    movements.erase(movements.begin() + static_cast<std::ptrdiff_t>(added), movements.end());
    // On an empty cache the given list becomes the result itself, which spares moving each element
    // into a new buffer.
    if (result.empty())
        result = std::move(movements);
    else
        result.insert(result.end(), std::make_move_iterator(movements.begin()), std::make_move_iterator(movements.end()));
    // Nothing identifies these, so the same list merged twice puts them here twice; only the later
    // collapse can reduce them.
    std::move(tail.begin(), tail.end(), std::back_inserter(result));
    return result;
}

// The first of a movement row's uuid keys that is not null, as a lower-case trimmed text.
std::optional<std::string> movementUuidOfPayload(const Json& payload)
{
    // The first key that is not null decides, even when its text is blank: a blank
    // "mouvement_uuid" gives none, without a look at "uuid".
    const Json* value = firstNonNull(payload, {"mouvement_uuid", "mouvementUuid", "movement_uuid", "movementUuid",
                                               "uuid", "entity_uuid", "entityUuid"});
    if (value == nullptr)
        return std::nullopt;
    std::string uuid = keyNorm(valueText(*value));
    return uuid.empty() ? std::nullopt : std::optional<std::string>(std::move(uuid));
}

} // namespace

std::string productSourceLogText(ProductSource source)
{
    switch (source) {
    case ProductSource::server:
        return "ProductSource.server";
    case ProductSource::warmCache:
        return "ProductSource.warmCache";
    case ProductSource::realtime:
        return "ProductSource.realtime";
    }
    // A value matched by no case reads as server.
    return "ProductSource.server";
}

MemoryCacheService::MemoryCacheService()
    : m_produits(makeSharedList<Produit>({}))
    , m_stocks(makeSharedList<StockItem>({}))
    , m_mouvements(makeSharedList<StockMovement>({}))
    , m_clients(makeSharedList<Client>({}))
    , m_caisses(makeSharedList<Caisse>({}))
{
    // The hooks capture nothing and reach the service through instance() when they run. The signal
    // connection further down captures this instead, and ends with this object because it is also
    // the connection's context.
    SessionHooks::set(SessionHooks::Hook::ClearMemoryCache, []() -> QCoro::Task<> {
        MemoryCacheService::instance().clearAll();
        co_return;
    });
    // Pulled products take the longer way, through replaceProductsFromServer, because the stock
    // lines carry copies of them and have to be rebuilt. Clients and caisses have no such
    // dependants.
    SyncEngine::instance().setPulledListCache(
        {[](const std::vector<Produit>& products) { MemoryCacheService::instance().replaceProductsFromServer(products); },
         [](const std::vector<Client>& clients) { MemoryCacheService::instance().setClients(clients); },
         [](const std::vector<Caisse>& caisses) { MemoryCacheService::instance().setCaisses(caisses); }});
    // A push may have replaced local movements by their server copies.
    SyncEngine::instance().setMovementCacheCleaner(
        []() -> QCoro::Task<> { co_await MemoryCacheService::instance().cleanMouvementsAgainstDb(); });
    // Another account's file: nothing cached for the previous one may reach it.
    connect(&DatabaseFileEvents::instance(), &DatabaseFileEvents::fileSwitched, this,
            [this] { runBestEffort("MEMORY_CACHE_CLEAR_FAILED", [this] { clearAll(); }); });
}

MemoryCacheService::~MemoryCacheService() = default;

MemoryCacheService& MemoryCacheService::instance()
{
    return processInstance<MemoryCacheService>();
}

void MemoryCacheService::publishProduits()
{
    produitsNotifier.publish(m_produits);
}

void MemoryCacheService::publishStocks()
{
    stocksNotifier.publish(m_stocks);
}

// Keeps the local list free of what the main list holds: local {a, b} with main {b, c} leaves
// local {a}. This is done before the signal, so a screen that reads both lists on changed() does
// not show b twice.
void MemoryCacheService::publishMouvements()
{
    if (!m_localMouvements.empty()) {
        std::unordered_set<std::string> local;
        m_localMouvements.forEach([&local](const StockMovement& movement) { local.insert(keyNorm(movement.mouvementUuid)); });
        // Only uuids that are also local are gathered, so this set stays as small as the local
        // list even when the main list holds a year.
        std::unordered_set<std::string> held;
        for (const StockMovement& movement : *m_mouvements) {
            if (std::string uuid = keyNorm(movement.mouvementUuid); local.contains(uuid))
                held.insert(std::move(uuid));
        }
        // Without an overlap the local list is left untouched: a rebuilt one would have a new
        // identity, and readers that compare lists would take it for a write.
        if (!held.empty()) {
            std::vector<StockMovement> kept;
            m_localMouvements.forEach([&](const StockMovement& movement) {
                if (!held.contains(keyNorm(movement.mouvementUuid)))
                    kept.push_back(movement);
            });
            m_localMouvements = LocalMovementList(std::move(kept));
        }
    }
    mouvementsNotifier.publish(m_mouvements);
}

// Removes the judged movements that the database does not know. `judged` is the list as it was
// before the read, so what was added during the read stays: judged {a, b}, known {a} and a current
// list {a, b, c} leave {a, c}. It sends no signal; that is left to the caller.
void MemoryCacheService::dropLocalMouvementsMissingFrom(const LocalMovementList& judged,
                                                        const std::unordered_set<std::string>& knownUuids)
{
    std::unordered_set<std::string> gone;
    judged.forEach([&](const StockMovement& movement) {
        if (std::string uuid = keyNorm(movement.mouvementUuid); !knownUuids.contains(uuid))
            gone.insert(std::move(uuid));
    });
    // Leaving here keeps the list's identity, so nothing looks written when nothing was removed.
    if (gone.empty())
        return;
    std::vector<StockMovement> kept;
    m_localMouvements.forEach([&](const StockMovement& movement) {
        if (!gone.contains(keyNorm(movement.mouvementUuid)))
            kept.push_back(movement);
    });
    m_localMouvements = LocalMovementList(std::move(kept));
}

// Adds without a signal and without looking for duplicates; the next publishMouvements removes
// those the main list holds. Even an empty addition gives the list a new identity.
void MemoryCacheService::addLocalMouvements(const std::vector<StockMovement>& movements)
{
    m_localMouvements = m_localMouvements.with(movements);
}

// Works from its arguments alone and touches no member, which is what lets setProduitsAside run it
// on another thread. Products are first united by uuid, then reduced to one per business key, and
// the look-ups are filled from the list that results.
MemoryCacheService::ProductTables MemoryCacheService::productTablesOf(const std::vector<Produit>& cached,
                                                                      const std::vector<Produit>& products,
                                                                      ProductSource source)
{
    // Pointers into the two input lists, which must therefore outlive the work; a product is
    // copied only once it is known to be kept.
    std::vector<const Produit*> merged;
    std::unordered_set<std::string> seen;
    // A server list stands alone: cached products missing from it disappear. With the other
    // sources the cached ones come first and win over an incoming product of the same uuid.
    if (source != ProductSource::server) {
        // Cached products stay as they are; these sources only add.
        for (const Produit& product : cached) {
            std::string key = keyLower(product.produitUuid());
            if (!key.empty() && seen.insert(std::move(key)).second)
                merged.push_back(&product);
        }
    }
    for (const Produit& product : products) {
        std::string key = keyNorm(std::string_view(product.produitUuid()));
        // The key is validated before it is moved into the set. An incoming product whose uuid
        // does not validate is left out of the list and of both look-ups.
        if (validateProductUuid(key) && seen.insert(std::move(key)).second)
            merged.push_back(&product);
    }

    std::unordered_map<std::string, std::size_t> byBusinessKey;
    std::vector<const Produit*> kept;
    for (const Produit* product : merged) {
        const auto [found, inserted] = byBusinessKey.try_emplace(productBusinessKey(*product), kept.size());
        if (inserted) {
            kept.push_back(product);
            continue;
        }
        // A reference into kept, so that a better product takes over the same place in the list.
        // If the holder has id 0 and a product with the same code and name has id 42, the latter
        // replaces it; a third with id 43 changes nothing.
        const Produit*& holder = kept[found->second];
        if (product->id() > 0 && holder->id() <= 0)
            holder = product;
    }
    ProductTables tables;
    tables.list.reserve(kept.size());
    for (const Produit* product : kept)
        tables.list.push_back(*product);
    for (const Produit& product : tables.list) {
        if (!product.produitUuid().empty())
            tables.byUuid.insert_or_assign(keyLower(product.produitUuid()), product);
        // If two kept products share a server id, the later one in the list answers for it.
        if (product.id() > 0)
            tables.byServerId.insert_or_assign(product.id(), product);
    }
    return tables;
}

// Called before the merge, so the count is what was handed in and not what was kept. A failing log
// must not stop the write.
void MemoryCacheService::logProductsWrite(std::size_t incoming, ProductSource source)
{
    runBestEffort("CACHE_LOG_FAILED", [&] {
        logCacheEvent("CACHE_WRITE_DETECTED",
                      Json{{"method", "setProduits"}, {"source", productSourceLogText(source)}, {"incoming_count", incoming}});
    });
}

void MemoryCacheService::setProduits(const std::vector<Produit>& products, ProductSource source)
{
    logProductsWrite(products.size(), source);
    installProductTables(productTablesOf(*m_produits, products, source));
}

QCoro::Task<> MemoryCacheService::setProduitsAside(std::vector<Produit> products, ProductSource source)
{
    logProductsWrite(products.size(), source);
    // Holding the old list keeps it alive for the worker and makes the pointer comparison below
    // sound: each write installs a new list, and the address of this one cannot be reused while it
    // is held.
    const SharedList<Produit> cached = m_produits;
    QFuture<ProductTables> making =
        QtConcurrent::run([cached, products, source] { return productTablesOf(*cached, products, source); });
    ProductTables tables = co_await takeFutureResult(std::move(making));
    // The list changed meanwhile (a product saved, the cache emptied): the
    // tables are made again here from the list now held, as setProduits would.
    if (m_produits != cached)
        tables = productTablesOf(*m_produits, products, source);
    // No co_await stands between the comparison and this call, so no other task can resume in
    // between on this thread and have its write overwritten.
    installProductTables(std::move(tables));
}

void MemoryCacheService::installProductTables(ProductTables tables)
{
    // The tables replaced are let go of on another thread: a large catalogue's
    // copies take a while to free.
    releaseAside(std::exchange(m_produitsByUuid, std::move(tables.byUuid)));
    // Both look-ups are replaced before the list is published: whoever reacts to changed() and
    // looks a product up finds tables that match the list.
    releaseAside(std::exchange(m_produitsByServerId, std::move(tables.byServerId)));
    m_produits = makeSharedList(std::move(tables.list));
    publishProduits();

    // Cached movements without a product get theirs; a failure ends the pass.
    try {
        // The published movements cannot be edited, so a copy is needed, but only from the first
        // movement that gains a product. When none does, nothing is copied and no second signal is
        // sent.
        std::optional<std::vector<StockMovement>> linked;
        for (std::size_t i = 0; i < m_mouvements->size(); ++i) {
            const StockMovement& movement = (*m_mouvements)[i];
            if (movement.produit)
                continue;
            // An empty text must not match, so a movement without a resolved uuid stays without a
            // product until a later write gives it one.
            const std::string resolved = keyNorm(movement.productUuidResolved);
            const auto found = m_produitsByUuid.find(resolved);
            if (resolved.empty() || found == m_produitsByUuid.end())
                continue;
            if (!linked)
                linked.emplace(*m_mouvements);
            (*linked)[i].produit = found->second;
        }
        if (linked) {
            m_mouvements = makeSharedList(std::move(*linked));
            publishMouvements();
        }
    } catch (const std::exception& error) {
        logSwallowedFailure("MEMORY_MOVEMENT_LINK_FAILED", error.what());
    }
}

// Installs the products first, because the new stock lines are built from the list that results.
// If the rebuild fails, the products are already in place and the old lines remain.
void MemoryCacheService::replaceProductsFromServer(const std::vector<Produit>& products)
{
    setProduits(products, ProductSource::server);
    runBestEffort("MEMORY_STOCK_LINES_REBUILD_FAILED", [this] {
        // Old quantities are added up by uuid: two lines of 3 and 4 for one product become a
        // single 7.
        std::unordered_map<std::string, double> quantities;
        for (const StockItem& line : *m_stocks) {
            if (!line.produit.produitUuid().empty())
                quantities[keyLower(line.produit.produitUuid())] += line.quantite;
        }
        std::vector<StockItem> lines;
        lines.reserve(m_produits->size());
        for (const Produit& product : *m_produits) {
            const auto found = quantities.find(keyLower(product.produitUuid()));
            // One line per product of the new list: a product without an earlier line starts at 0,
            // and the lines of products no longer listed are gone.
            lines.push_back(StockItem{product.id(), product, found != quantities.end() ? found->second : 0.0});
        }
        setStockLines(std::move(lines));
    });
    runBestEffort("CACHE_LOG_FAILED", [this] { logCacheEvent("MEMORY_CACHE_STATE", Json{{"stats", getCacheStats()}}); });
}

// Replaces the product in its place, or appends it when its uuid is new. Without a uuid nothing is
// stored, yet the signal is still sent.
void MemoryCacheService::updateProduit(const Produit& product)
{
    const std::string key = keyLower(product.produitUuid());
    if (!key.empty()) {
        std::vector<Produit> list(*m_produits);
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const Produit& cached) { return keyLower(cached.produitUuid()) == key; });
        if (found != list.end())
            *found = product;
        else
            list.push_back(product);
        m_produits = makeSharedList(std::move(list));
        // The list takes a product with any non-empty uuid, the look-ups only one whose uuid
        // validates.
        if (validateProductUuid(key)) {
            m_produitsByUuid.insert_or_assign(key, product);
            if (product.id() > 0)
                m_produitsByServerId.insert_or_assign(product.id(), product);
        }
    }
    publishProduits();
}

void MemoryCacheService::setStockLines(std::vector<StockItem> lines)
{
    // Dropped before the signal, so that a reader who calls stocksByUuid() from changed() gets a
    // map built from the new lines.
    m_stocksByUuid.reset();
    m_stocks = makeSharedList(std::move(lines));
    publishStocks();
}

// Builds the map at the first call after a write and keeps it. The reference returned is good only
// until the next setStockLines or clearAll, which destroy the map, so it must not be held across a
// co_await.
const std::unordered_map<std::string, StockItem>& MemoryCacheService::stocksByUuid() const
{
    if (!m_stocksByUuid) {
        m_stocksByUuid.emplace();
        for (const StockItem& line : *m_stocks) {
            // With two lines for one uuid the last one stays and nothing is summed; setStocks
            // already makes its lines unique.
            if (!line.produit.produitUuid().empty())
                m_stocksByUuid->insert_or_assign(keyLower(line.produit.produitUuid()), line);
        }
    }
    return *m_stocksByUuid;
}

void MemoryCacheService::setStocks(const std::vector<StockItem>& lines)
{
    setStocks(std::vector<StockItem>(lines));
}

// Gives one line per valid uuid: quantities 2 and 5 for the same product become 7, with the
// product copy of the first line. Lines whose uuid does not validate are left out.
void MemoryCacheService::setStocks(std::vector<StockItem>&& lines)
{
    // Places rather than pointers, and the uuid texts are owned by the map, since the products
    // they come from are moved away.
    std::unordered_map<std::string, std::size_t> places;
    places.reserve(lines.size());
    std::vector<StockItem> merged;
    merged.reserve(lines.size());
    for (StockItem& line : lines) {
        std::string key = keyNorm(std::string_view(line.produit.produitUuid()));
        if (!validateProductUuid(key))
            continue;
        const auto [found, inserted] = places.try_emplace(std::move(key), merged.size());
        if (inserted) {
            // Read before the product is moved out. The line takes its id from the product, not
            // from the incoming line.
            const std::int64_t id = line.produit.id();
            merged.push_back(StockItem{id, std::move(line.produit), line.quantite});
        } else {
            merged[found->second].quantite += line.quantite;
        }
    }
    setStockLines(std::move(merged));
}

void MemoryCacheService::setMouvements(const std::vector<StockMovement>& movements)
{
    runBestEffort("CACHE_LOG_FAILED", [&] {
        logCacheEvent("CACHE_WRITE_DETECTED", Json{{"method", "setMouvements"}, {"count", movements.size()}});
    });
    // An empty list does not empty a filled cache, it only signals. Emptying takes
    // replaceMouvements or clearAll.
    if (movements.empty() && !m_mouvements->empty()) {
        publishMouvements();
        return;
    }
    // Despite the name, a filled cache is merged into and not replaced, so movements missing from
    // the given list stay.
    if (!m_mouvements->empty()) {
        mergeMouvements(movements);
        return;
    }
    // The first fill is stored as given: not collapsed, and without products attached.
    m_mouvements = makeSharedList(movements);
    publishMouvements();
}

void MemoryCacheService::mergeMouvements(std::vector<StockMovement> movements)
{
    runBestEffort("CACHE_LOG_FAILED", [&] {
        logCacheEvent("CACHE_WRITE_DETECTED", Json{{"method", "mergeMouvements"}, {"count", movements.size()}});
    });
    if (movements.empty()) {
        publishMouvements();
        return;
    }

    // The collapse covers the merged whole and not just the additions, since a new movement can be
    // the echo of one that was already cached.
    storeCollapsed(mergedInto(*m_mouvements, std::move(movements), m_produitsByUuid));
    publishMouvements();
}

// For a caller that keeps its list: the collapse makes a new one. The overload below takes the
// list over and reorders it in place.
void MemoryCacheService::replaceMouvements(const std::vector<StockMovement>& movements)
{
    m_mouvements = makeSharedList(collapseSequentialServerEchoes(movements));
    publishMouvements();
    runBestEffort("CACHE_LOG_FAILED",
                  [this] { logCacheEvent("MEMORY_MOVEMENTS_REPLACED", Json{{"total", m_mouvements->size()}}); });
}

void MemoryCacheService::replaceMouvements(std::vector<StockMovement>&& movements)
{
    storeCollapsed(std::move(movements));
    publishMouvements();
    runBestEffort("CACHE_LOG_FAILED",
                  [this] { logCacheEvent("MEMORY_MOVEMENTS_REPLACED", Json{{"total", m_mouvements->size()}}); });
}

// Stores without a signal; the callers publish afterwards.
void MemoryCacheService::storeCollapsed(std::vector<StockMovement>&& movements)
{
    CompactStockMovements::Positions order;
    {
        // The block ends this object's life before the swaps below disturb the list it was built
        // from.
        const CompactStockMovements compact(movements);
        order = compact.collapse(compact.allPositions());
    }
    // The movements are gathered in the collapse's order within their own
    // list, by swaps that follow each one to where it was moved: a year of
    // them is never copied. placeOf: where the movement first at p is now;
    // firstAt: which movement is now at a place.
    std::vector<std::uint32_t> placeOf(movements.size());
    // The two tables are each other's inverse and must change together: after each turn,
    // firstAt[placeOf[p]] is p again.
    std::vector<std::uint32_t> firstAt(movements.size());
    std::iota(placeOf.begin(), placeOf.end(), 0u);
    std::iota(firstAt.begin(), firstAt.end(), 0u);
    // Example: [A, B, C] with order [2, 0]. At i = 0, C is at 2 and swaps with A: [C, B, A], and
    // placeOf[0] becomes 2. At i = 1, A is therefore found at 2 and swaps with B: [C, A, B].
    // Places before i are settled and not touched again, which needs each position to occur once
    // in order.
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        const std::uint32_t from = placeOf[order[i]];
        if (from == i)
            continue;
        std::swap(movements[i], movements[from]);
        // The movement pushed out of place i may still be wanted later, so its new place is noted
        // before the entry of i is overwritten.
        const std::uint32_t displaced = firstAt[i];
        placeOf[displaced] = from;
        firstAt[from] = displaced;
        placeOf[order[i]] = i;
        firstAt[i] = order[i];
    }
    // The collapse dropped whatever is past order.size(); in the example that is B.
    movements.erase(movements.begin() + static_cast<std::ptrdiff_t>(order.size()), movements.end());
    m_mouvements = makeSharedList(std::move(movements));
}

// Takes a list whose echoes are already removed, so that at most a sort is left to do. inDateOrder
// is not checked against the list: a caller may set it only when the order is really by date.
void MemoryCacheService::replaceMouvements(std::vector<StockMovement>&& movements, AlreadyCollapsed collapsed)
{
    // Undated movements meet new neighbours in the collapse's order (it counts
    // them at the epoch, the merge puts them last): only then can it find an
    // echo the merge did not, so such a list is collapsed in full.
    if (!collapsed.inDateOrder && std::any_of(movements.begin(), movements.end(), [](const StockMovement& movement) {
            return !movement.dateMouvement;
        })) {
        // Moving the list selects the overload that collapses, and that one publishes and logs
        // itself; hence the return.
        replaceMouvements(std::move(movements));
        return;
    }
    // A merge's list is in date order already: one pass finds it sorted.
    if (collapsed.inDateOrder || takesAsGiven(movements)) {
        m_mouvements = makeSharedList(std::move(movements));
    } else {
        // Sorts small pairs of time and position instead of whole movements, which are then moved
        // once each. The sort is stable, so equal times keep their given order: times 30, 10, 10
        // give positions 1, 2, 0.
        std::vector<std::pair<qint64, std::uint32_t>> order;
        order.reserve(movements.size());
        for (std::size_t i = 0; i < movements.size(); ++i)
            order.emplace_back(_stockMovementSortMillis(movements[i]), static_cast<std::uint32_t>(i));
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& left, const auto& right) { return left.first < right.first; });
        std::vector<StockMovement> inOrder;
        inOrder.reserve(order.size());
        for (const auto& [millis, position] : order)
            inOrder.push_back(std::move(movements[position]));
        m_mouvements = makeSharedList(std::move(inOrder));
    }
    publishMouvements();
    runBestEffort("CACHE_LOG_FAILED",
                  [this] { logCacheEvent("MEMORY_MOVEMENTS_REPLACED", Json{{"total", m_mouvements->size()}}); });
}

// True when storing the list as it stands already gives date order. Equal times pass (10, 10, 20),
// a step back fails (10, 20, 15), one undated movement fails and an empty list passes.
bool MemoryCacheService::takesAsGiven(const std::vector<StockMovement>& movements)
{
    qint64 previous = 0;
    for (std::size_t i = 0; i < movements.size(); ++i) {
        if (!movements[i].dateMouvement)
            return false;
        const qint64 millis = _stockMovementSortMillis(movements[i]);
        // The first movement has no predecessor. Without the check on i, a date before the epoch
        // would compare as earlier than the initial 0 and fail the list.
        if (i > 0 && previous > millis)
            return false;
        previous = millis;
    }
    return true;
}

// None means that the read failed, an empty set that the database holds no known movement. Callers
// must keep the two apart: with an empty set, cleaning removes each cached movement that has a
// uuid.
QCoro::Task<std::optional<std::unordered_set<std::string>>> MemoryCacheService::knownMovementUuids()
{
    std::vector<std::string> known;
    try {
        // The facts hold each row's uuid: the payloads are decoded only without them.
        std::optional<std::vector<std::string>> fromFacts =
            co_await StockMovementFacts::visibleMovementUuids(LocalDatabase::instance());
        if (fromFacts)
            known = std::move(*fromFacts);
        else
            known = co_await LeanMovementReader::read<std::string>(LocalDatabase::instance(), "stock_movements",
                                                                   &movementUuidOfPayload);
    } catch (...) {
        // Cleaning is an optimisation: an unreadable database keeps the cache
        // as it was, and the next sync tries again.
        co_return std::nullopt;
    }
    co_return std::unordered_set<std::string>(known.begin(), known.end());
}

QCoro::Task<> MemoryCacheService::cleanLocalMouvementsAgainstDb()
{
    // Nothing to judge: the database is not read at all.
    if (m_localMouvements.empty())
        co_return;
    // A copy of the value taken before the await: the member can gain movements while the file is
    // read.
    const LocalMovementList localBefore = m_localMouvements;
    const std::optional<std::unordered_set<std::string>> knownUuids = co_await knownMovementUuids();
    // The main list is left alone and no signal is sent; after a failed read the local list stays
    // as it was.
    if (knownUuids)
        dropLocalMouvementsMissingFrom(localBefore, *knownUuids);
}

QCoro::Task<> MemoryCacheService::cleanMouvementsAgainstDb()
{
    // Local movements added while the file is read are not judged by this read.
    const LocalMovementList localBefore = m_localMouvements;
    const std::optional<std::unordered_set<std::string>> read = co_await knownMovementUuids();
    if (!read)
        co_return;
    const std::unordered_set<std::string>& knownUuids = *read;

    // Counted after the read, on the list held by then, so that before and after in the log
    // describe the same list.
    const std::size_t before = m_mouvements->size();
    std::vector<StockMovement> kept;
    kept.reserve(before);
    Json removed = Json::array();
    for (const StockMovement& movement : *m_mouvements) {
        const std::string uuid = keyNorm(movement.mouvementUuid);
        // A movement without a uuid cannot be looked up and stays. With known {a}, the cached a, b
        // and one without a uuid leave a and the last, and b is logged as removed.
        if (!uuid.empty() && !knownUuids.contains(uuid)) {
            removed.push_back(uuid);
            continue;
        }
        kept.push_back(movement);
    }
    m_mouvements = makeSharedList(std::move(kept));
    // Both lists are cleaned before the single publish, so followers do not see one cleaned and
    // the other not.
    dropLocalMouvementsMissingFrom(localBefore, knownUuids);
    publishMouvements();
    runBestEffort("CACHE_LOG_FAILED", [&] {
        logCacheEvent("CACHE_CLEANED_AFTER_SYNC",
                      Json{{"before", before}, {"after", m_mouvements->size()}, {"removed_uuids", std::move(removed)}});
    });
}

// Fails when one server id stands for two different uuids among the cached products. As a
// coroutine, it hands the exception to whoever awaits it. The quick pass allocates no text lists;
// the detailed one runs only after a conflict was found.
QCoro::Task<> MemoryCacheService::assertUniqueProductResolutionInMemory()
{
    // A held product's uuid is trimmed and valid (ASCII) or empty: one pass
    // that keeps each server id's first uuid tells whether any id has two.
    std::unordered_map<std::int64_t, std::string_view> firstUuid;
    firstUuid.reserve(m_produits->size());
    const bool divergent = std::any_of(m_produits->begin(), m_produits->end(), [&firstUuid](const Produit& product) {
        // A view into the product itself, valid because the list is not replaced while this
        // function runs, which has no co_await.
        const std::string_view uuid = product.produitUuid();
        if (product.id() <= 0 || uuid.empty())
            return false;
        const auto [found, added] = firstUuid.try_emplace(product.id(), uuid);
        // Id 7 with uuids a and b is a conflict; the same uuid twice, or in another letter case,
        // is not.
        return !added && keyLower(found->second) != keyLower(uuid);
    });
    if (!divergent)
        co_return;
    // Server id -> its distinct uuids, both in order of first sight.
    std::vector<std::int64_t> ids;
    std::unordered_map<std::int64_t, std::vector<std::string>> uuidsById;
    for (const Produit& product : *m_produits) {
        const std::string uuid = keyNorm(std::string_view(product.produitUuid()));
        if (product.id() <= 0 || uuid.empty())
            continue;
        // ids keeps the order of first sight, which the unordered map would lose.
        auto [found, inserted] = uuidsById.try_emplace(product.id());
        if (inserted)
            ids.push_back(product.id());
        if (std::find(found->second.begin(), found->second.end(), uuid) == found->second.end())
            found->second.push_back(uuid);
    }
    Json details = Json::object();
    for (const std::int64_t id : ids) {
        if (uuidsById[id].size() > 1)
            details[std::to_string(id)] = uuidsById[id];
    }
    if (details.empty())
        co_return;
    // Logged before the throw, from a copy, because the exception still needs the details. A
    // failing log does not replace the exception.
    runBestEffort("CACHE_LOG_FAILED",
                  [&] { logCacheEvent("FATAL_PRODUCT_RESOLUTION_DIVERGENCE", Json{{"details", details}}); });
    throw ProductResolutionDivergence(details);
}

// Counts what the lists hold now. The legacy figures are the remainder: 10 products of which 8
// have a uuid give 2. Movements are those of the main list; the local ones are not included.
Json MemoryCacheService::getCacheStats() const
{
    const auto withUuid = [](const auto& items, const auto& uuidOf) {
        return std::count_if(items.begin(), items.end(), [&](const auto& item) { return !uuidOf(item).empty(); });
    };
    // The explicit reference return type avoids copying a uuid text for each item counted.
    const auto produitsUuid =
        withUuid(*m_produits, [](const Produit& product) -> const std::string& { return product.produitUuid(); });
    const auto stocksUuid = withUuid(
        *m_stocks, [](const StockItem& line) -> const std::string& { return line.produit.produitUuid(); });
    const auto produitsTotal = static_cast<std::int64_t>(m_produits->size());
    const auto stocksTotal = static_cast<std::int64_t>(m_stocks->size());
    return Json{{"produits_total", produitsTotal},
                {"produits_uuid_only", produitsUuid},
                {"produits_legacy", produitsTotal - produitsUuid},
                {"stocks_total", stocksTotal},
                {"stocks_uuid_only", stocksUuid},
                {"stocks_legacy", stocksTotal - stocksUuid},
                {"mouvements", m_mouvements->size()},
                {"clients", m_clients->size()},
                {"caisses", m_caisses->size()}};
}

// Empties each member before the first signal goes out, so a slot that reads several lists does
// not find old data beside new.
void MemoryCacheService::clearAll()
{
    // A new empty list even when the old one was empty: a setProduitsAside still waiting sees
    // another pointer and remakes its tables from this list.
    m_produits = makeSharedList<Produit>({});
    m_produitsByUuid.clear();
    m_produitsByServerId.clear();
    m_stocks = makeSharedList<StockItem>({});
    m_stocksByUuid.reset();
    m_mouvements = makeSharedList<StockMovement>({});
    // Adding nothing gives the empty list a fresh identity. Two default lists compare equal, so a
    // plain default would hide this clear from readers that compare.
    m_localMouvements = LocalMovementList().with({});
    m_clients = makeSharedList<Client>({});
    m_caisses = makeSharedList<Caisse>({});
    publishProduits();
    publishStocks();
    publishMouvements();
    clientsNotifier.publish(m_clients);
    caissesNotifier.publish(m_caisses);
    runBestEffort("CACHE_LOG_FAILED", [this] { logCacheEvent("MEMORY_CACHE_STATE", Json{{"stats", getCacheStats()}}); });
}
