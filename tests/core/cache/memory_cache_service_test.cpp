#include "core/cache/memory_cache_service.h"

#include "core/db/product_resolution_divergence.h"
#include "core/platform/session_hooks.h"
#include "core/stock/stock_calculator_service.h"
#include "support/await_task.h"
#include "support/counter_data.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";

Produit product(const std::string& uuid, std::int64_t id, const std::string& nom, const std::string& code = "")
{
    Produit::Fields fields;
    fields.id = id;
    fields.nom = nom;
    fields.code = code;
    fields.produitUuid = uuid;
    return Produit(fields);
}

StockMovement movement(const std::string& uuid, const std::string& productUuid, double quantite,
                       const std::string& type = "ENTREE")
{
    StockMovement m;
    m.mouvementUuid = uuid;
    m.productKeyCandidate = productUuid;
    m.productUuidResolved = productUuid.empty() ? std::nullopt : std::optional<std::string>(productUuid);
    m.type = type;
    m.quantite = quantite;
    m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    return m;
}

// A sale's movement of product A and the server's echo of it two seconds later.
std::pair<StockMovement, StockMovement> saleAndItsServerEcho()
{
    StockMovement sold = movement("pos:sale:s-1:produit:" + kA, kA, 2, "VENTE");
    sold.reference = "LOCAL-1";
    sold.stockAvant = 10;
    sold.stockApres = 8;
    StockMovement echo = sold;
    echo.mouvementUuid = "srv-91";
    echo.reference = "FAC-91";
    echo.dateMouvement = sold.dateMouvement->addSecs(2);
    return {sold, echo};
}

std::vector<std::string> namesOf(const SharedList<Produit>& products)
{
    std::vector<std::string> names;
    for (const Produit& p : *products)
        names.push_back(p.nom());
    return names;
}

MemoryCacheService& cache()
{
    return MemoryCacheService::instance();
}

// Warm-up and realtime writes only add; a server write replaces the list.
TEST(MemoryCache, ProductSourcesAddOrReplace)
{
    cache().setProduits({product(kA, 0, "Savon"), product(kB, 0, "Huile")}, ProductSource::server);
    cache().setProduits({product(kA, 7, "Savon neuf"), product(kC, 0, "Riz"), product("bad", 0, "Sans uuid")},
                        ProductSource::warmCache);
    EXPECT_EQ(namesOf(cache().produits()), (std::vector<std::string>{"Savon", "Huile", "Riz"}));
    EXPECT_EQ(cache().produitsByUuid().at(kA).id(), 0);

    const Json logged = testsupport::lastLoggedEvent("CACHE_WRITE_DETECTED");
    EXPECT_EQ(logged.at("source"), "ProductSource.warmCache");
    EXPECT_EQ(logged.at("incoming_count"), 3);

    cache().setProduits({product(kA, 7, "Savon neuf")}, ProductSource::server);
    EXPECT_EQ(namesOf(cache().produits()), (std::vector<std::string>{"Savon neuf"}));
    EXPECT_EQ(cache().produitsByServerId().at(7).nom(), "Savon neuf");
    EXPECT_FALSE(cache().produitsByUuid().contains(kB));
}

// One product per code and name; a server id beats none at the holder's place;
// products without code are told apart by uuid.
TEST(MemoryCache, ProductBusinessKeyDedupe)
{
    cache().setProduits({product(kA, 0, "Savon", "S1"), product(kB, 7, " savon ", "s1 "), product(kC, 0, "Riz")},
                        ProductSource::server);
    ASSERT_EQ(cache().produits()->size(), 2u);
    EXPECT_EQ((*cache().produits())[0].id(), 7);
    EXPECT_EQ((*cache().produits())[1].nom(), "Riz");

    cache().setProduits({product(kA, 3, "Savon", "S1"), product(kB, 7, "Savon", "S1")}, ProductSource::server);
    ASSERT_EQ(cache().produits()->size(), 1u);
    EXPECT_EQ((*cache().produits())[0].id(), 3) << "with two server ids the first stays";

    cache().setProduits({product(kA, 0, "Savon"), product(kB, 0, "Savon")}, ProductSource::server);
    EXPECT_EQ(cache().produits()->size(), 2u);
}

