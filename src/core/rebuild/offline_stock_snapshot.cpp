// The snapshot and canonical merge steps of OfflineStockApplyEngine.
#include "core/rebuild/offline_stock_apply_engine.h"

#include "core/rebuild/movement_record_stream.h"
#include "core/rebuild/movement_row_resolution.h"
#include "core/rebuild/rebuild_worker_threads.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/stock/compact_stock_movements.h"
#include "core/stock/stock_calculator_service.h"
#include "core/stock/stock_merge_guard_service.h"
#include "core/sync/product_key_resolver.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/utils/future_result.h"
#include "core/utils/huge_page_allocator.h"
#include "core/utils/in_chunks.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "models/record_readers.h"
#include "repositories/produit_repository.h"

#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

namespace {

// The diagnostic record of a stock event stamped `timestamp`.
Json stockEventRecord(const char* event, Json fields, std::string timestamp)
{
    Json record = Json::object();
    record["event"] = event;
    for (auto& item : fields.items())
        record[item.key()] = std::move(item.value());
    record["timestamp"] = std::move(timestamp);
    return record;
}

void logStockEvent(const char* event, Json fields)
{
    const Json record = stockEventRecord(event, std::move(fields), toStd(SyncTime::nowLocalIso()));
    try {
        SyncFileLogger::logFailure(record);
    } catch (...) { // a lost diagnostic never stops a rebuild
    }
}

std::string lowerTrim(const std::string& text)
{
    return keyTrim(keyLower(text));
}

Json pick(const Json& from, std::initializer_list<const char*> keys)
{
    Json out = Json::object();
    for (const char* key : keys)
        out[key] = from.contains(key) ? from.at(key) : Json(nullptr);
    return out;
}

std::string aliasTarget(const std::unordered_map<std::string, std::string>& aliases, const std::string& uuid)
{
    const auto found = aliases.find(uuid);
    return found == aliases.end() ? uuid : found->second;
}

// A plain array: a braced list of literals in a coroutine does not compile with g++ 12.
constexpr std::array<const char*, 2> kStampKeys = {"updated_at", "created_at"};

using Lookup = OfflineStockApplyEngine::Lookup;

Json resolverHints(const Json& p)
{
    Json h = Json::object();
    const auto produit = p.find("produit");
    if (produit != p.end() && produit->is_object()) {
        for (const auto& item : produit->items())
            h[item.key()] = item.value();
    } else if (produit != p.end() && (produit->is_number_integer() || produit->is_string())) {
        const std::optional<std::int64_t> whole =
            produit->is_string() ? parseWholeNumber(produit->get<std::string>()) : produit->get<std::int64_t>();
        if (whole && *whole >= 1)
            h["produit_id"] = *whole;
        else if (produit->is_string() && validateProductUuid(produit->get<std::string>()))
            h["produit_uuid"] = keyTrim(produit->get<std::string>());
    }
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved",
                            "produit_id", "product_id", "product_ref", "produit_ref"}) {
        if (!isAbsent(p, key))
            h[key] = p.at(key);
    }
    for (const char* key : {"produit_code", "product_code"}) {
        if (!isAbsent(p, key))
            h["code"] = p.at(key);
    }
    return h;
}

using Fault = OfflineStockApplyEngine::MovementRow::Fault;

// The reason the quarantine records give for a fault.
std::string faultReason(Fault fault)
{
    switch (fault) {
    case Fault::MissingUuid:
        return "missing_movement_uuid";
    case Fault::InvalidQuantity:
        return "invalid_quantity";
    case Fault::LegacyUuid:
        return "legacy_movement_uuid";
    case Fault::None:
    case Fault::Unjudged:
        break;
    }
    return {};
}

// Each row's canonical product uuid, and what the passes after read of its
// fact (MovementRow), its fact unpacked once; the chunks on the thread pool.
void resolveCanonicalProducts(OfflineStockApplyEngine::MovementRows& rows, const Lookup& lookup)
{
    constexpr std::size_t kChunks = 16;
    const std::size_t count = rows.size();
    const std::size_t chunk = std::max<std::size_t>(1 << 14, (count + kChunks - 1) / kChunks);
    std::vector<TextArena> kept((count + chunk - 1) / chunk);
    forEachChunk(count, chunk, [&rows, &lookup, &kept, chunk](std::size_t first, std::size_t end) {
        TextArena& texts = kept[first / chunk];
        MovementRowResolution::resolve(&rows.rows[first], end - first, lookup,
                                       [&texts](std::string_view text) { return texts.keep(text); });
    });
    for (TextArena& texts : kept)
        rows.texts.adopt(std::move(texts));
}

void logInvalid(const StockMovementFactView& row, const std::string& reason)
{
    logStockEvent("STOCK_MOVEMENT_QUARANTINED_INVALID", Json{{"row_id", row.localId},
                                                             {"movement_uuid", row.movementUuid},
                                                             {"quantity", row.quantity},
                                                             {"reason", reason}});
}

void logUnresolvable(const StockMovementFactView& row, const Json& sample)
{
    logStockEvent("STOCK_MOVEMENT_QUARANTINED_UNRESOLVABLE_UUID",
                  Json{{"row_id", row.localId}, {"movement_uuid", row.movementUuid}, {"payload_sample", sample}});
}

// The product the movements of `canonical` carry; std::out_of_range when none.
const Produit& movementProduct(const OfflineStockApplyEngine::LocalRows& rows, std::string_view canonical)
{
    const auto found = rows.movementProducts.find(canonical);
    if (found == rows.movementProducts.end())
        throw std::out_of_range("no product under this uuid");
    return found->second;
}

// A product as a rebuild carries it under its canonical uuid `key`: the fields
// the stock lines show, the purchase price only on the list's copy (a
// movement's copy has none).
Produit rebuildProduct(const Produit& product, const std::string& key, bool withPurchasePrice)
{
    Produit::Fields fields;
    fields.id = product.id();
    fields.code = product.code();
    fields.nom = product.nom();
    fields.prixVente = product.prixVente();
    if (withPurchasePrice)
        fields.prixAchat = product.prixAchat();
    fields.stockMinimum = product.stockMinimum();
    fields.actif = product.actif();
    fields.produitUuid = key;
    return Produit(std::move(fields));
}

// The products a rebuild knows, as its stock lines show them and as its
// movements carry them, and their lower-case uuids.
struct KnownProducts {
    std::vector<Produit> products;
    std::unordered_map<std::string, Produit, TextHash, std::equal_to<>> movementProducts;
    // Each uuid with its number, in the order of the products.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers;
};

