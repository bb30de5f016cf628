#include "core/rebuild/offline_stock_apply_engine.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/product_resolution_divergence.h"
#include "core/platform/preferences_store.h"
#include "core/session/runtime_reset_guard.h"
#include "core/stock/stock_merge_guard_service.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/task_gate.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kStoredSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kStoredRiz = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kUnknown = "bbbbbbbb-0000-4000-8000-000000000009";

class OfflineStockEngineTest : public EntityStoreTest {
public:
    static void putProduct(const std::string& id, int serverId, const std::string& code, const std::string& uuid)
    {
        Json payload{{"id", serverId}, {"code", code}, {"nom", "Produit " + code}, {"prix_vente", "10.00"},
                     {"produit_uuid", uuid}, {"code_barres", "123"}};
        putRow({.id = id, .resource = "products", .payload = payload.dump(), .entityUuid = uuid});
    }

    static void putMovement(const std::string& id, Json payload, const std::string& createdAt = "2024-01-01T00:00:00.000Z")
    {
        putRow({.id = id, .resource = "stock_movements", .payload = payload.dump(), .createdAt = createdAt});
    }

    static Json movement(const std::string& uuid, const std::string& product, double quantity,
                         const std::string& type = "ENTREE", const std::string& date = "2024-01-02T10:00:00")
    {
        return Json{{"mouvement_uuid", uuid}, {"produit_uuid", product}, {"quantite", quantity},
                    {"type", type}, {"date_mouvement", date}};
    }

    // A rebuild, its "stock_cache" write ended.
    static StockData load()
    {
        StockData data = testsupport::awaitTask(OfflineStockApplyEngine::instance().loadStockData());
        OfflineStockApplyEngine::_waitForStockCacheWrites();
        OfflineStockApplyEngine::_waitForMergeFindings();
        return data;
    }

    // The snapshot and merge alone, without the repairs a full rebuild runs first.
    static StockData mergedWithoutRepairs()
    {
        OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
        const OfflineStockApplyEngine::LocalRows rows = testsupport::awaitTask(engine._readLocalRows());
        const Json snapshot = testsupport::awaitTask(engine._buildStockSnapshotFromLocalProducts(rows));
        return testsupport::awaitTask(engine._applyLocalPendingChanges(StockData::fromJson(snapshot)));
    }

    // Holds the merge guard until `gate` opens (closed here): a rebuild
    // started meanwhile waits before its merge.
    static QCoro::Task<int> holdMergeGuard(testsupport::TaskGate& gate)
    {
        gate.close();
        std::function<QCoro::Task<int>()> hold = [&gate]() -> QCoro::Task<int> {
            co_await gate.pass();
            co_return 0;
        };
        return StockMergeGuardService::instance().runWithLock<int>(std::move(hold));
    }

    static double stockOf(const StockData& data, const std::string& uuid)
    {
        for (const StockItem& line : data.stocks) {
            if (line.produit.produitUuid() == uuid)
                return line.quantite;
        }
        ADD_FAILURE() << "no stock line for " << uuid;
        return -1;
    }
};

// Each unusable row is quarantined with its reason and left in the database;
// a zero adjustment is a real count and sets the stock.
TEST_F(OfflineStockEngineTest, QuarantinesUnusableRowsAndKeepsZeroAdjustment)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putProduct("p2", 2, "RIZ", kStoredRiz);
    putMovement("r-ok", movement("m-1", kStoredSavon, 7));
    putMovement("r-legacy", movement("legacy-7", kStoredSavon, 3));
    putMovement("r-legacy0", movement("legacy-8", kStoredSavon, 0));
    putMovement("r-nouuid", Json{{"produit_uuid", kStoredSavon}, {"quantite", 0}});
    putMovement("r-unknown", movement("m-2", kUnknown, 4));
    putMovement("r-riz-in", movement("m-3", kStoredRiz, 9, "ENTREE", "2024-01-02T10:00:00"));
    Json zero = movement("m-4", kStoredRiz, 0, "AJUSTEMENT", "2024-01-03T10:00:00");
    zero["stock_apres"] = 0;
    putMovement("r-riz-zero", zero);

    const StockData data = mergedWithoutRepairs();

    std::vector<std::pair<std::string, std::string>> invalid;
    for (const Json& record : testsupport::loggedEventsNamed("STOCK_MOVEMENT_QUARANTINED_INVALID"))
        invalid.emplace_back(record.at("row_id").get<std::string>(), record.at("reason").get<std::string>());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"r-legacy", "legacy_movement_uuid"}, {"r-legacy0", "invalid_quantity"}, {"r-nouuid", "missing_movement_uuid"}};
    EXPECT_EQ(invalid, expected);
    const auto unresolvable = testsupport::loggedEventsNamed("STOCK_MOVEMENT_QUARANTINED_UNRESOLVABLE_UUID");
    ASSERT_EQ(unresolvable.size(), 1u);
    EXPECT_EQ(unresolvable[0].at("row_id"), "r-unknown");
    EXPECT_EQ(unresolvable[0].at("payload_sample").at("produit_uuid"), kUnknown);

    EXPECT_EQ(data.mouvements.size(), 3u);
    EXPECT_DOUBLE_EQ(stockOf(data, kStoredSavon), 7);
    EXPECT_DOUBLE_EQ(stockOf(data, kStoredRiz), 0);
    // Products of a rebuild carry only the snapshot's fields.
    EXPECT_FALSE(data.produits.at(0).codeBarres().has_value());

    // The full rebuild reports what it left out, and publishes.
    load();
    const Json difference = testsupport::lastLoggedEvent("MOVEMENT_COUNT_DIFFERENCE_AFTER_QUARANTINE");
    EXPECT_EQ(difference.at("rebuilt_valid_movements"), 3);
    EXPECT_EQ(difference.at("excluded_or_quarantined"), difference.at("db_movements").get<int>() - 3);
    EXPECT_EQ(MemoryCacheService::instance().stocks()->size(), 2u);
}

