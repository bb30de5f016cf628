#include "core/cache/stock_facade.h"

#include "core/cache/memory_cache_service.h"
#include "core/utils/key_text.h"
#include "support/counter_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kSavonBis = "aaaaaaaa-0000-4000-8000-00000000000b";
constexpr const char* kRiz = "aaaaaaaa-0000-4000-8000-000000000002";

Produit cachedProduct(std::int64_t id, const std::string& code, const std::string& uuid)
{
    Produit::Fields fields;
    fields.id = id;
    fields.code = code;
    fields.nom = "Produit " + code;
    fields.produitUuid = uuid;
    return Produit(fields);
}

StockMovement cachedMovement(const std::string& uuid, const std::string& productUuid, double quantity,
                       const std::string& type = "ENTREE", std::optional<Produit> embedded = std::nullopt)
{
    StockMovement m;
    m.mouvementUuid = uuid;
    m.productKeyCandidate = productUuid;
    m.productUuidResolved = productUuid;
    m.quantite = quantity;
    m.type = type;
    m.produit = std::move(embedded);
    m.dateMouvement = QDateTime::fromString(QString::fromStdString("2024-01-0" + std::to_string(1 + uuid.size() % 8) + "T10:00:00"), Qt::ISODate);
    return m;
}

// The facade's filters, totals and lookups over one cache state.
TEST(StockFacade, EdgeCasesOfTheFilters)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    // Same code and name, different uuids, no server id: the first is canonical.
    cache.setProduits({cachedProduct(0, "SAV", kSavon), cachedProduct(0, "SAV", kSavonBis), cachedProduct(3, "RIZ", kRiz)},
                      ProductSource::warmCache);
    StockMovement adjust = cachedMovement("m-adj", kRiz, 0, "AJUSTEMENT");
    adjust.stockApres = 0;
    adjust.dateMouvement = QDateTime(QDate(2024, 2, 1), QTime(10, 0));
    cache.replaceMouvements({
        cachedMovement("m-1", kSavon, 5),
        cachedMovement(" M-1 ", kSavon, 40),                                               // same uuid: counted once
        cachedMovement("m-2", kSavonBis, 2, "ENTREE", cachedProduct(0, "SAV", kSavonBis)), // remapped through code and name
        cachedMovement("", kSavon, 100),                                                   // no uuid
        cachedMovement("m-3", kSavon, -4, "SORTIE"),                                       // quantity below 0
        cachedMovement("m-4", kSavon, 0, "SORTIE"),                                        // quantity 0
        cachedMovement("m-5", "cccccccc-0000-4000-8000-000000000009", 7),                  // unknown product
        cachedMovement("m-riz", kRiz, 9, "ENTREE"),
        adjust,                                                                            // adjustment to 0 counts
    });

    const StockFacade::StockMap map = StockFacade::getStockMapByProductUuid();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_DOUBLE_EQ(map.at(kSavon), 7);
    EXPECT_DOUBLE_EQ(map.at(kRiz), 0);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid("  AAAAAAAA-0000-4000-8000-000000000001 "), 7);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(""), 0);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid("dddddddd-0000-4000-8000-000000000009"), 0);
    const StockData& data = *StockFacade::getStockData();
    EXPECT_EQ(data.produits.size(), 2u);
    EXPECT_EQ(data.stocks.size(), 2u);
    EXPECT_EQ(data.mouvements.size(), 4u);
}

// Uuids written in capitals or between blanks are the same movement as their
// lower-case form, however many other movements come between: the first one
// met is listed and counted, under its canonical product key.
TEST(StockFacade, UuidsInAnotherCaseAreOneMovement)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    cache.setProduits({cachedProduct(1, "SAV", kSavon), cachedProduct(3, "RIZ", kRiz)}, ProductSource::warmCache);
    std::vector<StockMovement> movements = {
        cachedMovement("M-A", kSavon, 5),
        cachedMovement(" M-B ", kRiz, 2),
        cachedMovement("m-a", kSavon, 100), // the same as M-A
        cachedMovement("m-b", kRiz, 100),   // the same as M-B
        cachedMovement("m-c", "  AAAAAAAA-0000-4000-8000-000000000002 ", 7),
        cachedMovement("M-C", kRiz, 100), // the same as m-c
    };
    // One date: the cache keeps them in this order.
    for (StockMovement& movement : movements)
        movement.dateMouvement = QDateTime(QDate(2024, 1, 2), QTime(10, 0));
    cache.replaceMouvements(movements);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 5);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kRiz), 9);
    const StockData& data = *StockFacade::getStockData();
    ASSERT_EQ(data.mouvements.size(), 3u);
    std::vector<std::string> listed;
    for (const StockMovement& movement : data.mouvements) {
        listed.emplace_back(movement.mouvementUuid.value_or(""));
        EXPECT_EQ(movement.productUuidResolved, std::optional<std::string>(movement.productKeyCandidate));
        ASSERT_TRUE(movement.produit.has_value());
        EXPECT_EQ(movement.produit->produitUuid(), movement.productKeyCandidate);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{" M-B ", "M-A", "m-c"}));
    cache.clearAll();
}

