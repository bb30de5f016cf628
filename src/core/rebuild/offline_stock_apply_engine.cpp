#include "core/rebuild/offline_stock_apply_engine.h"

#include "core/rebuild/movement_record_stream.h"
#include "core/rebuild/movement_row_resolution.h"
#include "core/rebuild/rebuild_worker_threads.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_sync_service.h"
#include "core/platform/preference_value_files.h"
#include "core/platform/preferences_store.h"
#include "core/platform/session_hooks.h"
#include "core/session/runtime_reset_guard.h"
#include "core/stock/stock_merge_guard_service.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/sync_engine/sync_engine.h"
#include "core/utils/async_task.h"
#include "core/utils/exception_text.h"
#include "core/utils/future_result.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/release_aside.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "models/record_readers.h"
#include "repositories/produit_repository.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

namespace {

bool g_loading = false;

void logRecord(Json record)
{
    try {
        SyncFileLogger::logFailure(record);
    } catch (...) { // a lost diagnostic never stops a rebuild
    }
}

Json withTimestamp(Json record)
{
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    return record;
}

// Indexes of the movement rows that a sale may be matched by, as views into
// the rows. Only the local ids are indexed at once: every sale of a sound file
// is found by them, and the other indexes are built the first time a sale is
// not.
class SaleMatchIndex {
public:
    explicit SaleMatchIndex(const OfflineStockApplyEngine::MovementRows& rows) : m_rows(rows)
    {
        m_byLocalId.reserve(rows.size() * 2);
        for (const auto& row : rows) {
            const StockMovementFactView fact = row.fact.view();
            m_byLocalId.insert(fact.saleLocalId);
            m_byLocalId.insert(keyTrimView(fact.reference.value_or(std::string_view())));
        }
    }

    bool coversLocalId(const std::string& r) const { return !r.empty() && m_byLocalId.count(r) != 0; }