// The list made on the thread pool is the one setProduits makes; a product
// saved while it is being made stays, the list then being made again from the
// one held.
TEST(MemoryCache, ProductsSetAsideAsSetProduitsKeepAWriteMadeMeanwhile)
{
    cache().setProduits({product(kA, 0, "Savon")}, ProductSource::server);
    testsupport::awaitTask(
        cache().setProduitsAside({product(kA, 7, "Savon neuf"), product(kB, 0, "Huile")}, ProductSource::warmCache));
    EXPECT_EQ(namesOf(cache().produits()), (std::vector<std::string>{"Savon", "Huile"}));
    EXPECT_EQ(cache().produitsByUuid().at(kB).nom(), "Huile");
    EXPECT_EQ(testsupport::lastLoggedEvent("CACHE_WRITE_DETECTED").at("incoming_count"), 2);

    QCoro::Task<> setting = cache().setProduitsAside({product(kC, 0, "Riz")}, ProductSource::warmCache);
    cache().updateProduit(product(kA, 9, "Savon du jour"));
    testsupport::awaitTask(std::move(setting));
    EXPECT_EQ(namesOf(cache().produits()), (std::vector<std::string>{"Savon du jour", "Huile", "Riz"}));
    EXPECT_EQ(cache().produitsByServerId().at(9).nom(), "Savon du jour");
    EXPECT_EQ(cache().produitsByUuid().at(kC).nom(), "Riz");
}

// setStocks merges lines of one product (letter case and blanks aside) and sums them.
TEST(MemoryCache, SetStocksSumsLinesOfOneProduct)
{
    const Produit a = product(kA, 4, "A");
    Produit::Fields upper;
    upper.id = 99;
    upper.produitUuid = " AAAAAAAA-0000-4000-8000-000000000001 ";
    cache().setStocks({StockItem{0, a, 2}, StockItem{0, Produit(upper), 3}, StockItem{0, product("x", 1, "X"), 5}});
    ASSERT_EQ(cache().stocks()->size(), 1u);
    EXPECT_EQ((*cache().stocks())[0].quantite, 5);
    EXPECT_EQ((*cache().stocks())[0].id, 4);
    EXPECT_EQ(cache().stocksByUuid().at(kA).quantite, 5);
}

// The index of the stock lines follows every change, also once read.
TEST(MemoryCache, StockIndexFollowsEachChange)
{
    const Produit a = product(kA, 1, "A");
    cache().setStocks({StockItem{1, a, 2}});
    EXPECT_EQ(cache().stocksByUuid().at(kA).quantite, 2);
    cache().setStocks({StockItem{1, a, 7}, StockItem{3, product(kC, 3, "C"), 1}});
    EXPECT_EQ(cache().stocksByUuid().at(kA).quantite, 7);
    EXPECT_EQ(cache().stocksByUuid().size(), 2u);
    cache().replaceProductsFromServer({product(kB, 2, "B")});
    EXPECT_EQ(cache().stocksByUuid().size(), 1u);
    EXPECT_EQ(cache().stocksByUuid().at(kB).quantite, 0);
}

// After a pull the stock lines follow the products: A's lines 2 + 3 give 5,
// new B gets 0, C that left the list loses its line.
TEST(MemoryCache, ReplaceProductsFromServerKeepsQuantities)
{
    const Produit a = product(kA, 1, "A");
    const Produit c = product(kC, 3, "C");
    cache().replaceProductsFromServer({a, c});
    cache().setStocks({StockItem{1, a, 2}, StockItem{3, c, 9}, StockItem{1, a, 3}});
    cache().replaceProductsFromServer({a, product(kB, 2, "B")});
    ASSERT_EQ(cache().stocks()->size(), 2u);
    EXPECT_EQ((*cache().stocks())[0].quantite, 5);
    EXPECT_EQ((*cache().stocks())[1].quantite, 0);
    EXPECT_EQ((*cache().stocks())[1].id, 2);
    EXPECT_FALSE(cache().stocksByUuid().contains(kC));
    EXPECT_EQ(testsupport::lastLoggedEvent("MEMORY_CACHE_STATE").at("stats").at("stocks_total"), 2);
}

