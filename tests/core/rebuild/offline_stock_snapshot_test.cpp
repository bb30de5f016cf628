#include "core/rebuild/offline_stock_apply_engine.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"
#include "core/db/sqlite_connection.h"
#include "support/counter_data.h"
#include "repositories/stock_repository.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

// The movement as published, its date replaced by "now" when it was made at
// the time of the rebuild (a row without a date): two rebuilds differ there.
Json comparable(const StockMovement& movement, const std::string& thisYear)
{
    Json out = movement.toJson();
    const Json& date = out.at("date_mouvement");
    if (date.is_string() && date.get<std::string>().rfind(thisYear, 0) == 0)
        out["date_mouvement"] = "now";
    return out;
}

struct Outcome {
    std::vector<Json> snapshot;
    std::vector<Json> movements;
    std::vector<Json> stocks;
};

class OfflineStockSnapshotTest : public EntityStoreTest {
public:
    // The snapshot and canonical merge as the rebuild runs them now: facts
    // read from their table, the snapshot built directly.
    static Outcome fromFacts()
    {
        OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
        const auto rows = awaitTask(engine._readLocalRows());
        const StockData snapshot = awaitTask(engine._buildStockSnapshot(rows));
        return outcome(snapshot, awaitTask(engine._applyLocalPendingChanges(snapshot)));
    }

    // The same through the payloads decoded and the snapshot map, as before the facts.
    static Outcome fromPayloads()
    {
        exec("DROP TABLE stock_movement_packed_facts");
        OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
        const auto rows = awaitTask(engine._readLocalRows());
        const StockData snapshot = StockData::fromJson(awaitTask(engine._buildStockSnapshotFromLocalProducts(rows)));
        return outcome(snapshot, awaitTask(engine._applyLocalPendingChanges(snapshot)));
    }

    static Outcome outcome(const StockData& snapshot, const StockData& merged)
    {
        const std::string year = QDate::currentDate().toString(QStringLiteral("yyyy")).toStdString();
        Outcome out;
        for (const StockMovement& movement : snapshot.mouvements)
            out.snapshot.push_back(comparable(movement, year));
        for (const StockMovement& movement : merged.mouvements)
            out.movements.push_back(comparable(movement, year));
        for (const StockItem& line : merged.stocks)
            out.stocks.push_back(Json{{"id", line.id}, {"uuid", line.produit.produitUuid()}, {"quantite", line.quantite}});
        return out;
    }

    static void expectSameOutcome(Outcome facts, Outcome payloads, bool orderedMovements)
    {
        ASSERT_EQ(facts.snapshot.size(), payloads.snapshot.size());
        EXPECT_EQ(facts.snapshot, payloads.snapshot);
        EXPECT_EQ(facts.stocks, payloads.stocks);
        if (!orderedMovements) {
            // Rows dated at the time of each rebuild may sort differently among themselves.
            std::sort(facts.movements.begin(), facts.movements.end());
            std::sort(payloads.movements.begin(), payloads.movements.end());
        }
        EXPECT_EQ(facts.movements, payloads.movements);
    }

    static void putProduct(int id, const std::string& uuid)
    {
        const Json payload{{"id", id}, {"code", "P" + std::to_string(id)}, {"nom", "Produit " + std::to_string(id)},
                           {"prix_vente", "10.00"}, {"produit_uuid", uuid}};
        putRow({.id = "p" + std::to_string(id), .resource = "products", .payload = payload.dump(), .entityUuid = uuid});
    }
};

std::string productUuid(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", i);
    return text;
}

// The generated counter file (sales with their echoes, server copies in
// another letter case, business copies, adjustments) gives the same snapshot,
// canonical movements and stocks read from the facts as decoded from the rows.
TEST_F(OfflineStockSnapshotTest, CounterFileGivesTheSameStockFromFactsAsFromPayloads)
{
    const benchdata::CounterScale scale{benchdata::CounterSize::S, "T", 120, 2500, 400, 200, 20, 2};
    awaitTask(db().run([&scale](SqliteConnection& connection) { return benchdata::writeCounterFile(connection, scale); }));
    ASSERT_GT(count("stock_movement_packed_facts"), 2500);
    const Outcome facts = fromFacts();
    EXPECT_GT(facts.stocks.size(), 100u);
    expectSameOutcome(facts, fromPayloads(), true);
}

