/*
 * Checks the stock rules on small hand-made movements, then on random and generated ones. The
 * helpers build one movement and layer a uuid or stock figures on it, so a test states only the
 * marks its rule reads. The first tests pin the building blocks: impact class, quality score,
 * business key and sale correlation. Later ones run whole lists through de-duplication, echo
 * collapse and totals, where those blocks decide which copy survives and what is counted. The last
 * two compare results: the collapse against a plain pairwise scan kept here as the reference, and
 * the totals-only computation against the full one.
 */
#include "core/stock/stock_calculator_service.h"

#include "support/counter_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kP1 = "11111111-1111-4111-8111-111111111111";
const std::string kP2 = "22222222-2222-4222-8222-222222222222";
const std::string kSaleA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSaleB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

QDateTime at(int minute)
{
    // The day is fixed and QTime wraps at midnight, so minutes must stay below 840 (14 hours after
    // 10:00) for a larger minute to mean a later date.
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0).addSecs(minute * 60), Qt::UTC);
}

// Candidate and resolved key are set to the same text, while uuid, reference and motif stay unset.
// An empty product still leaves the resolved key present but empty, so tests that want it missing
// reset it themselves.
StockMovement movement(const std::string& product, const std::string& type, double quantite, int minute)
{
    StockMovement m;
    m.productKeyCandidate = product;
    m.productUuidResolved = product;
    m.type = type;
    m.quantite = quantite;
    m.dateMouvement = at(minute);
    return m;
}

// Takes the movement by value and returns the changed copy, so calls can be nested and a movement
// reused from an earlier step stays as it was.
StockMovement withUuid(StockMovement m, std::string uuid)
{
    m.mouvementUuid = std::move(uuid);
    return m;
}

StockMovement withStock(StockMovement m, double avant, double apres)
{
    m.stockAvant = avant;
    m.stockApres = apres;
    return m;
}

Produit product(const std::string& uuid, std::int64_t id, const std::string& nom = "Savon")
{
    Produit::Fields fields;
    fields.id = id;
    fields.nom = nom;
    fields.produitUuid = uuid;
    return Produit(fields);
}

// The sale must be a full uuid text for the rules to read it back out. With a short one, such as
// "pos:sale:short", the stable key is just the whole text.
std::string localSaleUuid(const std::string& sale, const std::string& productUuid)
{
    return "pos:sale:" + sale + ":produit:" + productUuid;
}

// Impact classes of the type texts met in rows from every source.
TEST(StockRules, TypeTextsFoldIntoThreeImpacts)
{
    // Case and outer blanks do not matter, and a text that is not recognised falls to SORTIE.
    // "inbound" and "inventaire" show that starting with "in" is not enough to be an entry, and
    // "Entrée" that the accented spelling is not matched.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "SORTIE"},           {"VENTE", "SORTIE"},    {"sortie", "SORTIE"},      {"out", "SORTIE"},
        {"Encaissement", "ENTREE"}, {"IN", "ENTREE"},      {" entree ", "ENTREE"},    {"Adjustment", "AJUSTEMENT"},
        {"ajustement", "AJUSTEMENT"}, {"inventaire", "SORTIE"}, {"Entrée", "SORTIE"}, {"inbound", "SORTIE"}};
    for (const auto& [type, impact] : cases)
        EXPECT_EQ(normalizeStockMovementImpactType(type), impact) << type;
}