// The rows the merge takes keep their reading order around the ones set
// aside: an invalid row, one found by the resolver and one naming no product.
// The row the resolver found counts for its product.
TEST_F(OfflineStockEngineTest, AcceptedRowsKeepTheirOrderAroundTheOthers)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putProduct("p2", 2, "RIZ", kStoredRiz);
    putMovement("r-a", movement("m-a", kStoredSavon, 2), "2024-01-01T00:00:01.000Z");
    putMovement("r-bad", movement("legacy-1", kStoredSavon, 1), "2024-01-01T00:00:02.000Z");
    putMovement("r-by-id",
                Json{{"mouvement_uuid", "m-id"}, {"produit_id", 2}, {"quantite", 3}, {"type", "ENTREE"},
                     {"date_mouvement", "2024-01-02T10:00:00"}},
                "2024-01-01T00:00:03.000Z");
    putMovement("r-unknown", movement("m-u", kUnknown, 4), "2024-01-01T00:00:04.000Z");
    putMovement("r-c", movement("m-c", kStoredRiz, 5), "2024-01-01T00:00:05.000Z");

    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    const OfflineStockApplyEngine::LocalRows rows = testsupport::awaitTask(engine._readLocalRows());
    std::vector<std::pair<std::string, std::string>> accepted;
    for (const auto& [row, canonical] : testsupport::awaitTask(engine._acceptedMovementRows(rows)))
        accepted.emplace_back(std::string(row->fact.view().localId), std::string(canonical));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"r-a", kStoredSavon}, {"r-by-id", kStoredRiz}, {"r-c", kStoredRiz}};
    EXPECT_EQ(accepted, expected);
    ASSERT_EQ(testsupport::loggedEventsNamed("STOCK_MOVEMENT_QUARANTINED_INVALID").size(), 1u);
    EXPECT_EQ(testsupport::lastLoggedEvent("STOCK_MOVEMENT_QUARANTINED_UNRESOLVABLE_UUID").at("row_id"), "r-unknown");

    const StockData merged = testsupport::awaitTask(engine._mergeRows(rows));
    std::vector<std::pair<std::string, double>> stocks;
    for (const StockItem& line : merged.stocks)
        stocks.emplace_back(line.produit.produitUuid(), line.quantite);
    std::sort(stocks.begin(), stocks.end());
    const std::vector<std::pair<std::string, double>> counted = {{kStoredSavon, 2}, {kStoredRiz, 8}};
    EXPECT_EQ(stocks, counted);
}

// A year of rows is judged in parts: the rows taken and the invalid ones
// set aside keep their reading order across the parts.
TEST_F(OfflineStockEngineTest, AcceptedRowsKeepTheirOrderAcrossManyRows)
{
    constexpr int kRows = 40000;
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    OfflineStockApplyEngine::MovementRows read;
    read.rows.reserve(kRows);
    std::vector<std::string> invalidExpected;
    for (int i = 0; i < kRows; ++i) {
        const bool invalid = i % 4999 == 11;
        StockMovementFact fact;
        fact.rowId = i + 1;
        fact.localId = "r-" + std::to_string(i);
        fact.movementUuid = (invalid ? "legacy-" : "m-") + std::to_string(i);
        fact.quantity = 1;
        fact.type = "ENTREE";
        fact.storedProduct = kStoredSavon;
        read.rows.push_back({PackedStockMovementFact::kept(fact, read.texts)});
        if (invalid)
            invalidExpected.push_back("r-" + std::to_string(i));
    }
    OfflineStockApplyEngine::LocalRows rows;
    OfflineStockApplyEngine::Lookup lookup;
    lookup.known.emplace(kStoredSavon, 1);
    rows.movements = testsupport::awaitTask(engine._resolvedMovementRows({std::move(read)}, lookup));

    const auto accepted = testsupport::awaitTask(engine._acceptedMovementRows(rows));
    ASSERT_EQ(accepted.size(), kRows - invalidExpected.size());
    EXPECT_TRUE(std::is_sorted(accepted.begin(), accepted.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_EQ(accepted.front().first, &rows.movements.rows.front());
    EXPECT_EQ(accepted.back().first, &rows.movements.rows.back());
    std::vector<std::string> invalid;
    for (const Json& record : testsupport::loggedEventsNamed("STOCK_MOVEMENT_QUARANTINED_INVALID"))
        invalid.push_back(record.at("row_id").get<std::string>());
    EXPECT_EQ(invalid, invalidExpected);
}

// Two rows of one movement uuid in different letter case count once: the
// earlier date wins, on equal dates the first read stays.
TEST_F(OfflineStockEngineTest, DuplicateUuidKeepsEarliestDated)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("M-1", kStoredSavon, 5, "ENTREE", "2024-01-05T10:00:00"));
    putMovement("r2", movement("m-1", kStoredSavon, 2, "ENTREE", "2024-01-04T10:00:00"));
    putMovement("r3", movement("m-2", kStoredSavon, 1, "ENTREE", "2024-01-06T10:00:00"));
    putMovement("r4", movement("M-2", kStoredSavon, 8, "ENTREE", "2024-01-06T10:00:00"));

    const StockData data = mergedWithoutRepairs();

    EXPECT_DOUBLE_EQ(stockOf(data, kStoredSavon), 2 + 1);
    ASSERT_EQ(data.mouvements.size(), 2u);
    EXPECT_EQ(testsupport::loggedEventsNamed("DUPLICATE_MOVEMENT_RESOLVED").size(), 1u);
    EXPECT_EQ(testsupport::loggedEventsNamed("DUPLICATE_MOVEMENT_SKIPPED").size(), 1u);
}

// The stored cache has its three lists in order and reads back.
TEST_F(OfflineStockEngineTest, StockCacheShapeReadsBack)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));

    const StockData data = load();

    const std::optional<QString> text = PreferencesStore::instance().getString("stock_cache");
    ASSERT_TRUE(text.has_value());
    const Json stored = Json::parse(text->toStdString());
    EXPECT_EQ(testsupport::keysOf(stored), std::vector<std::string>{"data"});
    EXPECT_EQ(testsupport::keysOf(stored.at("data")), (std::vector<std::string>{"stocks", "mouvements", "produits"}));
    EXPECT_EQ(testsupport::keysOf(stored.at("data").at("stocks").at(0)),
              (std::vector<std::string>{"id", "quantite", "produit"}));
    const StockData back = StockData::fromJson(stored);
    ASSERT_EQ(back.stocks.size(), 1u);
    EXPECT_DOUBLE_EQ(back.stocks[0].quantite, 4);
    EXPECT_EQ(back.mouvements.size(), data.mouvements.size());
    EXPECT_EQ(back.produits.at(0).produitUuid(), kStoredSavon);
}