// The products a rebuild knows: each product's forms made in parts on the
// thread pool, then gathered in order (a later product of a uuid replaces
// the movements' form of an earlier one); those before a product that could
// not be made are kept.
KnownProducts knownProductsOf(const std::vector<Produit>& products)
{
    struct Made {
        std::string key; // empty for a product left out
        Produit movementForm;
        Produit lineForm;
        bool failed = false;
    };
    std::vector<Made> made(products.size());
    forEachChunk(products.size(), 1024, [&products, &made](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            try {
                std::string key = lowerTrim(products[i].produitUuid());
                if (!validateProductUuid(key))
                    continue;
                made[i].movementForm = rebuildProduct(products[i], key, false);
                made[i].lineForm = rebuildProduct(products[i], key, true);
                made[i].key = std::move(key);
            } catch (const std::exception&) { // the gathering below stops at this product
                made[i].failed = true;
            }
        }
    });
    KnownProducts known;
    try {
        for (Made& one : made) {
            if (one.failed)
                break;
            if (one.key.empty())
                continue;
            known.movementProducts.insert_or_assign(one.key, std::move(one.movementForm));
            known.products.push_back(std::move(one.lineForm));
            known.numbers.try_emplace(std::move(one.key), static_cast<std::uint32_t>(known.numbers.size() + 1));
        }
    } catch (const std::exception&) { // keep the products gathered so far
    }
    return known;
}

// The snapshot map of such a product: its fields, no others.
Json productMap(const Produit& product, bool withPurchasePrice)
{
    const Json full = product.toJson();
    if (withPurchasePrice)
        return pick(full, {"id", "code", "nom", "prix_vente", "prix_achat", "stock_minimum", "actif", "produit_uuid"});
    return pick(full, {"id", "code", "nom", "prix_vente", "stock_minimum", "actif", "produit_uuid"});
}

// The product's server id, none when it has none.
std::optional<std::int64_t> positiveId(const Produit& product)
{
    return product.id() > 0 ? std::optional<std::int64_t>(product.id()) : std::nullopt;
}

Json movementMap(const StockMovementFactView& row, std::string_view canonical, const Json& product)
{
    Json movement = Json::object();
    movement["id"] = safeInt(Json(row.localId));
    movement["date_mouvement"] = row.date.absent() ? Json(toStd(SyncTime::nowLocalIso())) : row.date.json();
    movement["produit"] = product;
    for (const char* key : {"produit_uuid", "product_uuid", "product_uuid_resolved", "produit_uuid_resolved"})
        movement[key] = canonical;
    movement["type"] = row.type;
    movement["quantite"] = row.quantity;
    movement["stock_avant"] = row.stockAvant;
    movement["stock_apres"] = row.stockApres;
    movement["reference"] = row.reference ? Json(*row.reference) : Json(nullptr);
    movement["motif"] = row.motif ? Json(*row.motif) : Json(nullptr);
    movement["mouvement_uuid"] = row.movementUuid;
    return movement;
}

// The date a fact's movement carries: its own, else `now`.
std::optional<QDateTime> factDate(const StockMovementFactView& row, const Json& now)
{
    return recordDateTimeValue(row.date.absent() ? now : row.date.json());
}

// Texts many movements carry alike, such as a motif ("Reapprovisionnement")
// or the reference of a sale's lines, met again soon in a list of movements:
// the movements made from one list share one block of each text seen
// lately, rather than each holding its own.
class RepeatedTexts {
public:
    OptionalText of(std::optional<std::string_view> text)
    {
        if (!text)
            return {};
        // The text seen last first: a text met again moves to the front, a
        // new one takes the place of the one seen longest ago.
        auto found = std::find_if(m_held.begin(), m_held.end(),
                                  [&text](const OptionalText& held) { return held && *held == *text; });
        if (found == m_held.end()) {
            found = std::prev(m_held.end());
            *found = OptionalText(*text);
        }
        std::rotate(m_held.begin(), found, std::next(found));
        return m_held.front();
    }

private:
    std::array<OptionalText, 8> m_held;
};

// The movement of a fact whose product is `candidate` (canonicalUuidOrEmpty
// of its canonical uuid), with that product's record and id.
StockMovement keptMovementOf(const StockMovementFactView& row, const InternedText& candidate,
                             const std::optional<std::int64_t>& produitId, const std::optional<Produit>& produit,
                             std::optional<QDateTime> date, RepeatedTexts& repeated)
{
    StockMovement m;
    // safeInt of the text, without a JSON value per movement.
    m.id = parseWholeNumber(std::string(row.localId)).value_or(0);
    m.produit = produit;
    m.produitId = produitId;
    m.dateMouvement = std::move(date);
    m.productKeyCandidate = candidate;
    if (!candidate.empty())
        m.productUuidResolved = candidate;
    // The movement owns its texts: it outlives the rows.
    m.type = row.type;
    m.quantite = row.quantity;
    m.stockAvant = row.stockAvant;
    m.stockApres = row.stockApres;
    m.reference = repeated.of(row.reference);
    m.motif = repeated.of(row.motif);
    m.mouvementUuid = row.movementUuid;
    return m;
}

// The movement StockMovement::fromJson reads from movementMap(row, canonical,
// productMap(product, false)), built without the map; `date` is factDate(row, now).
StockMovement movementOf(const StockMovementFactView& row, std::string_view canonical, const Produit& product,
                         const std::optional<Produit>& produit, std::optional<QDateTime> date, const Json& now,
                         RepeatedTexts& repeated)
{
    // A row naming itself as its product goes through the reader, which reports it.
    if (canonical == row.movementUuid) {
        Json map = movementMap(row, canonical, productMap(product, false));
        if (row.date.absent())
            map["date_mouvement"] = now;
        return StockMovement::fromJson(map);
    }
    return keptMovementOf(row, canonicalUuidOrEmpty(std::string(canonical)), positiveId(product), produit, std::move(date),
                          repeated);
}

// A movement's date as the merge orders by it. A plain UTC text, nearly every
// stored date, is read as its instant alone (the date is rebuilt from it only
// for a movement kept); any other form goes through the record reader and is
// kept whole.
class FactDates {
public:
    // The dates of `count` movements: plainUtc(p) is the instant of the p-th's
    // stored date when that is a plain UTC text (nearly all; called from the
    // thread pool); factDate(p) is its stored date, or none when its date
    // comes whole from wholeDate(p), read for the others on this thread, in
    // order; `now` is the date of an undated one.
    template <typename PlainUtc, typename FactDate, typename WholeDate>
    void fill(std::size_t count, const PlainUtc& plainUtc, const FactDate& factDate, const WholeDate& wholeDate,
              const std::optional<QDateTime>& now)
    {
        reserveInHugePages(m_millis, count);
        reserveInHugePages(m_slot, count);
        m_millis.resize(count);
        m_slot.resize(count);
        m_others.clear();
        forEachChunk(count, 4096, [this, &plainUtc](std::size_t first, std::size_t end) {
            for (std::size_t p = first; p < end; ++p) {
                const std::optional<qint64> millis = plainUtc(p);
                m_millis[p] = millis.value_or(0);
                m_slot[p] = millis ? kUtc : kWhole;
            }
        });
        for (std::size_t p = 0; p < count; ++p) {
            if (m_slot[p] != kWhole)
                continue;
            const std::optional<StockMovementFactView::Date> date = factDate(p);
            std::optional<QDateTime> whole =
                !date ? wholeDate(p) : date->absent() ? now : recordDateTimeValue(date->json());
            const bool valid = whole && whole->isValid();
            m_millis[p] = valid ? whole->toMSecsSinceEpoch() : undatedMillis();
            m_slot[p] = static_cast<std::int32_t>(m_others.size());
            m_others.push_back(std::move(whole));
        }
    }