// Product writes attach cached movements to their product and republish the
// movements only when one changed.
TEST(MemoryCache, SetProduitsLinksMovements)
{
    cache().replaceMouvements({movement("m1", kA, 1), movement("m2", "", 1)});
    QSignalSpy movementsPublished(&cache().mouvementsNotifier, &ListNotifierSignal::changed);

    cache().setProduits({product(kB, 0, "B")}, ProductSource::server);
    EXPECT_EQ(movementsPublished.count(), 0);

    cache().setProduits({product(kA, 0, "A")}, ProductSource::warmCache);
    EXPECT_EQ(movementsPublished.count(), 1);
    const auto& movements = *cache().mouvements();
    ASSERT_TRUE(movements[0].produit.has_value());
    EXPECT_EQ(movements[0].produit->nom(), "A");
    EXPECT_FALSE(movements[1].produit.has_value());
}

// An empty list never empties a non-empty cache; an empty cache takes a list
// as given, echoes included.
TEST(MemoryCache, SetMouvementsRules)
{
    StockMovement saleOne = movement("s1", kA, 1, "VENTE");
    saleOne.reference = "LOCAL-1";
    saleOne.stockAvant = 5;
    saleOne.stockApres = 4;
    StockMovement saleTwo = movement("s2", kA, 1, "VENTE");
    saleTwo.reference = "LOCAL-2";
    saleTwo.stockAvant = 4;
    saleTwo.stockApres = 3;

    QSignalSpy published(&cache().mouvementsNotifier, &ListNotifierSignal::changed);
    cache().setMouvements({saleOne, saleTwo});
    EXPECT_EQ(cache().mouvements()->size(), 2u);
    cache().setMouvements({});
    EXPECT_EQ(cache().mouvements()->size(), 2u);
    EXPECT_EQ(published.count(), 2) << "every write publishes, also when nothing changed";
    EXPECT_EQ(cache().mouvementsNotifier.value(), cache().mouvements()) << "publishing shares the list";
}

// Merge by trimmed uuid (letter case kept); the given copy's figures win, its
// empty type and missing texts fall back to the cached ones.
TEST(MemoryCache, MergeMouvementsByTrimmedUuid)
{
    StockMovement held = movement("m-1", kA, 2, "ENTREE");
    held.reference = "REF-1";
    held.id = 11;
    cache().setMouvements({held, movement("m-2", kA, 3)});

    StockMovement given = movement(" m-1 ", kA, 6, "");
    given.stockApres = 6;
    StockMovement otherCase = movement("M-2", kB, 1);
    cache().setProduits({product(kB, 0, "B")}, ProductSource::server);
    cache().mergeMouvements({given, otherCase, movement("", kB, 4)});

    const auto& movements = *cache().mouvements();
    ASSERT_EQ(movements.size(), 4u);
    EXPECT_EQ(movements[0].mouvementUuid, "m-1");
    EXPECT_EQ(movements[0].type, "ENTREE");
    EXPECT_EQ(movements[0].quantite, 6);
    EXPECT_EQ(movements[0].reference, "REF-1");
    EXPECT_EQ(movements[0].id, 11);
    EXPECT_EQ(movements[1].mouvementUuid, "m-2");
    EXPECT_EQ(movements[2].mouvementUuid, "M-2");
    ASSERT_TRUE(movements[2].produit.has_value()) << "a new movement gets its cached product";
    EXPECT_EQ(movements[3].mouvementUuid, "");
    EXPECT_EQ(testsupport::lastLoggedEvent("CACHE_WRITE_DETECTED").at("method"), "mergeMouvements");
}

// The warm-up's merge into an empty cache: copies of one uuid merge into the
// first, and the list then collapses as the copying door collapses it (here
// into date order, the movements moved to their places in their own list).
TEST(MemoryCache, MergeIntoEmptyCacheEqualsTheMergedListCollapsed)
{
    cache().clearAll();
    cache().setProduits({product(kA, 0, "A"), product(kB, 0, "B")}, ProductSource::server);
    const auto [sold, echo] = saleAndItsServerEcho();
    StockMovement first = movement("m-1", kB, 2);
    first.reference = "REF-1";
    first.dateMouvement = sold.dateMouvement->addSecs(60);
    StockMovement copy = movement(" m-1 ", kB, 5, "");
    copy.dateMouvement = first.dateMouvement;
    const StockMovement keyless = movement("", kB, 4);

    StockMovement merged = first;
    merged.quantite = 5;
    merged.produit = cache().produitsByUuid().at(kB);
    std::vector<StockMovement> expected{sold, merged, echo, keyless};
    expected[0].produit = cache().produitsByUuid().at(kA);
    expected[2].produit = expected[0].produit;
    expected[3].produit = merged.produit;
    cache().replaceMouvements(expected);
    std::vector<std::string> copied;
    for (const StockMovement& m : *cache().mouvements())
        copied.push_back(m.toJson().dump());

    cache().clearAll();
    cache().setProduits({product(kA, 0, "A"), product(kB, 0, "B")}, ProductSource::server);
    cache().mergeMouvements({sold, first, echo, copy, keyless});
    std::vector<std::string> gathered;
    for (const StockMovement& m : *cache().mouvements())
        gathered.push_back(m.toJson().dump());
    EXPECT_EQ(gathered, copied);
    ASSERT_EQ(cache().mouvements()->size(), 4u);
    EXPECT_EQ(cache().mouvements()->back().mouvementUuid, "m-1") << "the latest last";
    cache().clearAll();
}