// A cache far above the preferences file's own size goes to its own file and
// still reads back whole.
TEST_F(OfflineStockEngineTest, LargeStockCacheLeavesThePreferencesFileSmall)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    for (int i = 0; i < 1000; ++i)
        putMovement("r" + std::to_string(i), movement("m-" + std::to_string(i), kStoredSavon, 1));

    load();

    EXPECT_LT(QFileInfo(PreferencesStore::instance().filePath()).size(), 64 * 1024);
    const StockData back = StockData::fromJson(Json::parse(PreferencesStore().getString("stock_cache")->toStdString()));
    EXPECT_EQ(back.mouvements.size(), 1000u);
    ASSERT_EQ(back.stocks.size(), 1u);
    EXPECT_DOUBLE_EQ(back.stocks[0].quantite, 1000);
}

// Every row now quarantined while memory held movements: the previous stock
// is republished and returned.
TEST_F(OfflineStockEngineTest, LossGuardRevertsToPreviousCache)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    const StockData first = load();
    ASSERT_EQ(first.mouvements.size(), 1u);
    exec("UPDATE local_entities SET payload = ? WHERE id = 'r1'", sqlArgs(movement("m-1", kUnknown, 4).dump()));

    const StockData again = load();

    EXPECT_EQ(again.mouvements.size(), 1u);
    EXPECT_EQ(MemoryCacheService::instance().mouvements()->size(), 1u);
    const Json loss = testsupport::lastLoggedEvent("CRITICAL_STOCK_DATA_LOSS_DETECTED");
    EXPECT_EQ(loss.at("action"), "REVERTED_TO_PREVIOUS_CACHE");
    EXPECT_EQ(loss.at("previous_mouvements"), 1);
    EXPECT_FALSE(loss.contains("timestamp"));
    EXPECT_FALSE(OfflineStockApplyEngine::isLoading());
}

// A rebuild replaces the cached movements whatever they held, and still drops
// the local movements the file no longer holds; a local one the file holds but
// the rebuild left out (quarantined) stays.
TEST_F(OfflineStockEngineTest, RebuildReplacesCachedMovementsAndJudgesLocalOnes)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    putMovement("r-unknown", movement("m-2", kUnknown, 3));
    MemoryCacheService& cache = MemoryCacheService::instance();
    const auto withUuid = [](const std::string& uuid) {
        StockMovement held;
        held.mouvementUuid = uuid;
        held.productKeyCandidate = kStoredSavon;
        held.productUuidResolved = kStoredSavon;
        held.type = "ENTREE";
        held.quantite = 1;
        return held;
    };
    cache.replaceMouvements({withUuid("m-stale")});
    cache.addLocalMouvements({withUuid("m-2"), withUuid("m-gone")});

    const StockData data = load();

    ASSERT_EQ(data.mouvements.size(), 1u);
    std::vector<std::string> cached;
    for (const StockMovement& held : *cache.mouvements())
        cached.emplace_back(held.mouvementUuid.value_or(""));
    EXPECT_EQ(cached, std::vector<std::string>{"m-1"});
    std::vector<std::string> local;
    for (const StockMovement& held : cache.localMouvements().toVector())
        local.emplace_back(held.mouvementUuid.value_or(""));
    EXPECT_EQ(local, std::vector<std::string>{"m-2"});
}

// A rebuild's movements move into the memory cache and its answer shares that
// list: no second copy of a year of movements. The lists it replaced are let
// go at once, the stock read's picture of them included.
TEST_F(OfflineStockEngineTest, RebuildAnswerSharesTheCachesListAndLetsTheOldOneGo)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4, "ENTREE", "2024-01-02T10:00:00"));
    putMovement("r2", movement("m-2", kStoredSavon, 1, "SORTIE", "2024-01-03T10:00:00"));
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    MemoryCacheService& cache = MemoryCacheService::instance();
    load();
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kStoredSavon), 3);
    const std::weak_ptr<const std::vector<StockMovement>> previous = cache.mouvements();

    putMovement("r3", movement("m-3", kStoredSavon, 2, "ENTREE", "2024-01-04T10:00:00"));
    const SharedStockData answer = testsupport::awaitTask(engine.loadSharedStockData());
    OfflineStockApplyEngine::_waitForStockCacheWrites();

    EXPECT_EQ(answer.mouvements, cache.mouvements());
    EXPECT_EQ(answer.mouvements->size(), 3u);
    // They are freed on another thread.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(previous.expired());
    EXPECT_DOUBLE_EQ(stockOf(StockData{*answer.stocks, {}, *answer.produits}, kStoredSavon), 5);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kStoredSavon), 5);
}

// A stock read's picture of movements the cache has replaced since goes as a
// rebuild starts, not once it has published: a year of them is not held
// through the rebuild's largest moment.
TEST_F(OfflineStockEngineTest, RebuildLetsAStalePictureGoBeforeItReads)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4, "ENTREE", "2024-01-02T10:00:00"));
    load();
    MemoryCacheService& cache = MemoryCacheService::instance();
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kStoredSavon), 4);
    const std::weak_ptr<const std::vector<StockMovement>> pictured = cache.mouvements();
    cache.replaceMouvements(std::vector<StockMovement>(*pictured.lock()));
    ASSERT_NE(cache.mouvements(), pictured.lock());

    testsupport::TaskGate gate;
    QCoro::Task<int> holder = holdMergeGuard(gate);
    QCoro::Task<StockData> rebuild = OfflineStockApplyEngine::instance().loadStockData();
    testsupport::awaitTask(QCoro::sleepFor(std::chrono::milliseconds(50)));
    ASSERT_TRUE(OfflineStockApplyEngine::isLoading());
    QThreadPool::globalInstance()->waitForDone(); // let go of on the thread pool
    EXPECT_TRUE(pictured.expired());

    gate.release();
    testsupport::awaitTask(std::move(holder));
    EXPECT_DOUBLE_EQ(stockOf(testsupport::awaitTask(std::move(rebuild)), kStoredSavon), 4);
    OfflineStockApplyEngine::_waitForStockCacheWrites();
}

// Memory held no movement: the empty result is published and the loss asserted.
TEST_F(OfflineStockEngineTest, EmptyRebuildWithRowsAssertsLoss)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kUnknown, 4));

    const StockData data = load();

    EXPECT_TRUE(data.mouvements.empty());
    EXPECT_EQ(testsupport::lastLoggedEvent("CRITICAL_ASSERTION_FAILURE_MOVEMENTS_LOST").at("db_movements"), 1);
    EXPECT_TRUE(testsupport::loggedEventsNamed("CRITICAL_STOCK_DATA_LOSS_DETECTED").empty());
}