    bool dated(std::size_t p) const
    {
        return m_slot[p] == kUtc || (m_others[m_slot[p]] && m_others[m_slot[p]]->isValid());
    }
    // _stockMovementSortMillis of the movement.
    qint64 sortMillis(std::size_t p) const { return m_millis[p]; }
    // Of two dated movements, whether `a`'s date precedes `b`'s, as the dates
    // compare: by instant, except two dates both read whole (two local times
    // compare as local times).
    bool before(std::size_t a, std::size_t b) const
    {
        if (m_slot[a] != kUtc && m_slot[b] != kUtc)
            return *m_others[m_slot[a]] < *m_others[m_slot[b]];
        return m_millis[a] < m_millis[b];
    }
    std::optional<QDateTime> date(std::size_t p) const
    {
        if (m_slot[p] == kUtc)
            return QDateTime::fromMSecsSinceEpoch(m_millis[p], Qt::UTC);
        return m_others[m_slot[p]];
    }

private:
    static qint64 undatedMillis()
    {
        static const qint64 epoch = _stockMovementSortMillis(StockMovement{});
        return epoch;
    }
    static constexpr std::int32_t kUtc = -1;
    // A date not read yet, while fill() runs.
    static constexpr std::int32_t kWhole = -2;
    std::vector<qint64> m_millis;
    // kUtc, or the place of the date in m_others.
    std::vector<std::int32_t> m_slot;
    std::vector<std::optional<QDateTime>> m_others;
};

// The record of one copy of a movement uuid, replaced by the kept one or skipped.
Json duplicateRecord(bool replaced, const std::string& k, const std::string& kept, const std::string& other,
                     std::string timestamp)
{
    if (replaced)
        return stockEventRecord("DUPLICATE_MOVEMENT_RESOLVED",
                                Json{{"mouvement_uuid", k}, {"kept_uuid", kept}, {"replaced_uuid", other}},
                                std::move(timestamp));
    return stockEventRecord("DUPLICATE_MOVEMENT_SKIPPED",
                            Json{{"mouvement_uuid", k}, {"kept_uuid", kept}, {"skipped_uuid", other}},
                            std::move(timestamp));
}

void logDuplicate(bool replaced, const std::string& k, const std::string& kept, const std::string& other)
{
    SyncFileLogger::logFailure(duplicateRecord(replaced, k, kept, other, toStd(SyncTime::nowLocalIso())));
}

// The duplicates a merge found at `now`, logged together: a year of rows
// holds tens of thousands, one write each took seconds.
void logDuplicates(const std::vector<std::tuple<bool, std::string, std::string, std::string>>& duplicates,
                   const std::string& now)
{
    std::vector<Json> records(duplicates.size());
    // Built a chunk per task of the thread pool, each record in its place.
    forEachChunk(duplicates.size(), 1024, [&records, &duplicates, &now](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const auto& [replaced, k, kept, other] = duplicates[i];
            records[i] = duplicateRecord(replaced, k, kept, other, now);
        }
    });
    SyncFileLogger::logFailures(records);
}

void logMergeTotals(std::size_t before, std::size_t after, std::size_t unresolved, std::size_t total, std::size_t stocks)
{
    if (before > after)
        logStockEvent("STOCK_MOVEMENT_BUSINESS_DUPLICATES_REMOVED",
                      Json{{"removed", before - after}, {"before", before}, {"after", after}});
    logStockEvent("CANONICAL_MOVEMENTS_BUILT",
                  Json{{"canonical_count", after}, {"unresolved_count", unresolved}, {"total_db_movements", total}});
    logStockEvent("STOCK_RECALCULATED_FROM_CANONICAL", Json{{"stocks_count", stocks}});
}

} // namespace

QCoro::Task<> OfflineStockApplyEngine::_restoreMemoryProductsIntoLocalDb(std::vector<Produit> products)
{
    LocalDatabase& db = LocalDatabase::instance();
    for (const Produit& product : products) {
        const std::string u = lowerTrim(product.produitUuid());
        if (!validateProductUuid(u))
            continue;
        Json payload = product.toJson();
        payload["produit_uuid"] = u;
        payload["product_uuid"] = u;
        payload["entity_uuid"] = u;
        const std::string client = keyTrim(product.clientUuid().value_or(""));
        payload["client_uuid"] = client.empty() ? u : client;
        payload["pending"] = true;
        for (const char* key : kStampKeys) {
            if (isAbsent(payload, key))
                payload[key] = toStd(SyncTime::nowLocalIso());
        }
        try {
            co_await db.entities().insertEntity(QString::fromStdString(u), payload, QStringLiteral("products"));
        } catch (const std::exception& error) {
            logSwallowedFailure("STOCK_REBUILD_PRODUCT_ROW_RESTORE_FAILED", error.what());
            continue;
        }
        try {
            co_await db.syncQueue().insertSyncItem(QStringLiteral("create"),
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                   QString::fromStdString(u), payload, QStringLiteral("product"));
        } catch (const std::exception&) { // the product row is what the rebuild needs
        }
    }
}