// Each row of the score table, alone and added up.
TEST(StockRules, QualityScoreAddsEachMark)
{
    // A default movement must score 0, otherwise the points expected below would not be those of
    // the single mark each case sets.
    StockMovement bare;
    EXPECT_EQ(stockMovementQualityScore(bare), 0);

    struct Case {
        std::function<void(StockMovement&)> mark;
        int points;
    };
    // Each case starts from a bare movement and sets one field. The pairs show the limits: a
    // resolved key that is not a uuid earns nothing, a "LOCAL-" reference earns 15 where another
    // earns 25, and a motif that is only "vente" costs 10 while one naming the POS earns 10.
    const std::vector<Case> cases = {
        {[](StockMovement& m) { m.productUuidResolved = kP1; }, 50},
        {[](StockMovement& m) { m.productUuidResolved = "not-a-uuid"; }, 0},
        {[](StockMovement& m) { m.stockApres = 4; }, 40},
        {[](StockMovement& m) { m.mouvementUuid = " POS:SALE:x"; }, 35},
        {[](StockMovement& m) { m.mouvementUuid = "stock:entree:x"; }, 35},
        {[](StockMovement& m) { m.reference = "FAC-12"; }, 25},
        {[](StockMovement& m) { m.mouvementUuid = "pos:facture:x"; }, 25},
        {[](StockMovement& m) { m.reference = "LOCAL-1715"; }, 15},
        {[](StockMovement& m) { m.motif = "Vente POS offline"; }, 10},
        {[](StockMovement& m) { m.motif = "Entree manuelle"; }, 10},
        {[](StockMovement& m) { m.motif = " Vente "; }, -10},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        StockMovement m;
        cases[i].mark(m);
        EXPECT_EQ(stockMovementQualityScore(m), cases[i].points) << "case " << i;
    }

    // One movement carrying five marks at once: valid product, figure after, sale uuid, local
    // reference and POS motif. They add up to 150, so no mark replaces another.
    StockMovement all = withStock(withUuid(movement(kP1, "VENTE", 1, 0), "pos:sale:x"), 5, 4);
    all.reference = "LOCAL-1";
    all.motif = "pos";
    EXPECT_EQ(stockMovementQualityScore(all), 50 + 40 + 35 + 15 + 10);
}

// The three forms of the business key, and none without a valid product key.
TEST(StockRules, BusinessKeyForms)
{
    // The key reads product, impact, quantity with six decimals, then the identity. Here "Vente"
    // folds to SORTIE and the padded upper-case invoice uuid becomes "pos-sale:" plus the sale,
    // the same form a "pos:sale:" uuid gets, so both spellings of a sale can meet.
    const StockMovement byUuid = withUuid(movement(kP1, "Vente", 2, 0), " POS:FACTURE:" + kSaleA + ":x ");
    EXPECT_EQ(stockMovementBusinessKey(byUuid), kP1 + "|SORTIE|2.000000|pos-sale:" + kSaleA);

    // Without a uuid the reference identifies the movement, trimmed and lower-cased. The quantity
    // keeps its sign, so -0.5 and 0.5 give different keys.
    StockMovement byReference = movement(kP1, "entree", -0.5, 0);
    byReference.reference = " FAC-9 ";
    EXPECT_EQ(stockMovementBusinessKey(byReference), kP1 + "|ENTREE|-0.500000|ref:fac-9");

    // With neither uuid nor reference, the figures before and after and the motif identify the
    // movement. An empty motif still leaves its separator at the end of the key.
    StockMovement byFigures = withStock(movement(kP1, "ajust", 3, 0), 1, 4);
    EXPECT_EQ(stockMovementBusinessKey(byFigures), kP1 + "|AJUSTEMENT|3.000000|1.000000>4.000000|");
    byFigures.motif = " Inventaire ";
    EXPECT_EQ(stockMovementBusinessKey(byFigures), kP1 + "|AJUSTEMENT|3.000000|1.000000>4.000000|inventaire");

    StockMovement noProduct = movement("", "entree", 1, 0);
    noProduct.productUuidResolved.reset();
    EXPECT_EQ(stockMovementBusinessKey(noProduct), "");
    // The resolved uuid, when present, wins over the candidate.
    StockMovement resolvedWins = movement(kP1, "entree", 1, 0);
    resolvedWins.productKeyCandidate = kP2;
    resolvedWins.mouvementUuid = "stock:entree:1";
    EXPECT_EQ(stockMovementBusinessKey(resolvedWins).substr(0, 36), kP1);
}