// A rebuild's movements moved into the cache end as a copy would leave them:
// collapsed, in date order, each movement whole; nothing reordered when the
// list is already in that order.
TEST(MemoryCache, MovedMovementsEqualCopiedOnes)
{
    const auto sale = [](const std::string& uuid, int minute, double before, double after, const std::string& ref) {
        StockMovement m = movement(uuid, kA, before - after, "VENTE");
        m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, minute), Qt::UTC);
        m.stockAvant = before;
        m.stockApres = after;
        m.reference = ref;
        return m;
    };
    StockMovement undated = movement("u-1", kB, 3);
    undated.dateMouvement.reset();
    const struct {
        const char* name;
        std::vector<StockMovement> movements;
    } cases[] = {
        {"already in order", {undated, movement("m-1", kA, 4), sale("s-1", 5, 10, 8, "LOCAL-1")}},
        {"out of date order", {sale("s-1", 5, 10, 8, "LOCAL-1"), movement("m-1", kA, 4), undated}},
        {"server echo of a sale", {sale("s-1", 5, 10, 8, "LOCAL-1"), sale("s-2", 6, 8, 6, "LOCAL-2"), movement("m-1", kB, 1)}},
        {"empty", {}},
    };
    const auto texts = [](const SharedList<StockMovement>& list) {
        std::vector<std::string> out;
        for (const StockMovement& m : *list)
            out.push_back(m.toJson().dump());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache().replaceMouvements(c.movements);
        const std::vector<std::string> copied = texts(cache().mouvements());
        std::vector<StockMovement> owned = c.movements;
        cache().replaceMouvements(std::move(owned));
        EXPECT_EQ(texts(cache().mouvements()), copied);
    }
    cache().clearAll();
}

// A rebuild's merged list published without a second collapse gives the very
// cache the collapsing door gives, order included: on counter data (sales and
// their echoes, copies), as generated and with some dates taken away (the
// merge's order puts undated movements last, by uuid, where a second collapse
// can still pair business copies), and on a small list whose echo pair and
// undated movement the merge sees out of order.
TEST(MemoryCache, MergedMovementsNeedNoSecondCollapse)
{
    // The rebuild's order: by date, undated last and among themselves by uuid.
    const auto mergeOrder = [](const StockMovement& a, const StockMovement& b) {
        if (a.dateMouvement.has_value() != b.dateMouvement.has_value())
            return a.dateMouvement.has_value();
        if (a.dateMouvement)
            return *a.dateMouvement < *b.dateMouvement;
        return a.mouvementUuid.value_or("") < b.mouvementUuid.value_or("");
    };
    const auto texts = [](const SharedList<StockMovement>& list) {
        std::vector<std::string> out;
        for (const StockMovement& m : *list)
            out.push_back(m.toJson().dump());
        return out;
    };
    std::vector<std::pair<std::string, std::vector<StockMovement>>> inputs;
    for (const std::uint32_t seed : {11u, 12u, 13u}) {
        benchdata::CounterData data = benchdata::generateCounterData({60, 3000, seed});
        inputs.emplace_back("counter data seed " + std::to_string(seed), data.mouvements);
        for (std::size_t i = 0; i < data.mouvements.size(); i += 13)
            data.mouvements[i].dateMouvement.reset();
        inputs.emplace_back("counter data seed " + std::to_string(seed) + ", some undated", std::move(data.mouvements));
    }
    const auto [sold, echo] = saleAndItsServerEcho();
    StockMovement undated = movement("u-1", kB, 3);
    undated.dateMouvement.reset();
    StockMovement early = movement("m-early", kC, 1);
    early.dateMouvement = QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC);
    inputs.emplace_back("echo, undated, before the epoch", std::vector<StockMovement>{echo, undated, sold, early});

    for (const auto& [name, movements] : inputs) {
        SCOPED_TRACE(name);
        std::vector<const StockMovement*> borrowed;
        for (const StockMovement& m : movements)
            borrowed.push_back(&m);
        const std::vector<StockMovement> merged = dedupeSortAndTotal(borrowed, {}, mergeOrder).mouvements;
        ASSERT_GT(merged.size(), 1u);
        cache().replaceMouvements(std::vector<StockMovement>(merged));
        const std::vector<std::string> collapsed = texts(cache().mouvements());
        cache().replaceMouvements(std::vector<StockMovement>(merged), MemoryCacheService::AlreadyCollapsed{});
        EXPECT_EQ(texts(cache().mouvements()), collapsed);
        // The cache's own list, put back after a rebuild that lost every movement, is collapsed already too.
        const std::vector<StockMovement> published = *cache().mouvements();
        cache().replaceMouvements(std::vector<StockMovement>(published));
        EXPECT_EQ(texts(cache().mouvements()), collapsed);
    }
    cache().clearAll();
}