QCoro::Task<OfflineStockApplyEngine::LocalRows>
OfflineStockApplyEngine::_readLocalRows(std::optional<std::vector<Produit>> given,
                                        std::optional<QCoro::Task<ReadMovements>> movements,
                                        std::shared_ptr<MovementRowResolution> resolving)
{
    LocalRows out;
    auto lookup = std::make_shared<Lookup>();
    StepLaps laps(_stepTimes(), "read_rows.");
    try {
        std::vector<Produit> products;
        if (given)
            products = std::move(*given);
        else
            products = co_await ProduitRepository::instance().getLocalProduits();
        if (products.empty() && !MemoryCacheService::instance().produits()->empty()) {
            for (const Produit& product : *MemoryCacheService::instance().produits()) {
                if (validateProductUuid(product.produitUuid()))
                    products.push_back(product);
            }
            // Written back only when the database really holds no product, and
            // only the device's own records: an empty list may come from rows it
            // cannot read, and a cached server record queued as a creation would
            // be pushed back as this device's own.
            std::vector<Produit> restored;
            std::copy_if(products.begin(), products.end(), std::back_inserter(restored),
                         [](const Produit& product) { return product.id() < 1; });
            try {
                const auto held = co_await LocalDatabase::instance().queryFirst(
                    "SELECT COUNT(*) AS c FROM local_entities WHERE resource IN ('products', 'produits')");
                if (held && safeInt(held->value("c", Json(0))) == 0 && !restored.empty())
                    co_await _restoreMemoryProductsIntoLocalDb(std::move(restored));
            } catch (const std::exception& error) {
                logSwallowedFailure("STOCK_REBUILD_PRODUCTS_RESTORE_FAILED", error.what());
            }
        }
        // On the thread pool: 50,000 products take over a tenth of a second.
        QFuture<KnownProducts> knowing =
            QtConcurrent::run([products = std::move(products)] { return knownProductsOf(products); });
        KnownProducts known = co_await takeFutureResult(std::move(knowing));
        out.products = std::move(known.products);
        out.movementProducts = std::move(known.movementProducts);
        lookup->known = std::move(known.numbers);
    } catch (const std::exception&) { // keep the products gathered so far
    }
    laps.lap("products");
    try {
        const auto aliases = co_await ProductUuidAliasService::instance().buildAliasMap();
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
            lookup->aliases[lowerTrim(it.key().toStdString())] = lowerTrim(it.value().toStdString());
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_REBUILD_ALIAS_MAP_READ_FAILED", error.what());
    }
    out.aliases = lookup->aliases;
    out.lookup = lookup;
    if (!movements) {
        resolving = std::make_shared<MovementRowResolution>(std::make_shared<MovementRecordStream>());
        movements = _readMovements(resolving);
    }
    if (resolving)
        resolving->start(lookup);
    laps.lap("aliases");
    ReadMovements read = co_await std::move(*movements);
    if (read.failure) { // no movement read: the snapshot has none
        logSwallowedFailure("STOCK_REBUILD_MOVEMENT_READ_FAILED", read.failure->c_str());
    } else {
        try {
            out.movements = co_await _resolvedMovementRows(std::move(read), *lookup);
        } catch (const std::exception& error) {
            logSwallowedFailure("STOCK_REBUILD_MOVEMENT_READ_FAILED", error.what());
        }
    }
    laps.lap("movements");
    co_return out;
}

QCoro::Task<OfflineStockApplyEngine::ReadMovements>
OfflineStockApplyEngine::_readMovements(std::shared_ptr<MovementRowResolution> resolving)
{
    ReadMovements out;
    try {
        // Each fact is read straight into its row, its texts into the rows'
        // blocks; the rows are put in reading order once resolved.
        const bool demoActive = EntityStore::_isDemoWorkspaceActive();
        const DbExecutor executor = co_await LocalDatabase::instance().databaseSafely();
        auto readRows = [demoActive, resolving](SqliteConnection& connection) -> std::optional<ReadMovements> {
            ReadMovements read;
            HugePageVector<MovementRow>& rows = read.rows.rows;
            // Rows handed to the resolution stay until it lets go of them.
            auto abandoned = qScopeGuard([&resolving] { resolving->abandon(); });
            std::optional<std::vector<std::uint32_t>> order = StockMovementFacts::readVisibleInto(
                connection, demoActive, read.rows.texts,
                [&rows, records = resolving->records()](std::size_t expected,
                                                        std::uint32_t place) -> PackedStockMovementFact& {
                    if (rows.empty()) {
                        rows.reserve(expected);
                        if (records != nullptr)
                            records->begin(rows.data(), expected);
                    }
                    MovementRow& row = rows.emplace_back();
                    if (records != nullptr)
                        records->placed(row, place);
                    return row.fact;
                },
                [&rows, &resolving](std::size_t first, std::size_t end) {
                    resolving->read(rows.data() + first, end - first);
                });
            if (!order)
                return std::nullopt;
            abandoned.dismiss();
            read.order = std::move(*order);
            read.resolving = resolving;
            return read;
        };
        std::optional<ReadMovements> read = co_await executor.run(std::move(readRows));
        if (read) {
            out = std::move(*read);
            co_return out;
        }
        // A file without facts: the rows are decoded.
        std::function<std::optional<StockMovementFact>(const LeanMovementReader::RawRow&, const Json&)> reduce =
            [](const LeanMovementReader::RawRow& row, const Json& payload) {
                return std::optional<StockMovementFact>(
                    StockMovementFacts::factOf(row.rowId, payload, row.syncStatus, row.localId, row.entityUuid));
            };
        const std::vector<StockMovementFact> decoded = co_await LeanMovementReader::readRows<StockMovementFact>(
            LocalDatabase::instance(), QStringLiteral("stock_movements"), std::move(reduce));
        out.rows.rows.reserve(decoded.size());
        for (const StockMovementFact& fact : decoded)
            out.rows.rows.push_back(MovementRow{PackedStockMovementFact::kept(fact, out.rows.texts), {}});
    } catch (const std::exception& error) { // logged by the reader of the rows (failure)
        out = ReadMovements{};
        out.failure = error.what();
    }
    co_return out;
}

QCoro::Task<OfflineStockApplyEngine::MovementRows>
OfflineStockApplyEngine::_resolvedMovementRows(ReadMovements read, const Lookup& lookup)
{
    StepLaps laps(_stepTimes(), "read_rows.movements.");
    const bool resolvedWhileRead = read.resolving != nullptr;
    std::optional<MovementRecords> records;
    if (resolvedWhileRead) {
        MovementRecordStream* const stream = read.resolving->records();
        try {
            read.rows.texts.adopt(co_await read.resolving->finished());
        } catch (...) { // the records let go of the rows before they go
            if (stream != nullptr)
                stream->abandon();
            throw;
        }
        if (stream != nullptr)
            records = co_await stream->finished();
        if (records && records->failure)
            logSwallowedFailure("STOCK_REBUILD_MOVEMENT_RECORDS_FAILED", records->failure->c_str());
    }
    // On the thread pool: a year of rows takes a few hundred milliseconds to
    // resolve. They are gathered in reading order into a fresh list, a chunk
    // at a time (moved along their cycles in place, on one thread, they took
    // a tenth of a second), each with its record.
    QFuture<MovementRows> resolving = QtConcurrent::run(
        [&lookup, rows = std::move(read.rows), order = std::move(read.order), resolvedWhileRead, &records]() mutable {
            if (records && records->compact) {
                MovementRecordStream::indexByPlace(*records, order);
                rows.records = std::make_shared<MovementRecords>(std::move(*records));
            }
            if (!order.empty()) {
                HugePageVector<MovementRow> inOrder(order.size());
                forEachChunk(order.size(), 1 << 14, [&inOrder, &rows, &order](std::size_t first, std::size_t end) {
                    for (std::size_t i = first; i < end; ++i)
                        inOrder[i] = rows.rows[order[i]];
                });
                rows.rows = std::move(inOrder);
            }
            if (!resolvedWhileRead)
                resolveCanonicalProducts(rows, lookup);
            return std::move(rows);
        });
    MovementRows resolved = co_await takeFutureResult(std::move(resolving));
    laps.lap("keys");
    co_return resolved;
}