// The sale correlation and the stable uuid key read the sale out of any text.
TEST(StockRules, SaleCorrelationAndStableKey)
{
    StockMovement m = movement(kP1, "VENTE", 1, 0);
    EXPECT_EQ(_extractSaleCorrelationFromMovement(m), "");
    m.motif = "Vente locale";
    // The correlation is whatever follows "local" in the text, so "locale" yields just "e". The
    // reference set next takes over although the motif is still there, and a sale uuid in turn
    // wins over the reference.
    EXPECT_EQ(_extractSaleCorrelationFromMovement(m), "local:e");
    m.reference = "LOCAL-1715000000000";
    EXPECT_EQ(_extractSaleCorrelationFromMovement(m), "local:1715000000000");
    m.mouvementUuid = "srv:pos:sale:" + kSaleA + ":produit:" + kP1;
    EXPECT_EQ(_extractSaleCorrelationFromMovement(m), "sale:" + kSaleA);
    EXPECT_EQ(_stockMovementStableUuidKey(m), "pos-sale:" + kSaleA);
    // "short" is no sale uuid, so the stable key falls back to the whole text and the correlation
    // to the reference set earlier.
    m.mouvementUuid = "pos:sale:short";
    EXPECT_EQ(_stockMovementStableUuidKey(m), "pos:sale:short");
    EXPECT_EQ(_extractSaleCorrelationFromMovement(m), "local:1715000000000");
}

// Pass 1 keeps the first of equal copies of a uuid and takes a strictly better later one.
TEST(StockRules, SameUuidKeepsBestCopy)
{
    const StockMovement first = withUuid(movement(kP1, "entree", 5, 0), "u-1");
    // Same uuid once trimmed and same score, with another quantity only to tell which copy was
    // kept. The later date gives this one no advantage.
    StockMovement tie = withUuid(movement(kP1, "entree", 7, 1), " u-1 ");
    std::vector<StockMovement> kept = dedupeStockMovementsByBusinessKey({first, tie});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].quantite, 5);

    // The figure after adds 40 points, 90 against 50, which makes this copy strictly better and
    // lets it replace the first.
    const StockMovement better = withStock(withUuid(movement(kP1, "entree", 7, 1), "u-1"), 0, 7);
    kept = dedupeStockMovementsByBusinessKey({first, better});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].quantite, 7);
}

// The uuid in two letter cases: pass 1 keeps both, pass 2 merges them through
// the lower-cased stable key when product, impact and quantity agree.
TEST(StockRules, UuidLetterCaseMergedByBusinessKey)
{
    const StockMovement upper = withUuid(movement(kP1, "entree", 5, 0), "STOCK:ENTREE:ABC");
    const StockMovement lower = withUuid(movement(kP1, "entree", 5, 1), "stock:entree:abc");
    EXPECT_EQ(dedupeStockMovementsByBusinessKey({upper, lower}).size(), 1u);
    EXPECT_EQ(computeStockResultFromMovements({upper, lower}).stockByProductUuid.at(kP1), 5);

    // The quantity is part of the business key: 5.000000 and 6.000000 differ, so the two spellings
    // of the uuid stay two movements.
    const StockMovement otherQuantity = withUuid(movement(kP1, "entree", 6, 1), "stock:entree:abc");
    EXPECT_EQ(dedupeStockMovementsByBusinessKey({upper, otherQuantity}).size(), 2u);
}