// Randomised movement rows with what the rules must survive: the same uuid in
// several letter cases, sale echoes under another uuid, adjustments, entries
// without uuid re-sent, missing dates, quantities as texts, unknown products,
// legacy and empty uuids, zero quantities and demo rows.
TEST_F(OfflineStockSnapshotTest, RandomisedRowsGiveTheSameStockFromFactsAsFromPayloads)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Opening again makes the facts table the last round dropped.
        awaitTask(db().close());
        awaitTask(db().init(QStringLiteral("random@example.com")));
        exec("DELETE FROM local_entities");
        for (int p = 1; p <= 6; ++p)
            putProduct(p, productUuid(p));
        std::mt19937 random(seed);
        const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const char* types[] = {"ENTREE", "SORTIE", "AJUSTEMENT", "vente", "Entrée", ""};
        for (int i = 0; i < 160; ++i) {
            Json p = Json::object();
            const int product = 1 + pick(7); // 7: unknown
            p["produit_uuid"] = product == 7 ? "bbbbbbbb-0000-4000-8000-000000000009" : productUuid(product);
            const int shape = pick(10);
            const std::string sale = "0000aaaa-1111-4222-8333-" + std::to_string(100000000000 + pick(12));
            if (shape == 0)
                p["mouvement_uuid"] = "pos:sale:" + sale + ":" + std::to_string(pick(3));
            else if (shape == 1)
                p["mouvement_uuid"] = "POS:SALE:" + sale + ":" + std::to_string(pick(3)); // server copy
            else if (shape == 2)
                p["uuid"] = "srv-" + std::to_string(pick(40)); // server echo
            else if (shape == 3)
                p["mouvement_uuid"] = "legacy-" + std::to_string(i);
            else if (shape != 4)
                p["mouvement_uuid"] = "m-" + std::to_string(pick(120)); // duplicates by uuid
            p["type"] = types[pick(6)];
            const int quantity = pick(6);
            if (pick(4) == 0)
                p["quantite"] = std::to_string(quantity);
            else
                p["quantite"] = quantity;
            p["stock_avant"] = pick(20);
            p["stock_apres"] = pick(20);
            if (pick(3) == 0)
                p["reference"] = pick(2) == 0 ? "LOCAL-" + std::to_string(pick(5)) : "FAC-" + std::to_string(pick(5));
            if (pick(3) == 0)
                p["motif"] = pick(2) == 0 ? "Vente" : "entree manuelle";
            if (pick(8) != 0)
                p["date_mouvement"] = "2024-05-" + std::to_string(10 + pick(5)) + "T10:00:0" + std::to_string(pick(3));
            if (pick(25) == 0)
                p["is_demo"] = true;
            putRow({.id = "r" + std::to_string(i), .resource = "stock_movements", .payload = p.dump(),
                    .status = pick(5) == 0 ? "synced" : "pending",
                    .createdAt = "2024-05-0" + std::to_string(1 + pick(3)) + "T00:00:00Z"});
        }
        expectSameOutcome(fromFacts(), fromPayloads(), false);
    }
}