namespace {

// The rows judged without the database or the resolver: those usable as read,
// and the places of the others (invalid, or naming no known product) with why
// they are invalid ("" when only their product is unknown).
struct RowsJudged {
    std::vector<std::pair<const OfflineStockApplyEngine::MovementRow*, std::string_view>> accepted;
    std::vector<std::pair<std::size_t, std::string>> others;
};

RowsJudged judgeRows(const OfflineStockApplyEngine::MovementRows& movements)
{
    // In parts on the thread pool (a year of rows took a tenth of a second
    // on one thread), put together in row order.
    constexpr std::size_t kPart = 16384;
    std::vector<RowsJudged> parts((movements.size() + kPart - 1) / kPart);
    forEachChunk(movements.size(), kPart, [&movements, &parts](std::size_t first, std::size_t end) {
        RowsJudged& part = parts[first / kPart];
        part.accepted.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            const OfflineStockApplyEngine::MovementRow& row = movements.rows[i];
            if (row.fault == Fault::Unjudged)
                continue;
            if (row.fault != Fault::None || row.canonical.empty())
                part.others.emplace_back(i, faultReason(row.fault));
            else
                part.accepted.emplace_back(&row, row.canonical);
        }
    });
    RowsJudged judged;
    std::size_t accepted = 0;
    for (const RowsJudged& part : parts)
        accepted += part.accepted.size();
    reserveTouchedInHugePages(judged.accepted, accepted);
    for (RowsJudged& part : parts) {
        judged.accepted.insert(judged.accepted.end(), part.accepted.begin(), part.accepted.end());
        std::move(part.others.begin(), part.others.end(), std::back_inserter(judged.others));
    }
    return judged;
}

} // namespace

QCoro::Task<std::vector<std::pair<const OfflineStockApplyEngine::MovementRow*, std::string_view>>>
OfflineStockApplyEngine::_acceptedMovementRows(const LocalRows& rows)
{
    // Judged on the thread pool: a year of rows takes a few hundred
    // milliseconds. The few others come back here, in their place among the
    // rows, for their diagnostics and the resolver.
    const MovementRows& movements = rows.movements;
    RowsJudged judged = co_await takeFutureResult(QtConcurrent::run([&movements] { return judgeRows(movements); }));
    if (judged.others.empty())
        co_return std::move(judged.accepted);
    std::vector<std::pair<const MovementRow*, std::string_view>> accepted;
    reserveInHugePages(accepted, movements.size());
    auto next = judged.accepted.cbegin();
    for (const auto& [place, reason] : judged.others) {
        const MovementRow& row = movements.rows[place];
        for (; next != judged.accepted.cend() && next->first < &row; ++next)
            accepted.push_back(*next);
        try {
            if (!reason.empty()) {
                logInvalid(row.fact.view(), reason);
                continue;
            }
            // Rare: only these rows are decoded, for the resolver's hints and the diagnostic.
            std::vector<std::int64_t> ids(1, row.fact.rowId);
            const auto raw = co_await LeanMovementReader::rawRows(LocalDatabase::instance(), std::move(ids));
            const Json payload = raw.empty() ? Json::object() : decodeEntityPayload(Json(raw.front().payloadText));
            QString resolved;
            try {
                resolved = co_await ProductKeyResolver::resolveCanonicalProductUuid(resolverHints(payload));
            } catch (const std::exception&) { // unresolved: the row is reported just below
            }
            const std::string target = aliasTarget(rows.aliases, lowerTrim(resolved.toStdString()));
            // The product's own key: a view that lives as long as the rows.
            const auto known = rows.movementProducts.find(target);
            if (known == rows.movementProducts.end()) {
                logUnresolvable(row.fact.view(), payload);
                continue;
            }
            accepted.emplace_back(&row, known->first);
        } catch (const std::exception&) { // one bad row never stops the snapshot
        }
    }
    accepted.insert(accepted.end(), next, judged.accepted.cend());
    co_return accepted;
}

QCoro::Task<Json> OfflineStockApplyEngine::_buildStockSnapshotFromLocalProducts(const LocalRows& rows)
{
    Json movements = Json::array();
    for (const auto& [row, canonical] : co_await _acceptedMovementRows(rows))
        movements.push_back(
            movementMap(row->fact.view(), canonical, productMap(movementProduct(rows, canonical), false)));
    Json produits = Json::array();
    for (const Produit& product : rows.products)
        produits.push_back(productMap(product, true));
    Json data = Json::object();
    data["stocks"] = Json::array();
    data["mouvements"] = std::move(movements);
    data["produits"] = std::move(produits);
    Json snapshot = Json::object();
    snapshot["data"] = std::move(data);
    co_return snapshot;
}

QCoro::Task<StockData> OfflineStockApplyEngine::_buildStockSnapshot(const LocalRows& rows)
{
    StockData data;
    data.produits = rows.products;
    const Json now = toStd(SyncTime::nowLocalIso());
    const auto accepted = co_await _acceptedMovementRows(rows);
    data.mouvements.reserve(accepted.size());
    RepeatedTexts repeated;
    for (const auto& [row, canonical] : accepted) {
        try {
            // Copied into each of its movements (a copy shares its fields).
            const Produit& product = movementProduct(rows, canonical);
            const StockMovementFactView fact = row->fact.view();
            data.mouvements.push_back(
                movementOf(fact, canonical, product, product, factDate(fact, now), now, repeated));
        } catch (const std::exception& error) {
            logSwallowedFailure("STOCK_SNAPSHOT_MOVEMENT_SKIPPED", error.what());
        }
    }
    co_return data;
}

namespace {

bool dated(const StockMovement& m)
{
    return m.dateMouvement.has_value() && m.dateMouvement->isValid();
}

std::string uuidText(const StockMovement& m)
{
    return std::string(m.mouvementUuid.value_or(""));
}

bool hasResolved(const StockMovement& m)
{
    return !keyTrim(m.productUuidResolved.value_or("")).empty();
}

// Whether the incoming copy of a movement uuid replaces the stored one.
bool replaces(const StockMovement& incoming, const StockMovement& stored)
{
    if (dated(incoming) && dated(stored))
        return *incoming.dateMouvement < *stored.dateMouvement;
    if (dated(incoming) != dated(stored))
        return dated(incoming);
    if (hasResolved(incoming) != hasResolved(stored))
        return hasResolved(incoming);
    return uuidText(incoming) < uuidText(stored);
}

bool canonicalOrder(const StockMovement& a, const StockMovement& b)
{
    if (dated(a) && dated(b))
        return *a.dateMouvement < *b.dateMouvement;
    if (dated(a) != dated(b))
        return dated(a);
    return uuidText(a) < uuidText(b);
}

} // namespace