// Over generated counters (sales and their server echoes, copies under a uuid
// in another case, re-sent entries, adjustments) plus movements of this device
// not yet in the cache's list: the picture's lines and totals are what a full
// count of the same movements gives, and it lists each movement once, under a
// product it has.
TEST(StockFacade, PictureOfAGeneratedCounterMatchesAFullCount)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    for (const std::uint32_t seed : {7u, 11u, 20240501u}) {
        SCOPED_TRACE(seed);
        cache.clearAll();
        benchdata::CounterData data = benchdata::generateCounterData({40, 3000, seed});
        std::vector<StockMovement> local(data.mouvements.end() - 50, data.mouvements.end());
        data.mouvements.resize(data.mouvements.size() - 50);
        cache.setProduits(data.produits, ProductSource::warmCache);
        cache.replaceMouvements(data.mouvements);
        StockFacade::applyLocalMovements(local);

        std::vector<StockMovement> all = *cache.mouvements();
        cache.localMouvements().forEach([&all](const StockMovement& movement) { all.push_back(movement); });
        const StockFacade::StockMap full = StockFacade::computeStockFromMovements(all);
        EXPECT_EQ(StockFacade::computeStock(), full);
        const StockData& picture = *StockFacade::getStockData();
        ASSERT_EQ(picture.stocks.size(), picture.produits.size());
        for (const StockItem& line : picture.stocks) {
            const auto total = full.find(line.produit.produitUuid());
            EXPECT_DOUBLE_EQ(line.quantite, total != full.end() ? total->second : 0.0) << line.produit.produitUuid();
        }
        std::set<std::string> uuids;
        for (const StockMovement& movement : picture.mouvements) {
            EXPECT_TRUE(uuids.insert(keyNorm(movement.mouvementUuid)).second) << *movement.mouvementUuid;
            ASSERT_TRUE(movement.produit.has_value());
            EXPECT_EQ(movement.productUuidResolved, std::optional<std::string>(movement.productKeyCandidate));
            EXPECT_NE(StockFacade::stockLine(movement.productKeyCandidate), nullptr);
        }
        EXPECT_GT(picture.mouvements.size(), 1000u);
    }
    cache.clearAll();
}

// A stock line's product under a cached uuid gives one product; the cached
// copy wins unless only the line's copy has a server id.
TEST(StockFacade, StockLineProductMergesWithCachedProduct)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.setProduits({cachedProduct(0, "SAV", kSavon)}, ProductSource::warmCache);
    cache.setStocks({StockItem{12, cachedProduct(12, "SAV", kSavon), 3}});
    const StockData& data = *StockFacade::getStockData();
    ASSERT_EQ(data.produits.size(), 1u);
    EXPECT_EQ(data.produits[0].id(), 12);
    EXPECT_EQ(data.stocks.size(), 1u);
}

// The memo follows every write of the cached lists.
TEST(StockFacade, MemoFollowsCacheWrites)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.setProduits({cachedProduct(1, "SAV", kSavon)}, ProductSource::warmCache);
    cache.replaceMouvements({cachedMovement("m-1", kSavon, 5)});
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 5);
    EXPECT_DOUBLE_EQ(StockFacade::getStockData()->stocks.at(0).quantite, 5);
    cache.mergeMouvements({cachedMovement("m-2", kSavon, 2, "SORTIE")});
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 3);
    EXPECT_DOUBLE_EQ(StockFacade::getStockData()->stocks.at(0).quantite, 3);
    cache.clearAll();
    EXPECT_TRUE(StockFacade::getStockData()->stocks.empty());
}