// Rows naming their product in capitals count for that product, in every
// part of a long list (each part works out its products' keys apart): a row
// left under the text it stores is lost to its product's stock here.
TEST_F(OfflineStockSnapshotTest, RowsNamingTheirProductInCapitalsCountForIt)
{
    for (int p = 1; p <= 3; ++p)
        putProduct(p, productUuid(p));
    constexpr int kRows = 40000;
    exec(QString::fromStdString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) + "), "
         "m(i, product) AS (SELECT i, printf('aaaaaaaa-0000-4000-8000-%012d', i % 3 + 1) FROM n) "
         "INSERT INTO local_entities (id, resource, payload, tenant_id, device_id, sync_version, sync_status, "
         "created_at, updated_at) SELECT 'mv-' || i, 'stock_movements', json_object('mouvement_uuid', 'mv-' || i, "
         "'produit_uuid', CASE WHEN i % 7 = 0 THEN upper(product) ELSE product END, 'type', 'ENTREE', "
         "'quantite', 1, 'date_mouvement', '2024-05-10T10:00:00Z'), '', '', 1, 'synced', '2024-05-01T00:00:00Z', "
         "'2024-05-01T00:00:00Z' FROM m"));
    ASSERT_EQ(count("stock_movement_packed_facts"), kRows);
    std::map<std::string, double> expected;
    for (int i = 1; i <= kRows; ++i)
        expected[productUuid(i % 3 + 1)] += 1;
    std::map<std::string, double> counted;
    for (const Json& line : fromFacts().stocks)
        counted[line.at("uuid").get<std::string>()] = line.at("quantite").get<double>();
    EXPECT_EQ(counted, expected);
}

// The rows' texts follow the rows when they move, and what a rebuild
// publishes owns its texts: rows moved to another list (the first freed and
// its memory reused) merge as written, and the movements merged still read as
// written once those rows too are freed and their memory reused. A view left
// behind by a move, or kept by a published movement, reads garbage here (or
// crashes). A text many movements carry alike is one block for all of them,
// and a reference present but empty stays apart from one absent.
TEST_F(OfflineStockSnapshotTest, MergedMovementsOutliveTheRowsTheyWereReadFrom)
{
    for (int p = 1; p <= 3; ++p)
        putProduct(p, productUuid(p));
    struct Written {
        std::optional<std::string> reference;
        std::string motif;
        std::string type;
    };
    const std::string restocking = "Reapprovisionnement";
    std::map<std::string, Written> written;
    const char* types[] = {"ENTREE", "SORTIE", "AJUSTEMENT"};
    for (int i = 0; i < 300; ++i) {
        const std::string uuid = "stock:mouvement:long-enough-for-the-heap:" + std::to_string(i);
        std::optional<std::string> reference = "REFERENCE-DE-LIVRAISON-" + std::to_string(i);
        if (i % 5 == 1)
            reference = "";
        else if (i % 5 == 2)
            reference.reset();
        const Written w{reference, i % 2 == 0 ? restocking : "motif ecrit en toutes lettres " + std::to_string(i),
                        types[i % 3]};
        written[uuid] = w;
        Json payload{{"mouvement_uuid", uuid}, {"produit_uuid", productUuid(1 + i % 3)}, {"quantite", 1 + i % 4},
                     {"type", w.type}, {"motif", w.motif},
                     {"date_mouvement", "2024-03-0" + std::to_string(1 + i % 9) + "T10:00:00.000Z"}};
        if (w.reference)
            payload["reference"] = *w.reference;
        putRow({.id = "r" + std::to_string(i), .resource = "stock_movements", .payload = payload.dump()});
    }
    // Freed memory filled with other texts, as a later allocation would.
    std::vector<TextArena> reused;
    const auto reuseFreedMemory = [&reused] {
        TextArena& arena = reused.emplace_back();
        for (int i = 0; i < 64; ++i)
            arena.keep(std::string(64 * 1024, '#'));
    };
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    auto read = std::make_unique<OfflineStockApplyEngine::LocalRows>(awaitTask(engine._readLocalRows()));
    auto moved = std::make_unique<OfflineStockApplyEngine::LocalRows>(std::move(*read));
    read.reset();
    reuseFreedMemory();
    const StockData merged = awaitTask(engine._mergeRows(*moved));
    const StockData snapshot = awaitTask(engine._buildStockSnapshot(*moved));
    moved.reset();
    reuseFreedMemory();

    for (const StockData* data : {&merged, &snapshot}) {
        ASSERT_EQ(data->mouvements.size(), written.size());
        std::set<const char*> restockingBlocks;
        for (const StockMovement& m : data->mouvements) {
            const auto found = written.find(std::string(m.mouvementUuid.value_or("")));
            ASSERT_NE(found, written.end()) << m.mouvementUuid.value_or("");
            ASSERT_EQ(m.reference.has_value(), found->second.reference.has_value()) << found->first;
            EXPECT_EQ(*m.reference, found->second.reference.value_or(""));
            EXPECT_EQ(m.motif, found->second.motif);
            if (m.motif == restocking)
                restockingBlocks.insert((*m.motif).data());
            EXPECT_EQ(m.type, found->second.type);
            EXPECT_EQ(m.productUuidResolved, productUuid(1 + std::stoi(found->first.substr(found->first.rfind(':') + 1)) % 3));
        }
        // 150 movements carry it.
        EXPECT_LE(restockingBlocks.size(), 20u);
    }
}