QCoro::Task<StockData> OfflineStockApplyEngine::_applyLocalPendingChanges(StockData snapshot)
{
    try {
        SyncIdempotencyService::instance().endBatch();
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_IDEMPOTENCY_BATCH_END_FAILED", error.what());
    }
    std::function<QCoro::Task<StockData>()> merge = [&snapshot]() -> QCoro::Task<StockData> {
        // Borrowed from the snapshot, which is dropped after: the merge moves
        // the movements it keeps out of it.
        std::vector<StockMovement*> byUuid;
        std::unordered_map<std::string, std::size_t> position;
        std::size_t unresolved = 0;
        for (StockMovement& incoming : snapshot.mouvements) {
            try {
                const std::string k = keyNorm(incoming.mouvementUuid);
                if (k.empty()) {
                    ++unresolved;
                    continue;
                }
                const auto found = position.find(k);
                if (found == position.end()) {
                    position.emplace(k, byUuid.size());
                    byUuid.push_back(&incoming);
                    continue;
                }
                StockMovement*& stored = byUuid[found->second];
                if (replaces(incoming, *stored)) {
                    logDuplicate(true, k, uuidText(incoming), uuidText(*stored));
                    stored = &incoming;
                } else {
                    logDuplicate(false, k, uuidText(*stored), uuidText(incoming));
                }
            } catch (const std::exception& error) {
                logSwallowedFailure("STOCK_MERGE_MOVEMENT_FAILED", error.what());
            }
        }
        // A year of movements takes seconds to count: done on a worker thread,
        // so the window stays responsive. Nothing else touches the snapshot
        // meanwhile: it belongs to this rebuild.
        const auto count = [&byUuid, &produits = snapshot.produits] {
            return dedupeSortAndTotal(byUuid, produits, canonicalOrder);
        };
        QFuture<StockData> counting = QtConcurrent::run(&RebuildWorkerThreads::counting(), count);
        StockData merged = co_await takeFutureResult(std::move(counting));
        logMergeTotals(byUuid.size(), merged.mouvements.size(), unresolved, snapshot.mouvements.size(),
                       merged.stocks.size());
        co_return merged;
    };
    try {
        co_return co_await StockMergeGuardService::instance().runWithLock<StockData>(std::move(merge));
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_MERGE_FAILED", error.what());
        co_return StockData(snapshot);
    }
}