// A movement recorded on this device is patched into the memo: the next read
// gives what a count of every movement gives, without that count.
TEST(StockFacade, LocalMovementPatchesTheMemoWithoutFullCount)
{
    const std::vector<StockMovement> history = {
        cachedMovement("m-1", kSavon, 5),
        cachedMovement("m-2", kSavon, 1, "SORTIE"),
    };
    StockMovement adjust = cachedMovement("m-adj-new", kSavon, 10, "AJUSTEMENT");
    adjust.stockApres = 10;
    adjust.dateMouvement = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
    const struct {
        const char* name;
        StockMovement movement;
    } cases[] = {
        {"sale on a product with history", cachedMovement("pos:sale:new", kSavon, 2, "SORTIE")},
        {"first movement of a product", cachedMovement("m-riz-new", kRiz, 4)},
        {"uuid held by another product's movement", cachedMovement(" M-1 ", kRiz, 6)},
        {"unknown product", cachedMovement("m-unknown", "cccccccc-0000-4000-8000-000000000009", 7)},
        {"quantity below 0", cachedMovement("m-negative", kSavon, -3, "SORTIE")},
        {"adjustment", adjust},
        {"remapped through code and name", cachedMovement("m-bis-new", kSavonBis, 3, "ENTREE", cachedProduct(0, "SAV", kSavonBis))},
    };
    MemoryCacheService& cache = MemoryCacheService::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache.clearAll();
        cache.setProduits({cachedProduct(0, "SAV", kSavon), cachedProduct(0, "SAV", kSavonBis), cachedProduct(3, "RIZ", kRiz)},
                          ProductSource::warmCache);
        cache.replaceMouvements(history);
        const std::size_t before = StockFacade::_fullComputationCount();
        EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 4);
        const std::size_t counted = StockFacade::_fullComputationCount();
        ASSERT_EQ(counted, before + 1); // the cache write made the memo stale

        StockFacade::applyLocalMovements({c.movement});
        const StockFacade::StockMap patched = StockFacade::computeStock();
        const double savon = StockFacade::getStockByProductUuid(kSavon);
        const double riz = StockFacade::getStockByProductUuid(kRiz);
        const StockFacade::StockMap lines = StockFacade::getStockMapByProductUuid();
        EXPECT_EQ(StockFacade::_fullComputationCount(), counted);

        std::vector<StockMovement> all = history;
        all.push_back(c.movement);
        const StockFacade::StockMap full = StockFacade::computeStockFromMovements(all);
        EXPECT_EQ(patched, full);
        EXPECT_DOUBLE_EQ(savon, full.count(kSavon) ? full.at(kSavon) : 0.0);
        EXPECT_DOUBLE_EQ(riz, full.count(kRiz) ? full.at(kRiz) : 0.0);
        EXPECT_DOUBLE_EQ(lines.at(kSavon), savon);
        EXPECT_DOUBLE_EQ(lines.at(kRiz), riz);
    }
    cache.clearAll();
}

// Sales patched in one after another, one of them recorded again, keep giving
// what a full count gives, and each product's line is found alone.
TEST(StockFacade, SuccessiveLocalMovementsMatchAFullCount)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    cache.setProduits({cachedProduct(1, "SAV", kSavon), cachedProduct(3, "RIZ", kRiz)}, ProductSource::warmCache);
    std::vector<StockMovement> all = {cachedMovement("m-1", kSavon, 9), cachedMovement("m-2", kRiz, 4)};
    cache.replaceMouvements(all);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 9);
    std::size_t counted = StockFacade::_fullComputationCount();

    const StockMovement first = cachedMovement("pos:sale:1", kSavon, 2, "SORTIE");
    const StockMovement second = cachedMovement("pos:sale:2", kSavon, 3, "SORTIE");
    const StockMovement third = cachedMovement("pos:sale:3", kRiz, 1, "SORTIE");
    const std::vector<std::vector<StockMovement>> sales = {{first}, {second, third}, {first}, {cachedMovement(" POS:SALE:2 ", kRiz, 1, "SORTIE")}};
    for (const std::vector<StockMovement>& sale : sales) {
        StockFacade::applyLocalMovements(sale);
        const StockFacade::StockMap patched = StockFacade::computeStock();
        ASSERT_NE(StockFacade::stockLine(kSavon), nullptr);
        const double savon = StockFacade::stockLine(kSavon)->quantite;
        const double riz = StockFacade::stockLine(std::string(" ") + kRiz + " ")->quantite;
        EXPECT_EQ(StockFacade::_fullComputationCount(), counted);

        all.insert(all.end(), sale.begin(), sale.end());
        const StockFacade::StockMap full = StockFacade::computeStockFromMovements(all);
        counted = StockFacade::_fullComputationCount();
        EXPECT_EQ(patched, full);
        EXPECT_DOUBLE_EQ(savon, full.at(kSavon));
        EXPECT_DOUBLE_EQ(riz, full.at(kRiz));
    }
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 4);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kRiz), 3);
    EXPECT_EQ(StockFacade::stockLine(kSavonBis), nullptr);
    cache.clearAll();
}