// A new local movement (entry, adjustment, sale line) counted at once by the
// facade, without a rebuild, gives the stock a full rebuild of the same rows
// gives, after each movement.
TEST_F(OfflineStockSnapshotTest, NewMovementCountedAtOnceEqualsAFullRebuild)
{
    for (int p = 1; p <= 3; ++p)
        putProduct(p, productUuid(p));
    putRow({.id = "old-1", .resource = "stock_movements",
            .payload = Json{{"mouvement_uuid", "old-1"}, {"produit_uuid", productUuid(1)}, {"quantite", 10},
                            {"type", "ENTREE"}, {"date_mouvement", "2024-01-01T10:00:00"}}.dump()});
    putRow({.id = "old-2", .resource = "stock_movements",
            .payload = Json{{"mouvement_uuid", "old-2"}, {"produit_uuid", productUuid(2)}, {"quantite", 4},
                            {"type", "SORTIE"}, {"date_mouvement", "2024-01-01T11:00:00"}}.dump()});
    OfflineStockApplyEngine& engine = OfflineStockApplyEngine::instance();
    const auto fullRebuild = [&engine] {
        awaitTask(engine.refreshCache(awaitTask(engine.loadStockData())));
        return StockFacade::getStockMapByProductUuid();
    };
    fullRebuild();

    struct NewMovement {
        std::string uuid;
        int product;
        const char* type;
        double quantity;
        double stockApres;
    };
    const std::vector<NewMovement> movements = {
        {"stock:entree:a", 1, "ENTREE", 5, 15},
        {"stock:ajustement:b", 2, "AJUSTEMENT", 2, 2},
        {"pos:sale:0000aaaa-1111-4222-8333-444455556666:1", 1, "SORTIE", 3, 12},
        {"stock:entree:c", 3, "ENTREE", 1.5, 1.5},
        {"stock:ajustement:d", 1, "AJUSTEMENT", 0, 0},
    };
    int minute = 0;
    for (const NewMovement& m : movements) {
        SCOPED_TRACE(m.uuid);
        const std::string product = productUuid(m.product);
        Json payload{{"mouvement_uuid", m.uuid}, {"entity_uuid", m.uuid}, {"quantite", m.quantity},
                     {"type", m.type}, {"stock_avant", 0}, {"stock_apres", m.stockApres},
                     {"produit_uuid", product}, {"product_uuid", product}, {"product_uuid_resolved", product},
                     {"produit_uuid_resolved", product},
                     {"date_mouvement", "2024-02-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00"}};
        ++minute;
        const Json written = awaitTask(StockRepository::instance().createMovement(payload, false));
        StockFacade::applyLocalMovements({StockMovement::fromJson(written.at("payload"))});
        const StockFacade::StockMap incremental = StockFacade::getStockMapByProductUuid();
        EXPECT_EQ(incremental, fullRebuild());
    }
    EXPECT_EQ(StockFacade::getStockByProductUuid(productUuid(1)), 0.0);
    EXPECT_EQ(StockFacade::getStockByProductUuid(productUuid(3)), 1.5);
}

} // namespace