// An adjustment resets the stock at its place in date order.
TEST(StockRules, TotalsFollowDateOrder)
{
    // Listed out of date order on purpose. By date the stock goes +10, -3 to 7, is set to 4 by the
    // adjustment, then -1 gives 3. Counting in list order would end with -3 after the adjustment
    // and give 1.
    const std::vector<StockMovement> movements = {
        withUuid(movement(kP1, "SORTIE", 1, 3), "m4"),
        withUuid(movement(kP1, "ENTREE", 10, 0), "m1"),
        withStock(withUuid(movement(kP1, "AJUSTEMENT", 0, 2), "m3"), 7, 4),
        withUuid(movement(kP1, "SORTIE", 3, 1), "m2"),
    };
    EXPECT_DOUBLE_EQ(computeStockResultFromMovements(movements).stockByProductUuid.at(kP1), 3);

    // The quantity is 0, so the total can only come from the figure after the adjustment.
    const StockMovement alone = withStock(withUuid(movement(kP2, "ajustement", 0, 0), "a"), 0, 12.5);
    EXPECT_DOUBLE_EQ(computeStockResultFromMovements({alone}).stockByProductUuid.at(kP2), 12.5);
}

// Two real one-unit sales both count; a server echo of one (another uuid, a
// "LOCAL-" reference, starting where the sale ended) still collapses.
TEST(StockRules, DistinctLocalSalesCountWhileEchoesCollapse)
{
    const StockMovement entry = withUuid(movement(kP1, "ENTREE", 10, 0), "stock:entree:" + kP1 + ":1");
    // Sale B starts at 9, where sale A ended, which is also the pattern of an echo. Their
    // different sale uuids are what keep both counted: 10 - 1 - 1 = 8.
    const StockMovement saleA = withStock(withUuid(movement(kP1, "VENTE", 1, 1), localSaleUuid(kSaleA, kP1)), 10, 9);
    const StockMovement saleB = withStock(withUuid(movement(kP1, "VENTE", 1, 3), localSaleUuid(kSaleB, kP1)), 9, 8);
    StockMovement echo = withStock(withUuid(movement(kP1, "VENTE", 1, 2), "5e0c1d7a-0000-4000-8000-000000000001"), 9, 8);
    echo.reference = "LOCAL-1714557720000";

    EXPECT_DOUBLE_EQ(computeStockResultFromMovements({entry, saleA, saleB}).stockByProductUuid.at(kP1), 8);

    // The echo scores 105 (50 + 40 + 15) against 125 for sale A (50 + 40 + 35), so sale A survives
    // in its place. Were the echo counted as well, the total would be 7 instead of 8.
    const std::vector<StockMovement> withEcho = {entry, saleA, echo, saleB};
    const std::vector<StockMovement> kept = dedupeStockMovementsByBusinessKey(withEcho);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].mouvementUuid, saleA.mouvementUuid) << "the better-scored local sale stays";
    EXPECT_DOUBLE_EQ(computeStockResultFromMovements(withEcho).stockByProductUuid.at(kP1), 8);
}

// Sequential echoes without local sale uuids collapse; equal scores keep the later one.
TEST(StockRules, CollapseKeepsPositionAndLaterOnTie)
{
    // The second sale starts at 8, where this one ends, and both score 105. On such a tie the
    // collapse keeps the later movement, unlike the uuid pass, which keeps the first.
    StockMovement first = withStock(movement(kP1, "VENTE", 2, 5), 10, 8);
    first.reference = "LOCAL-1";
    first.id = 1;
    StockMovement second = withStock(movement(kP1, "VENTE", 2, 6), 8, 6);
    second.reference = "LOCAL-2";
    second.id = 2;
    const StockMovement other = withUuid(movement(kP2, "ENTREE", 1, 0), "e");

    // Given in reverse date order: the result comes back sorted by date, with the entry of minute
    // 0 first and the merged sale after it.
    const std::vector<StockMovement> collapsed = collapseSequentialServerEchoes({second, first, other});
    ASSERT_EQ(collapsed.size(), 2u);
    EXPECT_EQ(collapsed[0].mouvementUuid, other.mouvementUuid);
    EXPECT_EQ(collapsed[1].id, 2);

    // One movement comes back as given, even without a date.
    StockMovement undated = first;
    undated.dateMouvement.reset();
    EXPECT_EQ(collapseSequentialServerEchoes({undated}).front().id, 1);
    // A missing date sorts as the epoch, before any dated movement.
    EXPECT_FALSE(collapseSequentialServerEchoes({other, undated})[0].dateMouvement.has_value());
}