// A merge's list that is dated and in date order is taken as given: moved in
// without a copy (the cache's list is the very buffer handed over), so a
// rebuild can answer with it. Any other list is not.
TEST(MemoryCache, DatedListInDateOrderIsTakenAsGiven)
{
    const auto at = [](const std::string& uuid, int minute) {
        StockMovement m = movement(uuid, kA, 1);
        m.dateMouvement = QDateTime(QDate(2024, 5, 1), QTime(10, minute), Qt::UTC);
        return m;
    };
    StockMovement undated = at("u", 5);
    undated.dateMouvement.reset();
    struct Case {
        const char* name;
        std::vector<StockMovement> movements;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"empty", {}, true},
        {"in date order", {at("a", 1), at("b", 2), at("c", 3)}, true},
        {"same minute twice", {at("a", 1), at("b", 1), at("c", 2)}, true},
        {"one out of order", {at("a", 1), at("b", 3), at("c", 2)}, false},
        {"an undated one last", {at("a", 1), at("b", 2), undated}, false},
        {"an undated one alone", {undated}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemoryCacheService::takesAsGiven(c.movements), c.taken);
        if (!c.taken || c.movements.empty())
            continue;
        std::vector<StockMovement> handed = c.movements;
        const StockMovement* buffer = handed.data();
        cache().replaceMouvements(std::move(handed), MemoryCacheService::AlreadyCollapsed{});
        EXPECT_EQ(cache().mouvements()->data(), buffer);
    }
    cache().clearAll();
}

// Server ids held by several uuids stop the stock computation, after logging them.
TEST(MemoryCache, UniqueProductResolutionCheck)
{
    cache().setProduits({product(kA, 12, "A"), product(kB, 3, "B")}, ProductSource::server);
    EXPECT_NO_THROW(testsupport::awaitTask(cache().assertUniqueProductResolutionInMemory()));

    cache().updateProduit(product(kC, 12, "C"));
    try {
        testsupport::awaitTask(cache().assertUniqueProductResolutionInMemory());
        FAIL() << "no divergence reported";
    } catch (const ProductResolutionDivergence& error) {
        EXPECT_STREQ(error.what(), "FATAL_PRODUCT_RESOLUTION_DIVERGENCE");
    }
    const Json logged = testsupport::lastLoggedEvent("FATAL_PRODUCT_RESOLUTION_DIVERGENCE");
    EXPECT_EQ(logged.at("details"), (Json{{"12", {kA, kC}}}));
}

// updateProduit replaces in place or appends, without de-duplication.
TEST(MemoryCache, UpdateProduitInPlaceOrAppended)
{
    cache().setProduits({product(kA, 0, "A"), product(kB, 0, "B")}, ProductSource::server);
    QSignalSpy published(&cache().produitsNotifier, &ListNotifierSignal::changed);
    cache().updateProduit(product(kA, 5, "A2"));
    cache().updateProduit(product(kC, 0, "A2"));
    cache().updateProduit(product("", 0, "none"));
    EXPECT_EQ(namesOf(cache().produits()), (std::vector<std::string>{"A2", "B", "A2"}));
    EXPECT_EQ(cache().produitsByServerId().at(5).nom(), "A2");
    EXPECT_EQ(published.count(), 3);
}