    bool covers(const std::string& r, const std::string& s)
    {
        if (coversLocalId(r))
            return true;
        if (s.empty())
            return false;
        buildTheOthers();
        if (m_byUuid.count(s) != 0)
            return true;
        if (s.size() == 36 && validateProductUuid(s))
            return m_uuidPieces.count(s) != 0;
        for (const std::string_view u : m_saleMovementUuids) {
            if (u.find(s) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    void buildTheOthers()
    {
        if (m_built)
            return;
        m_built = true;
        m_saleMovementUuids.reserve(m_rows.size());
        for (const auto& row : m_rows) {
            const StockMovementFactView fact = row.fact.view();
            m_byUuid.insert(fact.saleUuid);
            m_byUuid.insert(keyTrimView(fact.reference.value_or(std::string_view())));
            const std::string_view u = fact.saleMovementUuid;
            m_saleMovementUuids.push_back(u);
            m_uuidPieces.insert(u);
            for (std::size_t i = 0; i + 36 <= u.size(); ++i) {
                if (u[i + 8] == '-' && u[i + 13] == '-' && validateProductUuid(std::string(u.substr(i, 36))))
                    m_uuidPieces.insert(u.substr(i, 36));
            }
        }
    }

    const OfflineStockApplyEngine::MovementRows& m_rows;
    std::unordered_set<std::string_view> m_byLocalId; // a and f
    bool m_built = false;
    std::unordered_set<std::string_view> m_byUuid;     // b and f
    std::unordered_set<std::string_view> m_uuidPieces; // uuid-shaped substrings of u, and u itself
    // Every u, in row order: the rows hold them packed.
    std::vector<std::string_view> m_saleMovementUuids;
};

// For each sale, whether a movement names its local id (as its sale or its
// reference): SaleMatchIndex::coversLocalId of it, found by one pass over the
// movements through an index of the sales, far fewer.
std::vector<bool> localIdsNamed(const std::vector<LeanMovementReader::LocalIdRow>& sales,
                                const OfflineStockApplyEngine::MovementRows& rows)
{
    std::unordered_map<std::string_view, bool> named;
    named.reserve(sales.size());
    for (const LeanMovementReader::LocalIdRow& sale : sales) {
        if (sale.localId && !sale.localId->empty())
            named.emplace(*sale.localId, false);
    }
    const auto mark = [&named](std::string_view key) {
        if (const auto found = named.find(key); found != named.end())
            found->second = true;
    };
    for (const auto& row : rows) {
        const StockMovementFactView fact = row.fact.view();
        mark(fact.saleLocalId);
        mark(keyTrimView(fact.reference.value_or(std::string_view())));
    }
    std::vector<bool> out;
    out.reserve(sales.size());
    for (const LeanMovementReader::LocalIdRow& sale : sales)
        out.push_back(sale.localId && !sale.localId->empty() && named.at(*sale.localId));
    return out;
}

std::vector<std::pair<std::string, double>> g_stepTimes;

bool sameProduct(const Produit& a, const Produit& b)
{
    return a.id() == b.id() && a.code() == b.code() && a.codeBarres() == b.codeBarres() && a.nom() == b.nom()
        && a.description() == b.description() && a.prixVente() == b.prixVente() && a.prixAchat() == b.prixAchat()
        && a.stockMinimum() == b.stockMinimum() && a.actif() == b.actif() && a.icon() == b.icon()
        && a.createdAt() == b.createdAt() && a.clientUuid() == b.clientUuid() && a.produitUuid() == b.produitUuid();
}

// The text StockMovement::toJson().dump() gives, built without the tree: a
// year of movements names a few thousand products, so each product's text is
// made once and copied in, and each value goes through the JSON encoder alone
// (same escaping and number forms).
class StockMovementText {
public:
    void append(const StockMovement& m, std::string& out)
    {
        Json productId = orNull(m.produitId);
        if (productId.is_null() && m.produit)
            productId = m.produit->id();
        const auto field = [&out](const char* name, const Json& value) {
            out += out.back() == '{' ? "\"" : ",\"";
            out += name;
            out += "\":";
            out += value.dump();
        };
        out += '{';
        field("id", Json(m.id));
        field("date_mouvement", dateTimeJson(m.dateMouvement));
        out += R"(,"produit":)";
        out += m.produit ? productText(*m.produit) : orNull(m.produitId).dump();
        field("produit_id", productId);
        field("product_id", productId);
        const Json resolved = orNull(m.productUuidResolved);
        field("product_uuid_resolved", resolved);
        field("produit_uuid_resolved", resolved);
        field("type", Json(m.type));
        field("quantite", Json(m.quantite));
        field("stock_avant", Json(m.stockAvant));
        field("stock_apres", Json(m.stockApres));
        field("reference", Json(m.reference));
        field("motif", Json(m.motif));
        field("mouvement_uuid", Json(m.mouvementUuid));
        out += '}';
    }

private:
    // Products of one uuid may differ (a local movement carries its own copy):
    // the text is reused only for the same fields.
    const std::string& productText(const Produit& product)
    {
        auto found = m_products.find(product.produitUuid());
        if (found == m_products.end() || !sameProduct(found->second.first, product))
            found = m_products.insert_or_assign(product.produitUuid(), std::make_pair(product, product.toJson().dump())).first;
        return found->second.second;
    }

    std::unordered_map<std::string, std::pair<Produit, std::string>> m_products;
};

struct SaleFacts {
    std::string r;
    std::string s;
    bool flagged = false;
    std::size_t lines = 0;
};

// What a sales check run beside the merge found: its reports, or why it failed.
struct SalesCheck {
    std::vector<Json> reports;
    std::optional<std::string> failure;
};

QCoro::Task<SalesCheck> checkSales(OfflineStockApplyEngine& engine, const OfflineStockApplyEngine::LocalRows& rows)
{
    SalesCheck out;
    try {
        out.reports = co_await engine._ensureLocalMovementsForSales(rows);
    } catch (...) { // logged by the rebuild where the check's outcome is taken
        out.failure = toStd(currentExceptionMessage());
    }
    co_return out;
}

// The stored movement rows, or why they could not be counted.
struct MovementCount {
    std::optional<qint64> rows;
    std::optional<std::string> failure;
};

QCoro::Task<MovementCount> countMovementRows(LocalDatabase& db)
{
    MovementCount out;
    try {
        const std::vector<Json> counted =
            co_await db.query(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = 'stock_movements'"));
        out.rows = counted.empty() ? 0 : counted.front().front().get<qint64>();
    } catch (...) { // logged by the rebuild where the count is taken
        out.failure = toStd(currentExceptionMessage());
    }
    co_return out;
}

} // namespace

QCoro::Task<std::vector<Json>> OfflineStockApplyEngine::_ensureLocalMovementsForSales(const LocalRows& rows)
{
    const MovementRows& movements = rows.movements;
    std::function<std::optional<SaleFacts>(const LeanMovementReader::RawRow&, const Json&)> reduce =
        [](const LeanMovementReader::RawRow& row, const Json& p) {
            SaleFacts sale;
            sale.r = row.localId.value_or("");
            sale.s = keyTrim(textOr(p, {"sale_uuid", "facture_uuid", "invoice_uuid", "entity_uuid"}, sale.r));
            const auto isTrue = [&p](const char* key) {
                const auto found = p.find(key);
                return found != p.end() && found->is_boolean() && found->get<bool>();
            };
            sale.flagged = isTrue("stock_movement_created") || isTrue("stock_movements_created") ||
                           !isAbsent(p, "stock_movements");
            const Json* lines = firstNonNull(p, {"lignes", "lines"});
            sale.lines = lines != nullptr && (lines->is_array() || lines->is_object()) ? lines->size() : 0;
            return std::optional<SaleFacts>(std::move(sale));
        };
    // A sale whose own row id a movement names is covered whatever its payload
    // holds: only the other sales are decoded, in reading order.
    const std::vector<LeanMovementReader::LocalIdRow> saleIds =
        co_await LeanMovementReader::saleLocalIds(LocalDatabase::instance());
    // The matching walks every movement row: on the thread pool, as a year of
    // rows takes a large part of a second.
    const auto unmatchedOf = [&saleIds, &movements] {
        const std::vector<bool> named = localIdsNamed(saleIds, movements);
        std::vector<std::int64_t> unmatched;
        for (std::size_t i = 0; i < saleIds.size(); ++i) {
            if (!named[i])
                unmatched.push_back(saleIds[i].rowId);
        }
        return unmatched;
    };
    std::vector<std::int64_t> unmatched = co_await takeFutureResult(QtConcurrent::run(unmatchedOf));
    const std::vector<SaleFacts> sales =
        co_await LeanMovementReader::readIds<SaleFacts>(LocalDatabase::instance(), std::move(unmatched), std::move(reduce));
    const auto reportsOf = [&sales, &movements] {
        // The movements are indexed by every key only for a sale left to judge.
        std::optional<SaleMatchIndex> index;
        std::vector<Json> reports;
        for (const SaleFacts& sale : sales) {
            if ((sale.r.empty() && sale.s.empty()) || sale.flagged)
                continue;
            if (!index)
                index.emplace(movements);
            if (index->covers(sale.r, sale.s))
                continue;
            reports.push_back(withTimestamp(Json{
                {"event", "SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED"},
                {"sale_local_id", sale.r},
                {"sale_uuid", sale.s},
                {"lines_count", sale.lines},
                {"note", "FactureRepository is the only writer of POS sale stock movements. Auto-create in rebuild "
                         "is disabled to prevent repeated stock decrement on navigation."}}));
        }
        return reports;
    };
    co_return co_await takeFutureResult(QtConcurrent::run(reportsOf));
}

OfflineStockApplyEngine::OfflineStockApplyEngine()
{
    SessionHooks::set(SessionHooks::Hook::ResetStockEngine, []() -> QCoro::Task<> {
        OfflineStockApplyEngine::instance().reset();
        co_return;
    });
    // The push logs the stock before and after it; keys sorted so two maps compare line by line.
    SyncEngine::instance().setStockMapSource([]() -> QCoro::Task<Json> {
        const auto computed = co_await OfflineStockApplyEngine::instance().computeCurrentStockMap();
        const std::map<std::string, double> sorted(computed.begin(), computed.end());
        Json map = Json::object();
        for (const auto& [uuid, quantity] : sorted)
            map[uuid] = quantity;
        co_return map;
    });
}

OfflineStockApplyEngine& OfflineStockApplyEngine::instance()
{
    return processInstance<OfflineStockApplyEngine>();
}

bool OfflineStockApplyEngine::isLoading()
{
    return g_loading;
}

QCoro::Task<StockData> OfflineStockApplyEngine::loadStockData()
{
    const SharedStockData shared = co_await loadSharedStockData();
    co_return StockData{*shared.stocks, *shared.mouvements, *shared.produits};
}

QCoro::Task<SharedStockData> OfflineStockApplyEngine::loadSharedStockData()
{
    if (RuntimeResetGuard::inProgress())
        co_return SharedStockData{makeSharedList<StockItem>({}), makeSharedList<StockMovement>({}), makeSharedList<Produit>({})};
    if (g_loading)
        co_return MemoryCacheService::instance().sharedStockData();
    g_loading = true;
    try {
        SharedStockData data = co_await rebuild();
        g_loading = false;
        co_return data;
    } catch (...) {
        g_loading = false;
        throw;
    }
}

QCoro::Task<SharedStockData> OfflineStockApplyEngine::rebuild()
{
    PreferencesStore& preferences = PreferencesStore::instance();
    LocalDatabase& db = LocalDatabase::instance();
    MemoryCacheService& cache = MemoryCacheService::instance();
    g_stepTimes.clear();
    StepLaps clock(g_stepTimes);
    // A picture of lists the cache has replaced since is read no more: it
    // goes before this rebuild reads, not beside its largest moment.
    StockFacade::releaseStalePicture();
    try {
        co_await db.repairs().enforceUuidOnlyForStockMovements();
    } catch (...) {
        logSwallowedFailure("STOCK_REBUILD_UUID_ONLY_ENFORCE_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    clock.lap("uuid_only_repair");
    // The lists published before, held rather than copied: a copy of every
    // movement is made only in the rare case they are put back.
    SharedList<StockItem> previousStocks = cache.stocks();
    SharedList<StockMovement> previousMouvements = cache.mouvements();
    SharedList<Produit> previousProduits = cache.produits();
    co_await db.repairs().repairDuplicateProductResolution();
    clock.lap("duplicate_product_repair");

    try {
        co_await ProductUuidAliasService::instance().repairAllProductAliases(QStringLiteral("stock_rebuild_pre_products"));
    } catch (...) {
        logSwallowedFailure("STOCK_REBUILD_ALIAS_REPAIR_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    clock.lap("alias_repair");
    try {
        co_await db.repairs().repairCorruptedStockMovementProductUuids();
    } catch (...) {
        logSwallowedFailure("STOCK_REBUILD_MOVEMENT_UUID_REPAIR_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    clock.lap("movement_product_repair");
    // Read once: the rows' read below takes the same list. The movement rows
    // are read on the database thread while the list is made here and on the
    // thread pool (a year of rows takes seconds to read; the products'
    // list, a large part of one).
    ProduitRepository& repository = ProduitRepository::instance();
    ProduitRepository::StoredRead stored = co_await repository.readLocalProduits();
    // Read ahead of the movement rows, so the file's check below does not wait for them.
    QCoro::Task<bool> twoUuids = db.repairs().productServerIdWithTwoUuids();
    // Resolved as they are read, once the products are known, and their
    // records made for the merge.
    auto resolving = std::make_shared<MovementRowResolution>(std::make_shared<MovementRecordStream>());
    QCoro::Task<ReadMovements> movements = _readMovements(resolving);
    std::optional<std::vector<Produit>> products;
    try {
        products = co_await repository.localProduitsOf(std::move(stored));
        co_await cache.setProduitsAside(*products, ProductSource::warmCache);
    } catch (...) {
        logSwallowedFailure("STOCK_REBUILD_PRODUCTS_READ_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    clock.lap("products");
    std::exception_ptr checkFailure;
    bool readAhead = false;
    try {
        co_await cache.assertUniqueProductResolutionInMemory();
        const bool divergent = co_await std::move(twoUuids);
        readAhead = true;
        co_await db.repairs().assertUniqueProductResolution(divergent);
    } catch (...) { // rethrown below, once the reads under way have ended
        checkFailure = std::current_exception();
    }
    clock.lap("unique_product_checks");
    if (checkFailure) {
        if (!readAhead) {
            try {
                co_await std::move(twoUuids);
            } catch (...) { // the check that failed first is the one passed on
            }
        }
        co_await std::move(movements);
        std::rethrow_exception(checkFailure);
    }

    LocalRows rows = co_await _readLocalRows(std::move(products), std::move(movements), std::move(resolving));
    clock.lap("read_rows");
    // While the merge counts on its worker thread the database thread is idle:
    // the sales check (detection only, over the rows the merge reads) and the
    // count of stored movements read then. The check's reports are logged once
    // the merge is over, the count is used where it was read before.
    QCoro::Task<SalesCheck> salesCheck = checkSales(*this, rows);
    QCoro::Task<MovementCount> movementCount = countMovementRows(db);
    std::optional<StockData> merged;
    std::exception_ptr mergeFailure;
    try {
        merged = co_await _mergeRows(rows);
    } catch (...) { // rethrown below, once the sales check that reads the same rows has ended
        mergeFailure = std::current_exception();
    }
    clock.lap("merge");
    const SalesCheck sales = co_await std::move(salesCheck);
    if (sales.failure)
        logSwallowedFailure("STOCK_REBUILD_SALE_MOVEMENT_CHECK_FAILED", sales.failure->c_str());
    for (const Json& report : sales.reports)
        logRecord(report);
    clock.lap("sales_check");
    if (mergeFailure)
        std::rethrow_exception(mergeFailure);
    StockData data = std::move(*merged);
    const auto dbMovements = static_cast<std::int64_t>(rows.movements.size());
    // The rows' facts are the largest thing a rebuild reads: gone before the
    // movements are published.
    releaseAside(std::exchange(rows, LocalRows{}));

    const auto rebuilt = static_cast<std::int64_t>(data.mouvements.size());
    if (dbMovements != rebuilt) {
        logRecord(withTimestamp(Json{{"event", "MOVEMENT_COUNT_DIFFERENCE_AFTER_QUARANTINE"},
                                     {"db_movements", dbMovements},
                                     {"rebuilt_valid_movements", rebuilt},
                                     {"excluded_or_quarantined", dbMovements - rebuilt},
                                     {"note", "invalid movements are excluded from stock/UI, DB rows are preserved"}}));
    }
    if (data.mouvements.empty() && !previousMouvements->empty()) {
        const StockData previous{*previousStocks, *previousMouvements, *previousProduits};
        logRecord(Json{{"event", "CRITICAL_STOCK_DATA_LOSS_DETECTED"},
                       {"previous_mouvements", previous.mouvements.size()},
                       {"rebuilt_mouvements", 0},
                       {"action", "REVERTED_TO_PREVIOUS_CACHE"}});
        _updateMemoryCache(previous);
        _persistStockCache(previous);
        co_return SharedStockData{previousStocks, previousMouvements, previousProduits};
    }
    // "stock_cache" is not removed with the other caches: it is written again
    // below, and left as it is when its text did not change.
    runBestEffort("CACHE_PREFERENCE_CLEAR_FAILED",
                  [&preferences] { preferences.remove(QStringLiteral("cached_produits")); });
    runBestEffort("STOCK_REBUILD_UI_STATE_CLEAR_FAILED", [&] { cache.clearTransientUiStateOnly(); });
    try {
        // The cached movements are replaced just below: cleaning them would be
        // thrown away, only the local ones need judging.
        if (_memoryCacheTakes(data))
            co_await cache.cleanLocalMouvementsAgainstDb();
        else
            co_await cache.cleanMouvementsAgainstDb();
    } catch (...) {
        logSwallowedFailure("STOCK_REBUILD_MOVEMENT_CLEAN_FAILED", toStd(currentExceptionMessage()).c_str());
    }
    clock.lap("cache_clear_and_clean");
    const SharedStockData answer = publishShared(std::move(data));
    // Nothing can put the earlier lists back now: released with the stock
    // read's picture of them, on another thread (a year of movements takes
    // seconds to free).
    StockFacade::releaseStalePicture();
    releaseAside(std::move(previousStocks));
    releaseAside(std::move(previousMouvements));
    releaseAside(std::move(previousProduits));
    clock.lap("memory_cache_update");
    _queueStockCacheWrite(answer.stocks, answer.mouvements, answer.produits);
    clock.lap("stock_cache_write_queued");
    runBestEffort("STOCK_REBUILD_MOVEMENTS_NOTICE_FAILED", [&] {
        NotificationSyncService::instance().notify(QStringLiteral("OFFLINE_MOVEMENTS_UPDATED"),
                                                   Json{{"count", cache.mouvements()->size()}});
    });
    const MovementCount counted = co_await std::move(movementCount);
    if (counted.failure)
        logSwallowedFailure("STOCK_REBUILD_MOVEMENT_COUNT_FAILED", counted.failure->c_str());
    if (counted.rows && *counted.rows > 0 && answer.mouvements->empty()) {
        logRecord(withTimestamp(Json{{"event", "CRITICAL_ASSERTION_FAILURE_MOVEMENTS_LOST"},
                                     {"db_movements", *counted.rows},
                                     {"rebuilt_movements", 0}}));
    }
    clock.lap("notice_and_count");
    co_return answer;
}

QCoro::Task<> OfflineStockApplyEngine::refreshCache(StockData data)
{
    if (RuntimeResetGuard::inProgress())
        co_return;
    const SharedStockData published = publishShared(std::move(data));
    _queueStockCacheWrite(published.stocks, published.mouvements, published.produits);
}

SharedStockData OfflineStockApplyEngine::publishShared(StockData&& data)
{
    // The movements move into the cache when it takes them as they are (dated,
    // in date order: a merge's usual list); the answer and the "stock_cache"
    // text then share the cache's list. Otherwise the cache gets a copy.
    MemoryCacheService& cache = MemoryCacheService::instance();
    const SharedList<StockMovement> before = cache.mouvements();
    const bool moving = _memoryCacheTakes(data) && MemoryCacheService::takesAsGiven(data.mouvements);
    if (moving)
        publishToMemoryCache(data, [&data] { return std::move(data.mouvements); },
                             MemoryCacheService::AlreadyCollapsed{.inDateOrder = true});
    else
        _updateMemoryCache(data);
    // Every replacement publishes a new list; a publish that failed before it
    // left the movements here.
    const bool inCache = moving && cache.mouvements() != before;
    return SharedStockData{makeSharedList(std::move(data.stocks)),
                           inCache ? cache.mouvements() : makeSharedList(std::move(data.mouvements)),
                           makeSharedList(std::move(data.produits))};
}

QCoro::Task<std::unordered_map<std::string, double>> OfflineStockApplyEngine::computeCurrentStockMap()
{
    // Only the stock lines are read: shared, not a copy of every movement
    // made on the interface thread (a push asks for this map twice).
    const SharedStockData data = co_await loadSharedStockData();
    std::unordered_map<std::string, double> map;
    for (const StockItem& line : *data.stocks)
        map[keyLower(line.produit.produitUuid())] = line.quantite;
    co_return map;
}

void OfflineStockApplyEngine::reset()
{
    g_loading = false;
    runBestEffort("STOCK_ENGINE_IDEMPOTENCY_RESET_FAILED", [] { SyncIdempotencyService::instance().resetForTesting(); });
    runBestEffort("STOCK_ENGINE_MERGE_GUARD_RESET_FAILED", [] { StockMergeGuardService::instance().reset(); });
}

namespace {

bool unresolvedUuid(const std::string& uuid)
{
    const std::string trimmed = keyTrim(uuid);
    return trimmed.empty() || !validateProductUuid(trimmed);
}

void logUnresolvedUuids(const std::vector<Produit>& produits, std::int64_t stocks, std::int64_t movements,
                        Json sampleMovements)
{
    std::int64_t products = 0;
    Json sampleProducts = Json::array();
    for (const Produit& product : produits) {
        if (!unresolvedUuid(product.produitUuid()))
            continue;
        ++products;
        if (sampleProducts.size() < 5)
            sampleProducts.push_back(Json{{"id", product.id()}, {"code", product.code()}});
    }
    SyncFileLogger::logFailure(Json{{"event", "UNRESOLVED_UUID_REPORT"},
                                    {"products_without_uuid_count", products},
                                    {"orphan_stocks_count", stocks},
                                    {"orphan_movements_count", movements},
                                    {"sample_products_without_uuid", sampleProducts},
                                    {"sample_orphan_movements", std::move(sampleMovements)},
                                    {"logged_at", toStd(SyncTime::nowLocalIso())}});
}

} // namespace

void OfflineStockApplyEngine::runBootSanityChecks(const StockData& data)
{
    try {
        std::int64_t stocks = 0;
        for (const StockItem& line : data.stocks)
            stocks += unresolvedUuid(line.produit.produitUuid()) ? 1 : 0;
        std::int64_t movements = 0;
        Json sampleMovements = Json::array();
        for (const StockMovement& movement : data.mouvements) {
            if (!unresolvedUuid(movement.productUuidResolved.value_or("")))
                continue;
            ++movements;
            if (sampleMovements.size() < 5) {
                sampleMovements.push_back(Json{{"mouvement_uuid", movement.mouvementUuid ? Json(*movement.mouvementUuid) : Json()},
                                               {"product_key_candidate", movement.productKeyCandidate}});
            }
        }
        logUnresolvedUuids(data.produits, stocks, movements, std::move(sampleMovements));
    } catch (...) { // a report only
    }
}

void OfflineStockApplyEngine::logUnresolvedReport(const std::vector<Produit>& produits, std::int64_t movements,
                                                  Json samples)
{
    try {
        logUnresolvedUuids(produits, 0, movements, std::move(samples));
    } catch (...) { // a report only
    }
}

bool OfflineStockApplyEngine::writeStockCache(const StockData& data, QIODevice& out)
{
    return writeStockCache(data.stocks, data.mouvements, data.produits, out);
}

bool OfflineStockApplyEngine::writeStockCache(const std::vector<StockItem>& stocks,
                                              const std::vector<StockMovement>& mouvements,
                                              const std::vector<Produit>& produits, QIODevice& out,
                                              const std::function<bool()>& givenUp)
{
    // Written element by element: the whole document is never held in memory,
    // as a JSON tree or as one text.
    bool written = true;
    const auto put = [&out, &written, &givenUp](const std::string& text) {
        written = written && !(givenUp && givenUp())
            && out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    };
    const auto putList = [&put, &written](const auto& items, const auto& toJson) {
        for (std::size_t i = 0; written && i < items.size(); ++i)
            put((i > 0 ? "," : "") + toJson(items[i]).dump());
    };
    put(R"({"data":{"stocks":[)");
    putList(stocks, [](const StockItem& line) {
        return Json{{"id", line.id}, {"quantite", line.quantite}, {"produit", line.produit.toJson()}};
    });
    put(R"(],"mouvements":[)");
    StockMovementText movementText;
    std::string text;
    for (std::size_t i = 0; written && i < mouvements.size(); ++i) {
        text.assign(i > 0 ? "," : "");
        movementText.append(mouvements[i], text);
        put(text);
    }
    put(R"(],"produits":[)");
    putList(produits, [](const Produit& product) { return product.toJson(); });
    put("]}}");
    return written;
}

StepLaps::Steps& OfflineStockApplyEngine::_stepTimes()
{
    return g_stepTimes;
}

const std::vector<std::pair<std::string, double>>& OfflineStockApplyEngine::lastStepTimes()
{
    return g_stepTimes;
}

void OfflineStockApplyEngine::_persistStockCache(const StockData& data)
{
    runBestEffort("STOCK_CACHE_PERSIST_FAILED", [&] {
        _queueStockCacheWrite(makeSharedList(data.stocks), makeSharedList(data.mouvements), makeSharedList(data.produits));
    });
}

namespace {

// The number of the last "stock_cache" write queued (read by the writer
// thread too) and how many queued writes have not ended.
std::atomic<std::uint64_t> g_stockCacheWritesQueued{0};
int g_stockCacheWritesRunning = 0;

// What the writer thread did with one write.
struct StagedStockCache {
    // A later write was queued before this one began: nothing written.
    bool superseded = false;
    std::optional<QString> path;
    // A second name of the file `path` would replace, freed on the writer thread.
    std::optional<QString> replaced;
    // The stored value already is that text.
    bool stored = false;
};

// Files removed on the writer thread (a staged text not put in place, the
// text it replaced): a year of movements is a file whose removal the
// interface thread would wait for.
QFuture<void> dropStagedAside(const std::vector<QString>& paths)
{
    return QtConcurrent::run(&RebuildWorkerThreads::stockCacheWriting(), [paths] {
        for (const QString& path : paths)
            PreferenceValueFiles::dropStaged(path);
    });
}

QCoro::Task<> writeStockCacheInOrder(SharedList<StockItem> stocks, SharedList<StockMovement> mouvements,
                                     SharedList<Produit> produits, std::uint64_t number, quint64 revision)
{
    const QString key = QStringLiteral("stock_cache");
    // The files by value: the store may be replaced (a new session) while the
    // text is written. The lists move in and are let go of on the writer
    // thread: this write may hold the last copy of lists a rebuild has since
    // replaced, and freeing them here would stall the interface thread (and a
    // sale made then) for as long as a year of movements takes to free.
    auto stage = [files = PreferencesStore::instance().stagingFiles(), key, number, stocks = std::move(stocks),
                  mouvements = std::move(mouvements), produits = std::move(produits)]() mutable {
        // A later write makes this one useless: it stops at once, even half-way.
        const auto superseded = [number] { return number != g_stockCacheWritesQueued.load(); };
        StagedStockCache out;
        if (!superseded() && PreferenceValueFiles::canHold(key)) {
            const PreferenceValueFiles::Staged staged = files.stageText(key, [&](QIODevice& device) {
                return OfflineStockApplyEngine::writeStockCache(*stocks, *mouvements, *produits, device, superseded);
            });
            out.path = staged.path;
            out.stored = staged.unchanged;
        }
        out.superseded = !out.path && !out.stored && superseded();
        if (out.path)
            out.replaced = files.linkReplaced(key);
        stocks.reset();
        mouvements.reset();
        produits.reset();
        return out;
    };
    try {
        QFuture<StagedStockCache> staging = QtConcurrent::run(&RebuildWorkerThreads::stockCacheWriting(), std::move(stage));
        const StagedStockCache staged = co_await takeFutureResult(std::move(staging));
        PreferencesStore& preferences = PreferencesStore::instance();
        // A later write, a removal or a reset since this write was queued wins over it.
        const bool current = number == g_stockCacheWritesQueued.load() && preferences.revision(key) == revision
            && !RuntimeResetGuard::inProgress();
        std::vector<QString> dropped;
        if (staged.replaced)
            dropped.push_back(*staged.replaced);
        if (staged.path && !current)
            dropped.push_back(*staged.path);
        else if (staged.path)
            preferences.commitStaged(key, *staged.path);
        else if (current && !staged.superseded && !staged.stored)
            preferences.remove(key); // a text that could not be written must not leave an older one behind
        if (!dropped.empty()) {
            // The write ends once its files are gone.
            QFuture<void> dropping = dropStagedAside(dropped);
            co_await dropping;
        }
    } catch (const std::exception& error) {
        logSwallowedFailure("STOCK_CACHE_PERSIST_FAILED", error.what());
    }
    --g_stockCacheWritesRunning;
}

} // namespace

void OfflineStockApplyEngine::_queueStockCacheWrite(SharedList<StockItem> stocks, SharedList<StockMovement> mouvements,
                                                    SharedList<Produit> produits)
{
    if (RuntimeResetGuard::inProgress())
        return;
    const std::uint64_t number = ++g_stockCacheWritesQueued;
    ++g_stockCacheWritesRunning;
    launchDetached(writeStockCacheInOrder(std::move(stocks), std::move(mouvements), std::move(produits), number,
                                          PreferencesStore::instance().revision(QStringLiteral("stock_cache"))));
}

void OfflineStockApplyEngine::_waitForStockCacheWrites()
{
    while (g_stockCacheWritesRunning > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool OfflineStockApplyEngine::_memoryCacheTakes(const StockData& data)
{
    return !MemoryCacheService::instance().produitsByUuid().empty() || data.mouvements.empty();
}

void OfflineStockApplyEngine::_updateMemoryCache(const StockData& data)
{
    publishToMemoryCache(data, [&data] { return data.mouvements; });
}

void OfflineStockApplyEngine::publishToMemoryCache(const StockData& data,
                                                   const std::function<std::vector<StockMovement>()>& takeMovements,
                                                   MemoryCacheService::AlreadyCollapsed collapsed)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    if (!_memoryCacheTakes(data)) {
        logRecord(withTimestamp(
            Json{{"event", "STOCK_REBUILD_BLOCKED_NO_PRODUCTS"}, {"incoming_mouvements", data.mouvements.size()}}));
        return;
    }
    runBestEffort("STOCK_MEMORY_CACHE_UPDATE_FAILED", [&] {
        // One line per product uuid, in the products' order, quantities of its
        // lines summed.
        std::vector<StockItem> lines;
        lines.reserve(data.produits.size());
        std::unordered_map<std::string, std::size_t> lineOf;
        lineOf.reserve(data.produits.size());
        for (const Produit& product : data.produits) {
            std::string key = keyLower(product.produitUuid());
            if (!key.empty() && lineOf.emplace(std::move(key), lines.size()).second)
                lines.push_back(StockItem{product.id(), product, 0.0});
        }
        for (const StockItem& line : data.stocks) {
            const auto found = lineOf.find(keyLower(line.produit.produitUuid()));
            if (found != lineOf.end())
                lines[found->second].quantite += line.quantite;
        }
        cache.setStocks(std::move(lines));
        cache.replaceMouvements(takeMovements(), collapsed);
    });
}