namespace {

// What the merge of a rebuild's facts hands back to the interface thread,
// which logs it: the logger is not for worker threads.
struct FactMerge {
    StockData data;
    std::vector<std::string> skipped;
    std::int64_t orphanMovements = 0;
    Json orphanSamples = Json::array();
    // (replaced, uuid, kept uuid, other uuid) for each copy of a movement uuid.
    std::vector<std::tuple<bool, std::string, std::string, std::string>> duplicates;
    std::size_t movements = 0;
    std::size_t unresolved = 0;
    std::size_t byUuid = 0;
    // Milliseconds of each part, in order.
    StepLaps::Steps steps;
};

using Accepted = std::vector<std::pair<const OfflineStockApplyEngine::MovementRow*, std::string_view>>;

// Merge findings not logged yet (_waitForMergeFindings).
std::atomic<int> g_mergeFindingsUnlogged{0};

// The duplicates and totals of `merged`, logged in that order behind the
// merge on its own thread, once the stock it counted has been handed over: at
// a year of movements their records (tens of thousands of duplicates) take a
// few hundred milliseconds to write, which the stock shown no longer waits
// for. The next merge, on the same thread, starts after them.
void logMergeFindingsLater(FactMerge& merged)
{
    ++g_mergeFindingsUnlogged;
    RebuildWorkerThreads::counting().start(
        [duplicates = std::exchange(merged.duplicates, {}), now = toStd(SyncTime::nowLocalIso()),
         byUuid = merged.byUuid, kept = merged.data.mouvements.size(), unresolved = merged.unresolved,
         movements = merged.movements, stocks = merged.data.stocks.size()] {
            runBestEffort("STOCK_MERGE_FINDINGS_LOG_FAILED", [&] {
                logDuplicates(duplicates, now);
                logMergeTotals(byUuid, kept, unresolved, movements, stocks);
            });
            --g_mergeFindingsUnlogged;
        });
}

// The snapshot of `accepted` and its canonical merge (as _buildStockSnapshot
// then _applyLocalPendingChanges give them), the rules run on the compact
// records of the facts: `records`, made as the rows were read when
// `recordOfRow` gives each row's record by its place, else empty. Only the
// movements the merge keeps are built, each once.
FactMerge mergeFacts(const OfflineStockApplyEngine::LocalRows& rows, const Accepted& accepted,
                     std::unique_ptr<CompactStockMovements> records, const std::vector<std::uint32_t>* recordOfRow)
{
    FactMerge out;
    StepLaps laps(out.steps, "merge.");
    const Json now = toStd(SyncTime::nowLocalIso());
    // What the movements of one product share, read once; no product record
    // when it cannot be read.
    struct Carried {
        std::optional<std::optional<Produit>> produit;
        std::optional<std::int64_t> produitId;
        InternedText candidate;
        // Why the product cannot be read, and whether a row said so already.
        std::string failure;
        bool reported = false;
        // Whether a counted movement handed the product to the stock lines.
        bool listed = false;
    };
    // Each product's by its number in the lookup (0 for none known), made
    // on the thread pool; each row's found by its product's number, without
    // reading its text again (a year of rows, read in another order than
    // their texts are stored in, missed the processor's caches at nearly
    // every row). Rows are always read with a lookup; without one, none
    // has a product.
    const OfflineStockApplyEngine::Lookup noLookup;
    const auto& numbers = rows.lookup ? rows.lookup->known : noLookup.known;
    std::vector<std::string_view> uuidOfNumber(numbers.size() + 1);
    for (const auto& [uuid, number] : numbers)
        uuidOfNumber[number] = uuid;
    std::vector<Carried> carriedByNumber(uuidOfNumber.size());
    forEachChunk(uuidOfNumber.size(), 1024, [&](std::size_t first, std::size_t end) {
        for (std::size_t number = first; number < end; ++number) {
            Carried& carried = carriedByNumber[number];
            const std::string_view canonical = uuidOfNumber[number];
            try {
                const Produit& product = movementProduct(rows, canonical);
                carried.produit = std::optional<Produit>(product);
                carried.produitId = positiveId(product);
            } catch (const std::exception& error) { // logged on the interface thread (skipped)
                carried.failure = error.what();
            }
            carried.candidate = canonicalUuidOrEmpty(std::string(canonical));
        }
    });
    std::vector<Carried*> carriedOfRow(accepted.size());
    forEachChunk(accepted.size(), 4096, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const auto& [row, canonical] = accepted[i];
            // The row's own product, unless the resolver gave it another.
            std::uint32_t number = row->product;
            if (canonical.data() != row->canonical.data() || canonical.size() != row->canonical.size()) {
                const auto found = numbers.find(canonical);
                number = found != numbers.end() ? found->second : 0;
            }
            carriedOfRow[i] = &carriedByNumber[number];
        }
    });
    // A row whose product cannot be read is skipped, the first row of each
    // such product with why.
    const auto carriedOf = [&](std::size_t i) -> Carried* {
        Carried& carried = *carriedOfRow[i];
        if (carried.produit)
            return &carried;
        out.skipped.emplace_back(carried.reported ? std::string("unreadable product") : carried.failure);
        carried.reported = true;
        return nullptr;
    };

    // Position -> index in `accepted` and what its product carries, with
    // what the merge's order reads.
    std::vector<std::uint32_t> source;
    std::vector<Carried*> carriedAt;
    FactDates dates;
    std::vector<bool> resolved;
    reserveInHugePages(source, accepted.size());
    reserveInHugePages(carriedAt, accepted.size());
    CompactStockMovements& compact = *records;
    const std::optional<QDateTime> nowDate = recordDateTimeValue(now);
    // Which rows name themselves as their product (rare), found on the
    // thread pool: as their reading found, but for a row given another
    // product since (rare), whose text is looked at.
    std::vector<std::uint8_t> namesItself(accepted.size());
    forEachChunk(accepted.size(), 4096, [&accepted, &namesItself](std::size_t first, std::size_t end) {
        for (std::size_t i = first; i < end; ++i) {
            const auto& [row, canonical] = accepted[i];
            namesItself[i] = canonical == row->canonical ? row->namesItself : canonical == row->fact.view().movementUuid;
        }
    });
    // The rows whose product can be read, in order; the whole movement of
    // each row naming itself as its product (rare), by position: its record
    // comes from it.
    std::map<std::size_t, StockMovement> selfNamedMovements;
    RepeatedTexts repeated;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const auto& [row, canonical] = accepted[i];
        Carried* carried = carriedOf(i);
        if (carried == nullptr)
            continue;
        if (namesItself[i] != 0) {
            // Rare: the reader reports a row naming itself as its product.
            try {
                StockMovement whole = movementOf(row->fact.view(), canonical, movementProduct(rows, canonical),
                                                 std::nullopt, std::nullopt, now, repeated);
                selfNamedMovements.emplace(source.size(), std::move(whole));
            } catch (const std::exception& error) { // logged on the interface thread (skipped)
                out.skipped.emplace_back(error.what());
                continue;
            }
        }
        source.push_back(static_cast<std::uint32_t>(i));
        carriedAt.push_back(carried);
    }
    // The date of a row naming itself is its whole movement's.
    dates.fill(
        source.size(),
        [&](std::size_t p) -> std::optional<qint64> {
            const OfflineStockApplyEngine::MovementRow& row = *accepted[source[p]].first;
            if (!row.plainUtcDate || selfNamedMovements.contains(p))
                return std::nullopt;
            return row.plainUtcMillis;
        },
        [&](std::size_t p) -> std::optional<StockMovementFactView::Date> {
            if (selfNamedMovements.contains(p))
                return std::nullopt;
            return accepted[source[p]].first->fact.view().date;
        },
        [&](std::size_t p) { return selfNamedMovements.at(p).dateMouvement; }, nowDate);
    resolved.reserve(source.size());
    for (std::size_t p = 0; p < source.size(); ++p) {
        const PackedStockMovementFact& fact = accepted[source[p]].first->fact;
        const auto self = selfNamedMovements.find(p);
        // The candidate is trimmed and valid, or empty.
        const InternedText& candidate =
            self != selfNamedMovements.end() ? self->second.productKeyCandidate : carriedAt[p]->candidate;
        if (candidate.empty()) {
            ++out.orphanMovements;
            if (out.orphanSamples.size() < 5)
                out.orphanSamples.push_back(
                    Json{{"mouvement_uuid", fact.view().movementUuid}, {"product_key_candidate", candidate.str()}});
        }
        resolved.push_back(!candidate.empty());
    }
    laps.lap("records_rows");

    // The record of each position: the one made as its row was read, when
    // the merge takes the row as it was resolved then; the others' go in
    // now, those of rows naming themselves from their whole movement. The
    // rules are handed records, the merge's order kept.
    constexpr std::uint32_t kNoRecord = MovementRecords::kNoRecord;
    std::vector<std::uint32_t> recordAt(source.size(), kNoRecord);
    if (recordOfRow != nullptr) {
        const OfflineStockApplyEngine::MovementRow* const first = rows.movements.rows.data();
        forEachChunk(source.size(), 4096, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                const auto& [row, canonical] = accepted[source[p]];
                const bool asResolved =
                    canonical.data() == row->canonical.data() && canonical.size() == row->canonical.size();
                if (asResolved && namesItself[source[p]] == 0)
                    recordAt[p] = (*recordOfRow)[static_cast<std::size_t>(row - first)];
            }
        });
    }
    std::vector<std::uint32_t> missing;
    for (std::uint32_t p = 0; p < source.size(); ++p) {
        if (recordAt[p] == kNoRecord && !selfNamedMovements.contains(p))
            missing.push_back(p);
    }
    // The candidates are canonical product uuids, or empty: one key each.
    std::unordered_map<const Carried*, std::uint32_t> productKeys;
    const std::size_t firstMissing = compact.size();
    compact.appendAll(
        missing.size(),
        [&](std::size_t k) {
            const std::uint32_t p = missing[k];
            return MovementRecordStream::fieldsOf(accepted[source[p]].first->fact.view(), carriedAt[p]->candidate,
                                                  dates.sortMillis(p));
        },
        [&](std::size_t k) {
            const Carried* carried = carriedAt[missing[k]];
            const auto [found, inserted] = productKeys.try_emplace(carried, 0);
            if (inserted && validProductUuidText(carried->candidate))
                found->second = compact.productKey(carried->candidate);
            return found->second;
        });
    for (std::size_t k = 0; k < missing.size(); ++k)
        recordAt[missing[k]] = static_cast<std::uint32_t>(firstMissing + k);
    for (const auto& [p, whole] : selfNamedMovements) {
        recordAt[p] = static_cast<std::uint32_t>(compact.size());
        compact.append(whole);
    }
    // Every record is in: their key tables go before the rules' own.
    compact.endAppending();
    out.movements = source.size();
    std::vector<std::uint32_t> positionOf(compact.size(), kNoRecord);
    for (std::uint32_t p = 0; p < source.size(); ++p)
        positionOf[recordAt[p]] = p;
    // The records at a list of positions, and the positions of a list of records.
    const auto mapped = [](const CompactStockMovements::Positions& from, const std::vector<std::uint32_t>& to) {
        CompactStockMovements::Positions through(from.size());
        forEachChunk(from.size(), 1 << 16, [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i)
                through[i] = to[from[i]];
        });
        return through;
    };
    laps.lap("records");

    const auto dated = [&](std::uint32_t p) { return dates.dated(p); };
    const auto uuidText = [&](std::uint32_t p) { return compact.keyText(compact.uuidKey(recordAt[p])); };
    // One movement per uuid: the earliest dated copy, else a resolved one, as
    // the merge of whole movements chooses.
    const auto replaces = [&](std::uint32_t incoming, std::uint32_t stored) {
        if (dated(incoming) && dated(stored))
            return dates.before(incoming, stored);
        if (dated(incoming) != dated(stored))
            return dated(incoming);
        if (resolved[incoming] != resolved[stored])
            return static_cast<bool>(resolved[incoming]);
        return uuidText(incoming) < uuidText(stored);
    };
    CompactStockMovements::Positions byUuid;
    std::vector<std::uint32_t> slotOfUuid;
    for (std::uint32_t p = 0; p < source.size(); ++p) {
        const std::uint32_t key = compact.uuidKey(recordAt[p]);
        if (key == 0) {
            ++out.unresolved;
            continue;
        }
        if (key >= slotOfUuid.size())
            slotOfUuid.resize(std::max<std::size_t>(key + 1, slotOfUuid.size() * 2), 0);
        std::uint32_t& slot = slotOfUuid[key];
        if (slot == 0) {
            byUuid.push_back(p);
            slot = static_cast<std::uint32_t>(byUuid.size());
            continue;
        }
        std::uint32_t& stored = byUuid[slot - 1];
        const std::string k(uuidText(p));
        if (replaces(p, stored)) {
            out.duplicates.emplace_back(true, k, std::string(uuidText(p)), std::string(uuidText(stored)));
            stored = p;
        } else {
            out.duplicates.emplace_back(false, k, std::string(uuidText(stored)), std::string(uuidText(p)));
        }
    }
    out.byUuid = byUuid.size();
    laps.lap("by_uuid");

    CompactStockMovements::Positions kept = mapped(compact.dedupe(mapped(byUuid, recordAt)), positionOf);
    laps.lap("dedupe");
    std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (dated(a) && dated(b))
            return dates.before(a, b);
        if (dated(a) != dated(b))
            return dated(a);
        return uuidText(a) < uuidText(b);
    });
    laps.lap("sort");
    const CompactStockMovements::Positions keptRecords = mapped(kept, recordAt);
    const CompactStockMovements::Positions countedRecords = compact.dedupe(keptRecords);
    laps.lap("dedupe_sorted");
    std::vector<const Produit*> carriedProducts;
    // Each product once, in the order the counted movements first carry it
    // (the stock lines look at a product's first copy alone).
    for (const std::uint32_t record : countedRecords) {
        Carried& carried = *carriedAt[positionOf[record]];
        if (*carried.produit && !std::exchange(carried.listed, true))
            carriedProducts.push_back(&**carried.produit);
    }
    // A de-duplication that gives back its input gives it back again.
    const StockResult totals =
        compact.totals(countedRecords == keptRecords ? countedRecords : compact.dedupe(countedRecords));
    addStockLinesAndProducts(out.data, rows.products, carriedProducts, totals);
    records.reset();
    laps.lap("totals");
    // The largest list a rebuild makes, in fresh memory, its movements made
    // on the thread pool (a year of them took most of a second here), but
    // for those of rows naming themselves as their product, which go
    // through the record reader, in order, after.
    reserveTouchedInHugePages(out.data.mouvements, kept.size());
    out.data.mouvements.resize(kept.size());
    StockMovement* const made = out.data.mouvements.data();
    forEachChunk(kept.size(), 4096, [&, made](std::size_t first, std::size_t end) {
        RepeatedTexts inChunk;
        for (std::size_t i = first; i < end; ++i) {
            const std::uint32_t p = kept[i];
            if (namesItself[source[p]] != 0)
                continue;
            const Carried& carried = *carriedAt[p];
            made[i] = keptMovementOf(accepted[source[p]].first->fact.view(), carried.candidate, carried.produitId,
                                     *carried.produit, dates.date(p), inChunk);
        }
    });
    for (std::size_t i = 0; i < kept.size() && !selfNamedMovements.empty(); ++i) {
        const std::uint32_t p = kept[i];
        if (namesItself[source[p]] != 0) {
            const auto& [row, canonical] = accepted[source[p]];
            out.data.mouvements[i] = movementOf(row->fact.view(), canonical, movementProduct(rows, canonical),
                                                *carriedAt[p]->produit, dates.date(p), now, repeated);
        }
    }
    laps.lap("kept_movements");
    return out;
}

} // namespace