TEST_F(OfflineStockEngineTest, RefreshWithoutCachedProductsLeavesMemory)
{
    StockData data;
    StockMovement moved;
    moved.mouvementUuid = "m-1";
    data.mouvements.push_back(moved);

    testsupport::awaitTask(OfflineStockApplyEngine::instance().refreshCache(data));
    OfflineStockApplyEngine::_waitForStockCacheWrites();

    EXPECT_TRUE(MemoryCacheService::instance().mouvements()->empty());
    EXPECT_EQ(testsupport::lastLoggedEvent("STOCK_REBUILD_BLOCKED_NO_PRODUCTS").at("incoming_mouvements"), 1);
    EXPECT_TRUE(PreferencesStore::instance().contains("stock_cache"));
}

// Only sales with neither a flag nor a matching movement are reported.
TEST_F(OfflineStockEngineTest, SaleCheckReportsOnlyUncoveredSales)
{
    const std::string saleA = "cccccccc-0000-4000-8000-00000000000a";
    const std::string saleB = "cccccccc-0000-4000-8000-00000000000b";
    const std::string saleC = "cccccccc-0000-4000-8000-00000000000c";
    putProduct("p1", 1, "SAV", kStoredSavon);
    putRow({.id = "s-flag", .resource = "sales", .payload = Json{{"sale_uuid", saleA}, {"stock_movements_created", true}}.dump()});
    putRow({.id = "s-pos", .resource = "sales", .payload = Json{{"sale_uuid", saleB}, {"lignes", Json::array({1})}}.dump()});
    putRow({.id = "s-ref", .resource = "sales", .payload = Json{{"reference", "x"}}.dump()});
    putRow({.id = "s-none", .resource = "sales", .payload = Json{{"sale_uuid", saleC}, {"lignes", Json::array({1, 2})}}.dump()});
    putMovement("r1", movement("pos:sale:" + saleB + ":produit:" + kStoredSavon, kStoredSavon, 1, "VENTE"));
    Json byReference = movement("m-2", kStoredSavon, 1, "VENTE");
    byReference["reference"] = "s-ref";
    putMovement("r2", byReference);

    load();

    const auto reported = testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].at("sale_local_id"), "s-none");
    EXPECT_EQ(reported[0].at("sale_uuid"), saleC);
    EXPECT_EQ(reported[0].at("lines_count"), 2);
}

// A movement names its sale by the sale's own row id, as its sale id or as its
// reference (blanks around it ignored); a sale named by none is reported, even
// when its id is only part of a movement's reference.
TEST_F(OfflineStockEngineTest, SaleCheckFindsSalesNamedBySaleIdOrPaddedReference)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    for (const char* id : {"s-lid", "s-pad", "s-part"})
        putRow({.id = id, .resource = "sales", .payload = Json{{"lignes", Json::array({1})}}.dump()});
    // (movement row, the field naming a sale, its value)
    const std::vector<std::array<std::string, 3>> namings = {
        {"r1", "sale_local_id", "s-lid"}, {"r2", "reference", "  s-pad "}, {"r3", "reference", "s-part-2"}};
    for (const auto& [row, field, value] : namings) {
        Json named = movement("m-" + row, kStoredSavon, 1, "VENTE");
        named[field] = value;
        putMovement(row, named);
    }
    load();

    const auto reported = testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].at("sale_local_id"), "s-part");
}

// Uncovered sales are reported in creation order, not in the order their rows
// were written; a sale written after a rebuild is judged by the next one.
TEST_F(OfflineStockEngineTest, SaleCheckReportsInCreationOrderAcrossRebuilds)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    const std::vector<std::pair<std::string, std::string>> sales = {
        {"s-late", "2024-03-01T00:00:00.000Z"}, {"s-early", "2024-01-01T00:00:00.000Z"},
        {"s-mid", "2024-02-01T00:00:00.000Z"}, {"s-named", "2024-01-15T00:00:00.000Z"}};
    for (const auto& [id, createdAt] : sales)
        putRow({.id = id, .resource = "sales", .payload = Json{{"lignes", Json::array({1})}}.dump(), .createdAt = createdAt});
    Json named = movement("m-1", kStoredSavon, 1, "VENTE");
    named["sale_local_id"] = "s-named";
    putMovement("r1", named);
    const auto reportedIds = [] {
        std::vector<std::string> ids;
        for (const Json& event : testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED"))
            ids.push_back(event.at("sale_local_id"));
        return ids;
    };

    load();
    EXPECT_EQ(reportedIds(), (std::vector<std::string>{"s-early", "s-mid", "s-late"}));
    putRow({.id = "s-new", .resource = "sales", .payload = Json{{"lignes", Json::array({1})}}.dump(),
            .createdAt = "2024-01-20T00:00:00.000Z"});
    load();
    EXPECT_EQ(reportedIds(), (std::vector<std::string>{"s-early", "s-mid", "s-late", "s-early", "s-new", "s-mid", "s-late"}));
}

// The sales check reads while the merge counts: its failure is logged once and
// the merge's stock is still published; nothing it found before is reported again.
TEST_F(OfflineStockEngineTest, SaleCheckFailingBesideTheMergeLeavesTheStock)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    putRow({.id = "s-none", .resource = "sales", .payload = Json{{"lignes", Json::array({1})}}.dump()});
    load();
    ASSERT_EQ(testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED").size(), 1u);
    // The open file loses the index the sales are listed by: their read fails.
    exec("DROP INDEX idx_local_entities_sale_local_id");
    putMovement("r2", movement("m-2", kStoredSavon, 3, "ENTREE", "2024-01-03T10:00:00"));

    const StockData data = load();

    EXPECT_DOUBLE_EQ(stockOf(data, kStoredSavon), 7);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kStoredSavon), 7);
    EXPECT_EQ(testsupport::loggedEventsNamed("STOCK_REBUILD_SALE_MOVEMENT_CHECK_FAILED").size(), 1u);
    EXPECT_EQ(testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED").size(), 1u);
    EXPECT_FALSE(OfflineStockApplyEngine::isLoading());
}