// A reader keeps the picture it was handed: a movement patched in afterwards
// reaches the next reader only, and a reader who let go costs no copy.
TEST(StockFacade, HandedPictureStaysAsItWasAfterALocalMovement)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    cache.setProduits({cachedProduct(1, "SAV", kSavon), cachedProduct(3, "RIZ", kRiz)}, ProductSource::warmCache);
    cache.replaceMouvements({cachedMovement("m-1", kSavon, 9), cachedMovement("m-2", kRiz, 4)});

    const std::shared_ptr<const StockData> held = StockFacade::getStockData();
    const StockData before = *held;
    StockFacade::applyLocalMovements({cachedMovement("pos:sale:1", kSavon, 2, "SORTIE")});
    std::shared_ptr<const StockData> after = StockFacade::getStockData();
    ASSERT_NE(after, held);
    EXPECT_EQ(held->mouvements.size(), before.mouvements.size());
    EXPECT_DOUBLE_EQ(held->stocks.at(0).quantite, before.stocks.at(0).quantite);
    EXPECT_EQ(after->mouvements.size(), before.mouvements.size() + 1);
    EXPECT_DOUBLE_EQ(StockFacade::stockLine(kSavon)->quantite, 7);

    // Nobody holds the picture any more: the next movement is patched into it.
    const StockData* const picture = after.get();
    after.reset();
    const std::size_t counted = StockFacade::_fullComputationCount();
    StockFacade::applyLocalMovements({cachedMovement("pos:sale:2", kRiz, 1, "SORTIE")});
    EXPECT_EQ(StockFacade::getStockData().get(), picture);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kRiz), 3);
    EXPECT_DOUBLE_EQ(StockFacade::getStockByProductUuid(kSavon), 7);
    EXPECT_EQ(StockFacade::_fullComputationCount(), counted);
    cache.clearAll();
}

// Each list is counted over the room the last one left (its picture's
// movements written over, the validation's tables, the products kept while
// their list stays): nothing of the last list may show through, neither a
// text of one of its movements nor a uuid it held, and a new product list is
// taken up. A picture made over that room equals one made without it.
TEST(StockFacade, RoomLeftByTheLastListKeepsNothingOfIt)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    const benchdata::CounterData data = benchdata::generateCounterData({40, 3000, 7});
    // The second list: the first one's movements in reverse, some without
    // their reference, motif or product, some under another product, and a
    // movement of a product not yet in the catalogue.
    std::vector<StockMovement> second(data.mouvements.rbegin(), data.mouvements.rbegin() + 2000);
    for (std::size_t i = 0; i < second.size(); ++i) {
        StockMovement& m = second[i];
        if (i % 4 == 0) {
            m.reference.reset();
            m.motif.reset();
            m.produit.reset();
        } else if (i % 4 == 1) {
            m.motif = "vente " + std::to_string(i);
        } else if (i % 7 == 2) {
            const std::string other = keyNorm(data.produits[i % data.produits.size()].produitUuid());
            m.productKeyCandidate = other;
            m.productUuidResolved = other;
            m.produit.reset();
        }
    }
    second.push_back(cachedMovement("m-riz", kRiz, 6));
    cache.setProduits(data.produits, ProductSource::warmCache);
    cache.replaceMouvements(data.mouvements);
    EXPECT_GT(StockFacade::getStockData()->mouvements.size(), second.size());

    const auto sameAsMadeAfresh = [&cache](const std::vector<StockMovement>& movements) {
        const std::shared_ptr<const StockData> overRoom = StockFacade::getStockData();
        EXPECT_EQ(StockFacade::computeStock(), StockFacade::computeStockFromMovements(*cache.mouvements()));
        // The same lists published again, the room let go: a picture from nothing.
        cache.setProduits(std::vector<Produit>(*cache.produits()), ProductSource::warmCache);
        cache.replaceMouvements(movements);
        StockFacade::releaseStalePicture();
        const std::shared_ptr<const StockData> afresh = StockFacade::getStockData();
        ASSERT_NE(overRoom, afresh);
        EXPECT_EQ(Json(overRoom->mouvements), Json(afresh->mouvements));
        EXPECT_EQ(Json(overRoom->produits), Json(afresh->produits));
        ASSERT_EQ(overRoom->stocks.size(), afresh->stocks.size());
        for (std::size_t i = 0; i < afresh->stocks.size(); ++i)
            EXPECT_EQ(overRoom->stocks[i].quantite, afresh->stocks[i].quantite) << i;
    };
    cache.replaceMouvements(second);
    sameAsMadeAfresh(second);
    EXPECT_EQ(StockFacade::stockLine(kRiz), nullptr);

    // A product list of its own, the movements as they were.
    std::vector<Produit> products = data.produits;
    products.push_back(cachedProduct(3, "RIZ", kRiz));
    cache.setProduits(products, ProductSource::warmCache);
    ASSERT_NE(StockFacade::stockLine(kRiz), nullptr);
    EXPECT_DOUBLE_EQ(StockFacade::stockLine(kRiz)->quantite, 6);
    sameAsMadeAfresh(second);
    cache.clearAll();
}

} // namespace