// Catalogue lines: a product without movement shows 0, a product known only
// from a movement gets a line, a movement without product key is kept uncounted.
TEST(StockRules, StockDataCatalogueAndLines)
{
    StockMovement embedded = withUuid(movement(kP2, "ENTREE", 4, 1), "e2");
    embedded.produit = product(kP2, 9, "Huile");
    StockMovement orphan = withUuid(movement("", "ENTREE", 3, 2), "e3");
    orphan.productUuidResolved.reset();
    // The two products sharing a uuid make one line, the one whose uuid is "bad" makes none, and
    // the product carried by the movement adds the second line. The orphan changes no quantity but
    // remains in the movement list.
    const StockData data = computeStockDataFromMovements(
        {embedded, orphan}, {product(kP1, 5, "Savon"), product("bad", 6), product(kP1, 7, "Savon bis")});
    ASSERT_EQ(data.produits.size(), 2u);
    EXPECT_EQ(data.produits[0].id(), 7) << "a later product of the same uuid replaces it in place";
    EXPECT_EQ(data.produits[1].id(), 9);
    ASSERT_EQ(data.stocks.size(), 2u);
    EXPECT_EQ(data.stocks[0].id, 7);
    EXPECT_EQ(data.stocks[0].quantite, 0);
    EXPECT_EQ(data.stocks[1].quantite, 4);
    EXPECT_EQ(data.mouvements.size(), 2u);
}

// The pairwise scan, as the rule reads: for each movement in date order, the
// latest earlier survivor it echoes (distinct local sales excepted) merges with it.
std::vector<StockMovement> pairwiseCollapse(const std::vector<StockMovement>& movements)
{
    if (movements.size() < 2)
        return movements;
    // The sort must be stable: movements of equal date, including the undated ones that share the
    // epoch, keep their list order, and that order decides which one counts as later when scores
    // tie.
    std::vector<StockMovement> sorted = movements;
    std::stable_sort(sorted.begin(), sorted.end(), [](const StockMovement& a, const StockMovement& b) {
        return _stockMovementSortMillis(a) < _stockMovementSortMillis(b);
    });
    std::vector<StockMovement> result;
    for (const StockMovement& current : sorted) {
        bool merged = false;
        // Walks from the newest survivor to the oldest. The index is tested before it is
        // decremented, so the unsigned value does not wrap inside the loop and an empty result is
        // skipped.
        for (std::size_t i = result.size(); i-- > 0;) {
            if (!_looksLikeSequentialServerEcho(result[i], current) || _areDistinctLocalSales(result[i], current))
                continue;
            // The winner takes over the survivor's slot, so positions do not move and later
            // movements are compared with the winner's figures. A lower-scored movement is
            // dropped, yet still counts as merged.
            if (stockMovementQualityScore(current) >= stockMovementQualityScore(result[i]))
                result[i] = current;
            merged = true;
            break;
        }
        if (!merged)
            result.push_back(current);
    }
    return result;
}