// A server id held by two product uuids stops the rebuild once the reads it
// started have ended: the failure reaches the caller as it is, the stock
// published before stays, and the file answers the next rebuild.
TEST_F(OfflineStockEngineTest, ProductIdentityDivergenceStopsTheRebuildAndKeepsTheStock)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    load();
    putMovement("r2", movement("m-2", kStoredSavon, 3, "ENTREE", "2024-01-03T10:00:00"));
    MemoryCacheService::instance().updateProduit(
        Produit::fromJson(Json{{"id", 1}, {"code", "AUT"}, {"nom", "Autre"}, {"produit_uuid", kUnknown}}));

    EXPECT_THROW(testsupport::awaitTask(OfflineStockApplyEngine::instance().loadStockData()),
                 ProductResolutionDivergence);

    EXPECT_FALSE(OfflineStockApplyEngine::isLoading());
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kStoredSavon), 4);
    EXPECT_EQ(MemoryCacheService::instance().mouvements()->size(), 1u);
    MemoryCacheService::instance().clearAll();
    EXPECT_DOUBLE_EQ(stockOf(load(), kStoredSavon), 7);
}

// While a rebuild's merge waits (another merge holds the guard) its sales
// check ends, but reports nothing until the merge is over; a second request
// meanwhile answers the published stock at once.
TEST_F(OfflineStockEngineTest, SaleCheckReportsOnceTheWaitingMergeEnds)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    load();
    putMovement("r2", movement("m-2", kStoredSavon, 3, "ENTREE", "2024-01-03T10:00:00"));
    putRow({.id = "s-none", .resource = "sales", .payload = Json{{"lignes", Json::array({1})}}.dump()});
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    testsupport::TaskGate gate;
    QCoro::Task<int> holder = holdMergeGuard(gate);
    QCoro::Task<StockData> rebuild = engine.loadStockData();

    const StockData meanwhile = testsupport::awaitTask(engine.loadStockData());
    testsupport::awaitTask(QCoro::sleepFor(std::chrono::milliseconds(50)));
    EXPECT_DOUBLE_EQ(stockOf(meanwhile, kStoredSavon), 4);
    EXPECT_TRUE(testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED").empty());
    EXPECT_TRUE(OfflineStockApplyEngine::isLoading());

    gate.release();
    testsupport::awaitTask(std::move(holder));
    const StockData data = testsupport::awaitTask(std::move(rebuild));
    OfflineStockApplyEngine::_waitForStockCacheWrites();

    EXPECT_DOUBLE_EQ(stockOf(data, kStoredSavon), 7);
    const auto reported = testsupport::loggedEventsNamed("SALE_WITHOUT_STOCK_MOVEMENT_DETECTED_NOT_AUTO_CREATED");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].at("sale_local_id"), "s-none");
    EXPECT_FALSE(OfflineStockApplyEngine::isLoading());
}

// The rebuild's products show the stock list's fields of the stored product,
// the purchase price only on the list's copy, never on a movement's.
TEST_F(OfflineStockEngineTest, RebuildProductsCarryTheListFields)
{
    const Json stored{{"id", 4}, {"code", "SAV"}, {"nom", "Savon"}, {"prix_vente", "10.00"}, {"prix_achat", "6.50"},
                      {"stock_minimum", "3.00"}, {"actif", true}, {"code_barres", "123"}, {"description", "doux"},
                      {"icon", "savon"}, {"produit_uuid", kStoredSavon}};
    putRow({.id = "p1", .resource = "products", .payload = stored.dump(), .entityUuid = kStoredSavon});
    putMovement("r1", movement("m-1", kStoredSavon, 5));
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    const OfflineStockApplyEngine::LocalRows rows = testsupport::awaitTask(engine._readLocalRows());
    const Json snapshot = testsupport::awaitTask(engine._buildStockSnapshotFromLocalProducts(rows));

    const Json listed{{"id", 4}, {"code", "SAV"}, {"nom", "Savon"}, {"prix_vente", "10.00"}, {"prix_achat", "6.50"},
                      {"stock_minimum", "3.00"}, {"actif", true}, {"produit_uuid", kStoredSavon}};
    Json carried = listed;
    carried.erase("prix_achat");
    EXPECT_EQ(snapshot.at("data").at("produits"), Json::array({listed}));
    EXPECT_EQ(snapshot.at("data").at("mouvements").at(0).at("produit"), carried);
    const StockData merged = testsupport::awaitTask(engine._mergeRows(rows));
    ASSERT_EQ(merged.stocks.size(), 1u);
    EXPECT_EQ(merged.stocks[0].produit.toJson(), Produit::fromJson(listed).toJson());
    ASSERT_EQ(merged.mouvements.size(), 1u);
    EXPECT_EQ(merged.mouvements[0].produit->toJson(), Produit::fromJson(carried).toJson());
    EXPECT_EQ(merged.mouvements[0].produitId, 4);
}

TEST_F(OfflineStockEngineTest, RuntimeResetAnswersEmpty)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    RuntimeResetScope reset("test");
    EXPECT_TRUE(testsupport::awaitTask(OfflineStockApplyEngine::instance().computeCurrentStockMap()).empty());
    EXPECT_FALSE(PreferencesStore::instance().contains("stock_cache"));
}

TEST_F(OfflineStockEngineTest, StockMapKeysByLowerCaseUuid)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putMovement("r1", movement("m-1", kStoredSavon, 4));
    putMovement("r2", movement("m-2", kStoredSavon, 1, "SORTIE", "2024-01-03T10:00:00"));
    const auto map = testsupport::awaitTask(OfflineStockApplyEngine::instance().computeCurrentStockMap());
    EXPECT_EQ(map, (std::unordered_map<std::string, double>{{kStoredSavon, 3}}));
    EXPECT_NE(testsupport::lastLoggedEvent("UNRESOLVED_UUID_REPORT"), Json(nullptr));
}

// The path of the own file "stock_cache" is kept in once above the main
// file's size.
QString stockCacheFile()
{
    return QDir(PreferencesStore::instance().valueFilesPath())
        .filePath(QString::fromLatin1(QByteArray("stock_cache").toHex()) + QStringLiteral(".txt"));
}

std::string storedStockCache()
{
    const std::optional<QString> text = PreferencesStore::instance().getString("stock_cache");
    return text ? text->toStdString() : std::string("<none>");
}