void OfflineStockApplyEngine::_waitForMergeFindings()
{
    while (g_mergeFindingsUnlogged > 0)
        QThread::msleep(1);
}

QCoro::Task<StockData> OfflineStockApplyEngine::_mergeRows(const LocalRows& rows)
{
    // The records made as the rows were read, unless another merge of the
    // rows took them; else the merge's records take their room (tables of a
    // year of keys, touched a page at a time) on the rebuild's worker thread
    // while the rows are judged. The merge comes after on the same thread.
    MovementRecords* const made =
        rows.movements.records && rows.movements.records->compact ? rows.movements.records.get() : nullptr;
    std::unique_ptr<CompactStockMovements> madeRecords = made != nullptr ? std::move(made->compact) : nullptr;
    QFuture<std::unique_ptr<CompactStockMovements>> room;
    if (made == nullptr)
        room = QtConcurrent::run(&RebuildWorkerThreads::counting(), [expected = rows.movements.size()] {
            return std::make_unique<CompactStockMovements>(expected);
        });
    const Accepted accepted = co_await _acceptedMovementRows(rows);
    try {
        SyncIdempotencyService::instance().endBatch();
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_IDEMPOTENCY_BATCH_END_FAILED", error.what());
    }
    std::function<QCoro::Task<StockData>()> merge = [&rows, &accepted, &room, &madeRecords,
                                                      made]() -> QCoro::Task<StockData> {
        // Seconds at a year of movements: on the rebuild's worker thread, so
        // the window stays responsive. The rows belong to this rebuild.
        const auto count = [&rows, &accepted, &room, &madeRecords, made] {
            // Taken out of the future: the records go as soon as the merge lets go of them.
            FactMerge merged = made != nullptr
                ? mergeFacts(rows, accepted, std::move(madeRecords), &made->recordOfRow)
                : mergeFacts(rows, accepted, room.takeResult(), nullptr);
            for (const std::string& error : merged.skipped)
                logSwallowedFailure("STOCK_SNAPSHOT_MOVEMENT_SKIPPED", error.c_str());
            logUnresolvedReport(merged.data.produits, merged.orphanMovements, merged.orphanSamples);
            logMergeFindingsLater(merged);
            return merged;
        };
        QFuture<FactMerge> counting = QtConcurrent::run(&RebuildWorkerThreads::counting(), count);
        FactMerge merged = co_await takeFutureResult(std::move(counting));
        std::move(merged.steps.begin(), merged.steps.end(), std::back_inserter(_stepTimes()));
        co_return std::move(merged.data);
    };
    try {
        co_return co_await StockMergeGuardService::instance().runWithLock<StockData>(std::move(merge));
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_MERGE_FAILED", error.what());
    }
    // What a failed merge publishes: the snapshot as it is.
    co_return co_await _buildStockSnapshot(rows);
}