// Draws from very few values (two products, quantities 1 or 2, eight minutes, figures 0 to 4) so
// that echoes, chains and ties come up often in short lists.
StockMovement randomMovement(std::mt19937& random, int id)
{
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    static const std::vector<std::string> products = {kP1, kP2};
    static const std::vector<std::string> sales = {kSaleA, kSaleB, "cccccccc-cccc-4ccc-8ccc-cccccccccccc"};
    static const std::vector<std::string> types = {"VENTE", "VENTE", "SORTIE", "ENTREE"};
    const std::string& productUuid = products[pick(2)];
    StockMovement m = movement(productUuid, types[pick(4)], 1 + pick(2), pick(8));
    m.id = id;
    const double avant = pick(5);
    // Some figures sit just inside or just outside the 1e-6 tolerance.
    const double jitter = std::vector<double>{0, 0, 4e-7, -4e-7, 2e-6}[pick(5)];
    // Against the figure before, 4e-7 and 3e-7 differ by 1e-7 and still match, while 4e-7 and
    // -9e-7 differ by 1.3e-6 and do not.
    m.stockAvant = avant + jitter;
    m.stockApres = pick(5) + std::vector<double>{0, 0, 3e-7, -9e-7}[pick(4)];
    switch (pick(5)) {
    case 0:
        m.mouvementUuid = localSaleUuid(sales[pick(3)], productUuid);
        break;
    case 1:
        m.mouvementUuid = "srv-" + std::to_string(pick(6));
        break;
    case 2:
        m.reference = "LOCAL-" + std::to_string(pick(3));
        break;
    case 3:
        m.reference = "FAC-" + std::to_string(pick(3));
        break;
    default:
        m.motif = pick(2) == 0 ? "vente" : "Vente POS";
    }
    // About one movement in four loses its date and sorts as the epoch, which makes many equal
    // dates and puts the stable order to the test.
    if (pick(4) == 0)
        m.dateMouvement.reset();
    return m;
}

// The indexed collapse gives exactly the pairwise result, order included.
TEST(StockRules, IndexedCollapseEqualsPairwiseScan)
{
    // The fixed seed repeats the same lists on each run, so the round number in a failure message
    // is enough to find the list again.
    std::mt19937 random(20240501);
    for (int round = 0; round < 400; ++round) {
        std::vector<StockMovement> movements;
        // Between 2 and 61 movements, since shorter lists are returned unchanged. Ids are unique
        // within a round, so equal id lists mean the same survivors in the same order.
        const int count = 2 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i)
            movements.push_back(randomMovement(random, i + 1));

        const std::vector<StockMovement> indexed = collapseSequentialServerEchoes(movements);
        const std::vector<StockMovement> pairwise = pairwiseCollapse(movements);
        std::vector<std::int64_t> indexedIds;
        std::vector<std::int64_t> pairwiseIds;
        for (const StockMovement& m : indexed)
            indexedIds.push_back(m.id);
        for (const StockMovement& m : pairwise)
            pairwiseIds.push_back(m.id);
        ASSERT_EQ(indexedIds, pairwiseIds) << "round " << round;
    }
}

// The totals alone match the full computation's stocks and products, on a
// store with sale echoes, server copies and business copies, shuffled.
TEST(StockRules, TotalsAloneMatchFullComputation)
{
    const benchdata::CounterData data = benchdata::generateCounterData({40, 2000, 11});
    // Only the first 30 products are passed, so products beyond them can get a line only through
    // the movements. The generated store must hold at least 30.
    std::vector<Produit> catalogue(data.produits.begin(), data.produits.begin() + 30);
    const StockData full = computeStockDataFromMovements(data.mouvements, catalogue);
    const StockData totals = computeStockTotalsFromMovements(data.mouvements, catalogue);

    EXPECT_TRUE(totals.mouvements.empty());
    ASSERT_EQ(totals.stocks.size(), full.stocks.size());
    // Makes sure the data really held copies to remove; without any, the two computations could
    // agree without de-duplication being exercised.
    EXPECT_LT(full.mouvements.size(), data.mouvements.size());
    for (std::size_t i = 0; i < full.stocks.size(); ++i) {
        EXPECT_EQ(totals.stocks[i].produit.toJson(), full.stocks[i].produit.toJson()) << i;
        // Compared exactly, with no tolerance for rounding: both computations must arrive at the
        // very same number.
        EXPECT_EQ(totals.stocks[i].quantite, full.stocks[i].quantite) << i;
    }
    ASSERT_EQ(totals.produits.size(), full.produits.size());
    for (std::size_t i = 0; i < full.produits.size(); ++i)
        EXPECT_EQ(totals.produits[i].toJson(), full.produits[i].toJson()) << i;
}

} // namespace