std::string stockCacheTextOf(const StockData& data)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    OfflineStockApplyEngine::writeStockCache(data, out);
    return out.data().toStdString();
}

// A rebuild that finds nothing changed leaves "stock_cache" as it is (not
// written again); a new movement is written.
TEST_F(OfflineStockEngineTest, UnchangedStockCacheIsNotWrittenAgain)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    for (int i = 0; i < 1000; ++i)
        putMovement("r" + std::to_string(i), movement("m-" + std::to_string(i), kStoredSavon, 1));
    load();
    const QString path = stockCacheFile();
    ASSERT_TRUE(QFileInfo::exists(path));
    const QDateTime old = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const std::string before = storedStockCache();

    load();

    EXPECT_EQ(QFileInfo(path).lastModified(), old);
    EXPECT_EQ(storedStockCache(), before);
    EXPECT_TRUE(QDir(PreferencesStore::instance().valueFilesPath()).entryList({"*staged*"}, QDir::Files).isEmpty());

    putMovement("r-new", movement("m-new", kStoredSavon, 2));
    const StockData changed = load();

    EXPECT_NE(QFileInfo(path).lastModified(), old);
    EXPECT_EQ(storedStockCache(), stockCacheTextOf(changed));
}

// One product with `movements` entries of `quantity` each, as a rebuild publishes it.
StockData savonStockData(int movements, double quantity)
{
    Produit::Fields fields;
    fields.id = 1;
    fields.code = "SAV";
    fields.nom = "Savon";
    fields.produitUuid = kStoredSavon;
    const Produit savon(fields);
    StockData data;
    data.produits = {savon};
    data.stocks = {StockItem{1, savon, quantity}};
    for (int i = 0; i < movements; ++i) {
        StockMovement m;
        m.id = i + 1;
        m.produit = savon;
        m.type = "ENTREE";
        m.quantite = quantity;
        m.mouvementUuid = "m-" + std::to_string(i);
        data.mouvements.push_back(std::move(m));
    }
    return data;
}

// Writes queued one after another end with the text of the last one, even when
// an earlier one is far longer (slower); a removal made after a write was
// queued wins over it, and so does a runtime reset.
TEST_F(OfflineStockEngineTest, StockCacheWritesEndWithTheLastAskedFor)
{
    const auto dataOf = savonStockData;
    const StockData longest = dataOf(20000, 1);
    const StockData last = dataOf(1000, 3);

    OfflineStockApplyEngine::_persistStockCache(longest);
    OfflineStockApplyEngine::_persistStockCache(dataOf(1000, 2));
    OfflineStockApplyEngine::_persistStockCache(last);
    OfflineStockApplyEngine::_waitForStockCacheWrites();
    EXPECT_EQ(storedStockCache(), stockCacheTextOf(last));

    OfflineStockApplyEngine::_persistStockCache(longest);
    PreferencesStore::instance().remove("stock_cache");
    OfflineStockApplyEngine::_waitForStockCacheWrites();
    EXPECT_FALSE(PreferencesStore::instance().contains("stock_cache"));
    EXPECT_FALSE(QFileInfo::exists(stockCacheFile()));

    OfflineStockApplyEngine::_persistStockCache(last);
    {
        RuntimeResetScope reset("test");
        OfflineStockApplyEngine::_waitForStockCacheWrites();
    }
    EXPECT_FALSE(PreferencesStore::instance().contains("stock_cache"));
    EXPECT_TRUE(QDir(PreferencesStore::instance().valueFilesPath()).entryList({"*staged*"}, QDir::Files).isEmpty());
}

// A "stock_cache" write may hold the last copy of lists a rebuild has since
// replaced: they are freed on the writer thread, never on the interface
// thread (a year of movements freed there stalls a sale made meanwhile),
// whether the write is put in place or overtaken by a later one.
TEST_F(OfflineStockEngineTest, StockCacheWriteFreesItsListsAwayFromTheInterfaceThread)
{
    for (const bool overtaken : {false, true}) {
        SCOPED_TRACE(overtaken ? "overtaken by a later write" : "put in place");
        StockData data = savonStockData(20000, 1);
        std::atomic<QThread*> freedOn{nullptr};
        SharedList<StockMovement> movements(new std::vector<StockMovement>(std::move(data.mouvements)),
                                            [&freedOn](const std::vector<StockMovement>* list) {
                                                freedOn = QThread::currentThread();
                                                delete list;
                                            });
        OfflineStockApplyEngine::_queueStockCacheWrite(makeSharedList(data.stocks), std::move(movements),
                                                       makeSharedList(data.produits));
        if (overtaken)
            OfflineStockApplyEngine::_persistStockCache(savonStockData(10, 2));
        OfflineStockApplyEngine::_waitForStockCacheWrites();
        ASSERT_NE(freedOn.load(), nullptr);
        EXPECT_NE(freedOn.load(), QThread::currentThread());
        // Neither a staged text nor the second name of a replaced one is left.
        const QStringList left =
            QDir(PreferencesStore::instance().valueFilesPath()).entryList({"*staged*", "*replaced*"}, QDir::Files);
        EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(), "");
    }
}

// The text stops as soon as it is given up (a later write overtook it): what
// was written is a part of the whole text, and the write answers false.
TEST_F(OfflineStockEngineTest, StockCacheTextStopsWhenGivenUp)
{
    const StockData data = savonStockData(50, 1);
    const std::string whole = stockCacheTextOf(data);
    struct Case {
        int answersBeforeGivingUp;
        bool complete;
    };
    for (const Case& c : {Case{-1, true}, Case{0, false}, Case{1, false}, Case{30, false}}) {
        SCOPED_TRACE(c.answersBeforeGivingUp);
        int asked = 0;
        const auto givenUp = [&asked, &c] { return c.answersBeforeGivingUp >= 0 && asked++ >= c.answersBeforeGivingUp; };
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        const bool written =
            OfflineStockApplyEngine::writeStockCache(data.stocks, data.mouvements, data.produits, out, givenUp);
        const std::string text = out.data().toStdString();
        EXPECT_EQ(written, c.complete);
        if (c.complete) {
            EXPECT_EQ(text, whole);
            continue;
        }
        EXPECT_LT(text.size(), whole.size());
        EXPECT_EQ(whole.compare(0, text.size(), text), 0);
        // Nothing is asked of the text once it is given up.
        EXPECT_EQ(asked, c.answersBeforeGivingUp + 1);
    }
}