// Counts, in their fixed key order.
TEST(MemoryCache, CacheStatsKeys)
{
    cache().replaceProductsFromServer({product(kA, 1, "A")});
    cache().setClients({Client{.nom = "Awa"}});
    const Json stats = cache().getCacheStats();
    EXPECT_EQ(testsupport::keysOf(stats),
              (std::vector<std::string>{"produits_total", "produits_uuid_only", "produits_legacy", "stocks_total",
                                        "stocks_uuid_only", "stocks_legacy", "mouvements", "clients", "caisses"}));
    EXPECT_EQ(stats.at("produits_total"), 1);
    EXPECT_EQ(stats.at("stocks_uuid_only"), 1);
    EXPECT_EQ(stats.at("clients"), 1);
}

Client client(std::int64_t id, std::optional<std::string> phone, std::optional<std::string> uuid, std::string nom)
{
    Client c;
    c.id = id;
    c.telephone = std::move(phone);
    c.clientUuid = std::move(uuid);
    c.nom = std::move(nom);
    return c;
}

// Clients: one per business key, the preferred copy at the key's first place.
TEST(MemoryCache, ClientsDedupedWithPreference)
{
    struct Case {
        Client first;
        Client second;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {client(5, " 0990 ", std::nullopt, "with id"), client(0, "0990", "u", "newcomer"), "with id"},
        {client(0, "0990", std::nullopt, "no uuid"), client(0, "0990", "u-2", "with uuid"), "with uuid"},
        {client(0, "0990", "u-1", "first"), client(0, " 0990", "u-2", "later"), "later"},
        {client(4, "0990", std::nullopt, "first"), client(6, "0990", std::nullopt, "later"), "later"},
    };
    for (const Case& c : cases) {
        cache().setClients({c.first, client(0, std::nullopt, std::nullopt, "Autre"), c.second, Client{}});
        ASSERT_EQ(cache().clients()->size(), 2u);
        EXPECT_EQ((*cache().clients())[0].nom, c.kept);
    }
}

// updateClient: a client without server id leaves a matching cached client with
// one in place; with the same status the given one takes its place, and the
// list is de-duplicated again.
TEST(MemoryCache, UpdateClientRules)
{
    cache().setClients({client(7, "0991", "u-1", "Awa"), client(0, "0992", "u-2", "Binta")});
    cache().updateClient(client(0, "0999", " U-1 ", "Awa locale"));
    EXPECT_EQ((*cache().clients())[0].nom, "Awa");

    cache().updateClient(client(0, "0991", "u-2", "Binta nouvelle"));
    ASSERT_EQ(cache().clients()->size(), 1u) << "Binta now shares Awa's telephone";
    EXPECT_EQ((*cache().clients())[0].nom, "Awa");

    cache().updateClient(client(0, "0500", "u-3", "Coumba"));
    EXPECT_EQ(cache().clients()->size(), 2u);
}

// Registers: code and name together form the key.
TEST(MemoryCache, CaissesByCodeAndName)
{
    const auto caisse = [](std::string code, std::string nom, std::int64_t id = 0) {
        Caisse c;
        c.code = std::move(code);
        c.nom = std::move(nom);
        c.id = id;
        return c;
    };
    cache().setCaisses({caisse("C1", "Principale"), caisse("C1", "Annexe"), caisse(" c1", "PRINCIPALE ", 4),
                        caisse("", "")});
    ASSERT_EQ(cache().caisses()->size(), 2u);
    EXPECT_EQ((*cache().caisses())[0].id, 4);

    cache().updateCaisse(caisse("C2", "Nouvelle"));
    EXPECT_EQ(cache().caisses()->size(), 3u);
    cache().clearTransientUiStateOnly();
    EXPECT_TRUE(cache().caisses()->empty());
    EXPECT_EQ(testsupport::lastLoggedEvent("MEMORY_CACHE_TRANSIENT_STATE_CLEARED").at("stats").at("caisses"), 0);
}

class MemoryCacheDatabase : public EntityStoreTest {};