// Seeded movement rows for the merge: copies of a uuid in another letter case
// and date, sale echoes, adjustments, entries, missing and unreadable dates,
// quarantined rows and rows of an unknown product.
void putRandomMovementRows(std::uint32_t seed, int count)
{
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::string> products = {kStoredSavon, kStoredRiz, kUnknown};
    const std::string sale = "cccccccc-0000-4000-8000-00000000000a";
    std::vector<Json> written;
    for (int i = 0; i < count; ++i) {
        Json p;
        if (!written.empty() && pick(5) == 0) {
            p = written[static_cast<std::size_t>(pick(static_cast<int>(written.size())))];
            if (p.contains("mouvement_uuid") && pick(2) == 0)
                p["mouvement_uuid"] = " " + QString::fromStdString(p["mouvement_uuid"].get<std::string>()).toUpper().toStdString();
            if (pick(2) == 0)
                p["date_mouvement"] = "2024-01-0" + std::to_string(1 + pick(9)) + (pick(2) == 0 ? "T10:00:00" : "T10:00:00.000Z");
        } else {
            const std::string& product = products[static_cast<std::size_t>(pick(pick(10) == 0 ? 3 : 2))];
            static const std::vector<std::string> types = {"VENTE", "SORTIE", "ENTREE", "AJUSTEMENT", ""};
            p = Json{{"produit_uuid", product},
                     {"type", types[static_cast<std::size_t>(pick(5))]},
                     {"quantite", pick(12) == 0 ? 0 : 1 + pick(3)},
                     {"stock_avant", pick(4)},
                     {"stock_apres", pick(4)}};
            switch (pick(5)) {
            case 0: p["mouvement_uuid"] = "pos:sale:" + sale + ":produit:" + product; break;
            case 1: p["mouvement_uuid"] = "srv-" + std::to_string(pick(40)); break;
            case 2: p["mouvement_uuid"] = "stock:entree:" + std::to_string(i); break;
            case 3: p["mouvement_uuid"] = "legacy-" + std::to_string(i); break;
            default:
                // Now and then a movement named as its product, which the
                // merge reads through the record reader.
                p["mouvement_uuid"] = pick(8) == 0 ? product : "m-" + std::to_string(i);
            }
            if (pick(3) == 0)
                p["reference"] = "LOCAL-" + std::to_string(pick(3));
            if (pick(4) == 0)
                p["motif"] = pick(2) == 0 ? "vente" : "Vente POS offline";
            const std::string day = "2024-01-0" + std::to_string(1 + pick(9));
            const std::string hour = "T1" + std::to_string(pick(10));
            // Plain UTC texts are read by their instant alone, any other form
            // whole: both kinds, equal instants included, must order alike.
            static const std::vector<std::string> odd = {"2024-02-30T10:00:00.000Z", "2024-01-01T24:00:00.000Z",
                                                         "2024-01-01T10:00:00.000z", " 2024-01-01T10:00:00.000Z",
                                                         "2024-01-01T10:00:00.000+01:00", "2024-01-01T10:00:00.5Z",
                                                         "2024-01-01 10:00:00.000Z", "2024-01-0xT10:00:00.000Z"};
            switch (pick(9)) {
            case 0: break; // no date: the rebuild's time
            case 1: p["date_mouvement"] = "pas une date"; break;
            case 2:
            case 3: p["date_mouvement"] = day + hour + ":0" + std::to_string(pick(2)) + ":00.00" + std::to_string(pick(3)) + "Z"; break;
            case 4: p["date_mouvement"] = odd[static_cast<std::size_t>(pick(static_cast<int>(odd.size())))]; break;
            default: p["date_mouvement"] = day + hour + ":00:00";
            }
        }
        written.push_back(p);
        // Equal creation times now and then: rows then come in row id order.
        OfflineStockEngineTest::putMovement("r" + std::to_string(i), p,
                                            "2024-01-01T00:00:0" + std::to_string(pick(3)) + ".000Z");
    }
}

// The movements as JSON texts, without the date of those that had none (each
// rebuild gives them its own time).
std::vector<std::string> movementTexts(const StockData& data)
{
    std::vector<std::string> texts;
    for (const StockMovement& m : data.mouvements) {
        Json json = m.toJson();
        if (m.dateMouvement && m.dateMouvement->date().year() > 2025)
            json.erase("date_mouvement");
        texts.push_back(json.dump());
    }
    return texts;
}

// The movement duplicates logged so far, without their times.
std::vector<Json> duplicatesLogged()
{
    std::vector<Json> found;
    for (Json event : testsupport::loggedEvents()) {
        const std::string name = event.value("event", "");
        if (name != "DUPLICATE_MOVEMENT_RESOLVED" && name != "DUPLICATE_MOVEMENT_SKIPPED")
            continue;
        event.erase("timestamp");
        event.erase("logged_at");
        found.push_back(std::move(event));
    }
    return found;
}