// Cached movements whose uuid the database no longer holds are dropped; those
// without a uuid stay.
TEST_F(MemoryCacheDatabase, CleanMouvementsAgainstDb)
{
    putRow({.id = "r1", .resource = "stock_movements", .payload = R"({"mouvement_uuid":" KEEP-1 "})"});
    putRow({.id = "r2", .resource = "stock_movements", .payload = R"({"mouvement_uuid":null,"uuid":"keep-2"})"});
    putRow({.id = "r3", .resource = "stock_movements", .payload = "not json"});
    cache().setMouvements({movement("keep-1", kA, 1), movement("Keep-2", kA, 2), movement("gone", kA, 3),
                           movement("", kA, 4)});

    QSignalSpy published(&cache().mouvementsNotifier, &ListNotifierSignal::changed);
    testsupport::awaitTask(cache().cleanMouvementsAgainstDb());
    ASSERT_EQ(cache().mouvements()->size(), 3u);
    EXPECT_EQ(published.count(), 1);
    const Json logged = testsupport::lastLoggedEvent("CACHE_CLEANED_AFTER_SYNC");
    EXPECT_EQ(testsupport::keysOf(logged).at(1), "before");
    EXPECT_EQ(logged.at("before"), 4);
    EXPECT_EQ(logged.at("after"), 3);
    EXPECT_EQ(logged.at("removed_uuids"), Json::array({"gone"}));

    exec("DELETE FROM local_entities");
    testsupport::awaitTask(cache().cleanMouvementsAgainstDb());
    ASSERT_EQ(cache().mouvements()->size(), 1u);
    EXPECT_EQ(cache().mouvements()->front().mouvementUuid, "");
}

void fillEverything()
{
    cache().replaceProductsFromServer({product(kA, 1, "A")});
    cache().setStocks({StockItem{1, product(kA, 1, "A"), 3}});
    cache().setMouvements({movement("m", kA, 1)});
    cache().setClients({client(1, "0990", std::nullopt, "Awa")});
    cache().setCaisses({Caisse{.nom = "Principale", .code = "C1"}});
}

void expectEmptyAndPublished(const std::vector<std::unique_ptr<QSignalSpy>>& spies)
{
    EXPECT_TRUE(cache().produits()->empty());
    EXPECT_TRUE(cache().produitsByUuid().empty());
    EXPECT_TRUE(cache().produitsByServerId().empty());
    EXPECT_TRUE(cache().stocks()->empty());
    EXPECT_TRUE(cache().stocksByUuid().empty());
    EXPECT_TRUE(cache().mouvements()->empty());
    EXPECT_TRUE(cache().clients()->empty());
    EXPECT_TRUE(cache().caisses()->empty());
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 1);
    EXPECT_TRUE(cache().mouvementsNotifier.value()->empty());
}

std::vector<std::unique_ptr<QSignalSpy>> spyOnAll()
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (ListNotifierSignal* notifier :
         std::initializer_list<ListNotifierSignal*>{&cache().produitsNotifier, &cache().stocksNotifier,
                                                    &cache().mouvementsNotifier, &cache().clientsNotifier,
                                                    &cache().caissesNotifier})
        spies.push_back(std::make_unique<QSignalSpy>(notifier, &ListNotifierSignal::changed));
    return spies;
}

// A runtime reset empties the whole cache through its session step.
TEST_F(MemoryCacheDatabase, RuntimeResetEmptiesCache)
{
    fillEverything();
    ASSERT_TRUE(SessionHooks::isSet(SessionHooks::Hook::ClearMemoryCache));
    const auto spies = spyOnAll();
    testsupport::awaitTask(SessionHooks::run(SessionHooks::Hook::ClearMemoryCache));
    expectEmptyAndPublished(spies);
    EXPECT_EQ(testsupport::lastLoggedEvent("MEMORY_CACHE_STATE").at("stats").at("produits_total"), 0);
}

// Opening another account's file empties the cache; reopening the same file does not.
TEST_F(MemoryCacheDatabase, DatabaseFileSwitchEmptiesCache)
{
    testsupport::awaitTask(db().init("anna@example.com"));
    fillEverything();
    testsupport::awaitTask(db().close());
    testsupport::awaitTask(db().init("anna@example.com"));
    EXPECT_EQ(cache().produits()->size(), 1u);

    const auto spies = spyOnAll();
    testsupport::awaitTask(db().init("binta@example.com"));
    expectEmptyAndPublished(spies);
}

} // namespace