// The merge of compact records filled from the facts gives what the snapshot
// of whole movements then their merge give: the same movements in the same
// order, the same stock lines and products, the same merge logs.
TEST_F(OfflineStockEngineTest, FactMergeEqualsSnapshotThenMerge)
{
    putProduct("p1", 1, "SAV", kStoredSavon);
    putProduct("p2", 2, "RIZ", kStoredRiz);
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        exec("DELETE FROM local_entities WHERE resource = 'stock_movements'");
        putRandomMovementRows(seed, seed % 4 == 0 ? 600 : static_cast<int>(seed * 13 % 80));
        const OfflineStockApplyEngine::LocalRows rows = testsupport::awaitTask(engine._readLocalRows());
        const auto logged = [] {
            std::vector<std::size_t> counts;
            for (const char* event : {"DUPLICATE_MOVEMENT_RESOLVED", "DUPLICATE_MOVEMENT_SKIPPED",
                                      "STOCK_MOVEMENT_QUARANTINED_INVALID", "UNRESOLVED_UUID_REPORT"})
                counts.push_back(testsupport::loggedEventsNamed(event).size());
            return counts;
        };
        const std::vector<std::size_t> before = logged();
        const StockData compact = testsupport::awaitTask(engine._mergeRows(rows));
        OfflineStockApplyEngine::_waitForMergeFindings();
        const std::vector<std::size_t> afterCompact = logged();
        StockData snapshot = testsupport::awaitTask(engine._buildStockSnapshot(rows));
        engine.runBootSanityChecks(snapshot);
        const StockData whole = testsupport::awaitTask(engine._applyLocalPendingChanges(std::move(snapshot)));
        const std::vector<std::size_t> afterWhole = logged();

        ASSERT_EQ(movementTexts(compact), movementTexts(whole)) << "seed " << seed;
        ASSERT_EQ(compact.stocks.size(), whole.stocks.size()) << "seed " << seed;
        for (std::size_t i = 0; i < whole.stocks.size(); ++i) {
            EXPECT_EQ(compact.stocks[i].produit.toJson(), whole.stocks[i].produit.toJson()) << "seed " << seed;
            EXPECT_EQ(compact.stocks[i].quantite, whole.stocks[i].quantite) << "seed " << seed;
        }
        EXPECT_EQ(Json(compact.produits), Json(whole.produits)) << "seed " << seed;
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(afterCompact[i] - before[i], afterWhole[i] - afterCompact[i]) << "seed " << seed << " log " << i;
        // The duplicates themselves, written together by the compact merge, one by one by the other.
        const std::vector<Json> duplicates = duplicatesLogged();
        const std::size_t compactFirst = before[0] + before[1];
        const std::size_t wholeFirst = afterCompact[0] + afterCompact[1];
        ASSERT_EQ(duplicates.size(), afterWhole[0] + afterWhole[1]) << "seed " << seed;
        EXPECT_TRUE(std::equal(duplicates.begin() + compactFirst, duplicates.begin() + wholeFirst,
                               duplicates.begin() + wholeFirst, duplicates.end()))
            << "seed " << seed;
        EXPECT_EQ(testsupport::lastLoggedEvent("CANONICAL_MOVEMENTS_BUILT").at("canonical_count"), whole.mouvements.size());
    }
}

// The stock_cache text is each element's own JSON text, byte for byte,
// whatever the movement holds: a product text reused across movements must be
// the text of that very product.
TEST(StockCacheText, EqualsEachElementsJsonText)
{
    const auto product = [](std::int64_t id, const std::string& uuid, const std::string& nom) {
        Produit::Fields fields;
        fields.id = id;
        fields.code = "C\"" + std::to_string(id);
        fields.nom = nom;
        fields.prixAchat = "1.50";
        fields.createdAt = QDateTime::fromString("2024-02-03T04:05:06.789Z", Qt::ISODateWithMs);
        fields.produitUuid = uuid;
        return Produit(fields);
    };
    const Produit savon = product(1, kStoredSavon, "Savon");
    StockData data;
    data.produits = {savon, product(2, kStoredRiz, "Riz \u00e9\n")};
    data.stocks = {StockItem{1, savon, 2.5}};
    const auto add = [&data](std::optional<Produit> produit, std::optional<std::int64_t> produitId, double quantity,
                             std::optional<std::string> reference) {
        StockMovement m;
        m.id = static_cast<std::int64_t>(data.mouvements.size()) + 1;
        if (data.mouvements.size() % 2 == 0)
            m.dateMouvement = QDateTime::fromString("2024-01-02T10:00:00.000Z", Qt::ISODateWithMs);
        m.produit = std::move(produit);
        m.produitId = produitId;
        m.productKeyCandidate = m.produit ? m.produit->produitUuid() : "";
        if (!m.productKeyCandidate.empty())
            m.productUuidResolved = m.productKeyCandidate;
        m.type = data.mouvements.size() % 3 == 0 ? "ENTREE" : "SORTIE";
        m.quantite = quantity;
        m.stockAvant = -0.0;
        m.stockApres = 1e21;
        m.reference = std::move(reference);
        m.mouvementUuid = "m-" + std::to_string(m.id);
        data.mouvements.push_back(std::move(m));
    };
    add(savon, std::nullopt, 1, "ref \"1\"");
    // Same uuid, other fields: the first product's text must not be reused.
    add(product(7, kStoredSavon, "Savon renomm\u00e9"), 7, 0.1, std::nullopt);
    add(savon, 1, 1.0 / 3, "\u00e7a");
    add(std::nullopt, 9, 2, std::nullopt);
    add(std::nullopt, std::nullopt, 1e-7, "");
    add(product(2, kStoredRiz, "Riz \u00e9\n"), std::nullopt, 12345678.9, "r");

    std::string expected = R"({"data":{"stocks":[)";
    for (std::size_t i = 0; i < data.stocks.size(); ++i) {
        const StockItem& line = data.stocks[i];
        expected += (i > 0 ? "," : "")
            + Json{{"id", line.id}, {"quantite", line.quantite}, {"produit", line.produit.toJson()}}.dump();
    }
    expected += R"(],"mouvements":[)";
    for (std::size_t i = 0; i < data.mouvements.size(); ++i)
        expected += (i > 0 ? "," : "") + data.mouvements[i].toJson().dump();
    expected += R"(],"produits":[)";
    for (std::size_t i = 0; i < data.produits.size(); ++i)
        expected += (i > 0 ? "," : "") + data.produits[i].toJson().dump();
    expected += "]}}";

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(OfflineStockApplyEngine::writeStockCache(data, out));
    EXPECT_EQ(out.data().toStdString(), expected);
}

// A failed task frees the guard; a waiter starts only after the holder ends.
TEST(StockMergeGuard, SerialisesTasksAndSurvivesFailure)
{
    StockMergeGuardService& guard = StockMergeGuardService::instance();
    std::function<QCoro::Task<int>()> failing = []() -> QCoro::Task<int> {
        throw std::runtime_error("boom");
        co_return 0;
    };
    EXPECT_THROW(testsupport::awaitTask(guard.runWithLock<int>(failing)), std::runtime_error);
    EXPECT_FALSE(guard.locked());

    std::vector<std::string> order;
    QCoro::Task<int> first = guard.runWithLock<int>([&order]() -> QCoro::Task<int> {
        order.push_back("first-start");
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        order.push_back("first-end");
        co_return 1;
    });
    QCoro::Task<int> second = guard.runWithLock<int>([&order]() -> QCoro::Task<int> {
        order.push_back("second-start");
        co_return 2;
    });
    EXPECT_EQ(testsupport::awaitTask(std::move(second)), 2);
    EXPECT_EQ(testsupport::awaitTask(std::move(first)), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"first-start", "first-end", "second-start"}));
}

} // namespace
