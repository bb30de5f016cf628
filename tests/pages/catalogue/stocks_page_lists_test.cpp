/*
 * Fixes the rules by which StocksPageLists turns a StockData snapshot into the stock screen's
 * product, stock line and movement lists. Small builders make products and movements from short
 * literals, and two flatteners turn results into strings, so one comparison checks both content
 * and order. The first tests call the static functions directly over tables of cases. The later
 * ones keep an instance, whose of() remembers its last result, and use computations() or a
 * separate derive() call to check what was reused. One test goes through the cache singleton and
 * StockFacade, state shared by the whole process, so it empties the cache before and after.
 */
#include "pages/catalogue/stocks_page_lists.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Well-formed uuids, needed because rows without one are dropped from the lists; the rejection
// cases use "pas-un-uuid" or an empty text instead.
constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kC = "cccccccc-0000-4000-8000-000000000003";

// Filled by position in the case tables, as in {kA, "Savon", "SAV", 7, at(1)}, so the member order
// matters and a new member belongs at the end. An id of 0 plays the product without a server id.
struct P {
    std::string uuid;
    std::string nom;
    std::string code;
    std::int64_t id = 0;
    std::optional<QDateTime> createdAt;
    // Kept as text because the alert rule has to read forms such as "5,0", "1e1" or "illisible".
    std::string minimum = "0";
};

Produit produit(const P& p)
{
    Produit::Fields fields;
    fields.produitUuid = p.uuid;
    fields.nom = p.nom;
    fields.code = p.code;
    fields.id = p.id;
    fields.createdAt = p.createdAt;
    fields.stockMinimum = p.minimum;
    return Produit(fields);
}

// A local time in March 2025. The day must stay within 1 to 31, or QDate is invalid. With the
// defaults, at(7) equals at(7, 9, 5), which the same-minute cases rely on.
QDateTime at(int day, int hour = 9, int minute = 5, int second = 0)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute, second));
}

// The product goes into the candidate key only; a test that needs a resolved uuid sets
// productUuidResolved afterwards. Leaving uuid out makes the movement comparable by its business
// key alone.
StockMovement movement(const std::string& product, double quantite, std::optional<QDateTime> date,
                       std::optional<std::string> uuid = std::nullopt, std::string type = "ENTREE",
                       std::optional<std::string> reference = std::nullopt)
{
    StockMovement m;
    m.productKeyCandidate = product;
    m.quantite = quantite;
    m.dateMouvement = std::move(date);
    m.mouvementUuid = std::move(uuid);
    m.type = std::move(type);
    m.reference = std::move(reference);
    return m;
}

// Name and server id of each product, in order.
std::vector<std::string> describe(const std::vector<Produit>& products)
{
    std::vector<std::string> out;
    for (const Produit& p : products)
        out.push_back(p.nom() + "#" + std::to_string(p.id()));
    return out;
}

// Reads through the pointers, so the snapshot or vector they point into must still be alive. A
// movement without reference shows as "-".
std::vector<std::string> references(const std::vector<const StockMovement*>& movements)
{
    std::vector<std::string> out;
    for (const StockMovement* m : movements)
        out.emplace_back(m->reference.value_or("-"));
    return out;
}

} // namespace

// Products: one per uuid, then one per code and name (case and blanks
// ignored); a server id wins, else the later creation date, else the first met.
TEST(StocksPageListsTest, ProductDeduplication)
{
    struct Case {
        const char* name;
        std::vector<P> produits;
        std::vector<P> stockLineProducts;
        std::vector<std::string> expected;
    };
    // In the first case kB wins by its id 4 although kA was created eight days later, and its name
    // keeps its blanks: " savon " sorts ahead of "Riz" because of the leading space. Spellings
    // differ between rivals so the expected text tells which one was kept. The two 1970 cases use
    // dates a full day from the epoch, so the local time zone can't change which side they fall
    // on. A blank code never groups products, hence two "Sucre" entries.
    const Case cases[] = {
        {"the one with a server id wins, either order",
         {{kA, "Savon", "SAV", 0, at(9)}, {kB, " savon ", " sav", 4, at(1)}, {kC, "Riz", "R", 3}},
         {},
         {" savon #4", "Riz#3"}},
        {"a held server id stays",
         {{kA, "Savon", "SAV", 7, at(1)}, {kB, "SAVON", "SAV", 0, at(9)}},
         {},
         {"Savon#7"}},
        {"without server ids the later creation wins",
         {{kA, "Savon", "SAV", 0, at(1)}, {kB, "SAVON", "SAV", 0, at(2)}},
         {},
         {"SAVON#0"}},
        {"equal dates keep the first met",
         {{kA, "Savon 1", "SAV", 0, at(1)}, {kB, "SAVON 1", "sav", 0, at(1)}},
         {},
         {"Savon 1#0"}},
        {"a missing date counts as 1970: an earlier one loses",
         {{kA, "Savon", "SAV", 0, std::nullopt}, {kB, "SAVON", "SAV", 0, QDateTime(QDate(1969, 12, 31), QTime(0, 0))}},
         {},
         {"Savon#0"}},
        {"a missing date counts as 1970: a later one wins",
         {{kA, "Savon", "SAV", 0, std::nullopt}, {kB, "SAVON", "SAV", 0, QDateTime(QDate(1970, 1, 2), QTime(0, 0))}},
         {},
         {"SAVON#0"}},
        {"without code only the same uuid merges",
         {{kA, "Sucre", "", 0}, {kB, "Sucre", " ", 0}},
         {},
         {"Sucre#0", "Sucre#0"}},
        {"a product of the list beats its stock line's copy",
         {{kA, "Lait", "L", 0, at(1)}},
         {{kA, "Lait (ligne)", "L", 0, at(1)}},
         {"Lait#0"}},
        {"a stock line product is offered too; invalid uuids never",
         {{"pas-un-uuid", "Fantome", "F", 9}, {"", "Vide", "V", 9}},
         {{kC, "Eau", "E", 2}},
         {"Eau#2"}},
        {"sorted by name, letter case ignored",
         {{kA, "banane", "1"}, {kB, "Ananas", "2"}, {kC, "cafe", "3"}},
         {},
         {"Ananas#0", "banane#0", "cafe#0"}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since all cases share the same expectation
        // line.
        SCOPED_TRACE(c.name);
        StockData data;
        for (const P& p : c.produits)
            data.produits.push_back(produit(p));
        // The line's quantity of 1 plays no part here; only the product it carries can enter the
        // list.
        for (const P& p : c.stockLineProducts)
            data.stocks.push_back(StockItem{p.id, produit(p), 1});
        EXPECT_EQ(describe(StocksPageLists::dedupedProduits(&data)), c.expected);
    }
    // Without a snapshot the list is empty rather than an error.
    EXPECT_TRUE(StocksPageLists::dedupedProduits(nullptr).empty());
}

// Stock lines: one per valid product uuid (a later line replaces an earlier
// one), a 0 line for an offered product without one, sorted by name.
TEST(StocksPageListsTest, StockLines)
{
    StockData data;
    data.produits = {produit({kA, "Savon", "SAV"}), produit({kB, "Riz", "R"})};
    // Savon has two lines under one uuid, 3 then 5, so 5 must remain and not 8, their sum. The
    // line with an empty uuid is dropped with its quantity. Riz has no line at all.
    data.stocks = {StockItem{1, produit({kA, "Savon", "SAV"}), 3}, StockItem{0, produit({"", "Fantome", "F"}), 8},
                   StockItem{1, produit({kA, "Savon (neuf)", "SAV"}), 5}};
    const std::vector<Produit> offered = StocksPageLists::dedupedProduits(&data);
    // Owns the 0 lines that the returned pointers refer to, so it must outlive them. A deque keeps
    // its elements in place when it grows at the end, where a vector could move them and leave the
    // pointers dangling.
    std::deque<StockItem> zeroLines;
    const std::vector<const StockItem*> lines = StocksPageLists::stockItems(&data, offered, zeroLines);
    // Stops the test here on a wrong size, as the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->produit.nom(), "Riz");
    EXPECT_EQ(lines[0]->quantite, 0);
    EXPECT_EQ(zeroLines.size(), 1u);
    // The name comes from the later stock line, not from the product list, which still says
    // "Savon".
    EXPECT_EQ(lines[1]->produit.nom(), "Savon (neuf)");
    EXPECT_EQ(lines[1]->quantite, 5);
}

// Movements: valid product and quantity only; one per uuid, else per product,
// type, quantity to three decimals, minute and reference (case and blanks
// ignored); newest first, undated last.
TEST(StocksPageListsTest, MovementFilterDeduplicationAndOrder)
{
    struct Case {
        const char* name;
        std::vector<StockMovement> movements;
        std::vector<std::string> expected;
    };
    // 2 and 2.0004 are both 2.000 to three decimals and merge; 2.01 does not. Equal dates keep the
    // order of arrival, so X stays ahead of Z while Y, a minute later, leads. A shared uuid
    // outweighs everything else: " m-1 " is dropped for "M-1" despite another product, type and a
    // later date. An undated movement comes after those of 2025 but ahead of the one from 1960, so
    // it is not last when a date lies that far back.
    const Case cases[] = {
        {"same minute, seconds differ: listed once",
         {movement(kA, 2, at(7, 9, 5, 1), std::nullopt, "ENTREE", "BL-1"),
          movement(kA, 2.0004, at(7, 9, 5, 40), std::nullopt, "entree", " bl-1 ")},
         {"BL-1"}},
        {"different references: both listed",
         {movement(kA, 2, at(7), std::nullopt, "ENTREE", "BL-1"), movement(kA, 2, at(7), std::nullopt, "ENTREE", "BL-2")},
         {"BL-1", "BL-2"}},
        {"another minute or quantity: both listed",
         {movement(kA, 2, at(7, 9, 5), std::nullopt, "ENTREE", "X"), movement(kA, 2, at(7, 9, 6), std::nullopt, "ENTREE", "Y"),
          movement(kA, 2.01, at(7, 9, 5), std::nullopt, "ENTREE", "Z")},
         {"Y", "X", "Z"}},
        {"the same uuid in another case: listed once",
         {movement(kA, 1, at(7), "M-1", "ENTREE", "first"), movement(kB, 4, at(8), " m-1 ", "VENTE", "second")},
         {"first"}},
        {"no quantity above 0 or no valid product: not listed",
         {movement(kA, 0, at(7), "m1", "ENTREE", "zero"), movement(kA, -1, at(7), "m2", "ENTREE", "negative"),
          movement("pas-un-uuid", 3, at(7), "m3", "ENTREE", "bad"), movement("", 3, at(7), "m4", "ENTREE", "none"),
          movement(kA, 3, at(7), "m5", "ENTREE", "ok")},
         {"ok"}},
        {"newest first, undated last",
         {movement(kA, 1, std::nullopt, "u1", "ENTREE", "undated"), movement(kA, 1, at(2), "u2", "ENTREE", "old"),
          movement(kA, 1, at(9), "u3", "ENTREE", "new"), movement(kA, 1, QDateTime(QDate(1960, 1, 1), QTime(0, 0)), "u4",
                                                                  "ENTREE", "1960")},
         {"new", "old", "undated", "1960"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StockData data;
        data.mouvements = c.movements;
        EXPECT_EQ(references(StocksPageLists::validMovements(&data)), c.expected);
    }
    // The resolved key is preferred over the candidate.
    StockData resolved;
    // The candidate key alone would get this movement dropped, as in the table above; the valid
    // resolved uuid is what lets it be listed.
    resolved.mouvements = {movement("pas-un-uuid", 1, at(1), "r1")};
    resolved.mouvements[0].productUuidResolved = std::string(kB);
    EXPECT_EQ(StocksPageLists::validMovements(&resolved).size(), 1u);
}

// Texts of quantities, dates, date keys, counts and movement types; the alert rule.
TEST(StocksPageListsTest, Presentation)
{
    // Whole numbers lose their decimals, others get two after a comma: 12 gives "12" but 12.5
    // gives "12,50". The sign is kept.
    const std::pair<double, const char*> quantities[] = {{12, "12"}, {12.5, "12,50"}, {-3, "-3"}, {3, "3"},
                                                         {2.5, "2,50"}, {-1, "-1"}, {0, "0"}};
    for (const auto& [value, text] : quantities)
        EXPECT_EQ(StocksPageLists::formatQuantity(value), text) << value;

    EXPECT_EQ(StocksPageLists::formatDate(QDateTime(QDate(2025, 3, 7), QTime(9, 5))), "07/03/2025 09:05");
    EXPECT_EQ(StocksPageLists::formatDate(std::nullopt), "");
    // The key has no zero padding and stops at the minute: 09:05:59 ends in "9-5", so two times
    // within one minute share a key.
    EXPECT_EQ(StocksPageLists::dateKey(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 59))), "2025-3-7-9-5");
    EXPECT_EQ(StocksPageLists::dateKey(std::nullopt), "no-date");

    // Zero takes the singular, as French does; the plural starts at 2, on both the noun and the
    // adjective.
    const std::pair<std::size_t, const char*> counts[] = {{0, "0 operation visible localement."},
                                                          {1, "1 operation visible localement."},
                                                          {2, "2 operations visibles localement."},
                                                          {12, "12 operations visibles localement."}};
    for (const auto& [count, text] : counts)
        EXPECT_EQ(StocksPageLists::movementCountText(count), text);

    struct Type {
        const char* type;
        const char* label;
        const char* sign;
    };
    // A type is recognised by a word inside it, in either letter case, as "vente_pos" shows.
    // "ENTREE_VENTE" contains two such words and must come out as an entry, so the order of the
    // checks matters. An adjustment and an unknown or empty type carry no sign.
    const Type types[] = {{"ENTREE", "Entree", "+"},          {"vente_pos", "Vente", "-"},
                          {"SORTIE", "Sortie", "-"},          {"ajustement_inventaire", "Ajustement", ""},
                          {"", "Mouvement", ""},              {"TRANSFERT", "Mouvement", ""},
                          {"ENTREE_VENTE", "Entree", "+"}};
    for (const Type& t : types) {
        const StocksPageLists::MovementStyle style = StocksPageLists::movementStyle(t.type);
        EXPECT_EQ(style.label, t.label) << t.type;
        EXPECT_EQ(style.sign, t.sign) << t.type;
    }

    struct Alert {
        double quantity;
        const char* minimum;
        bool low;
    };
    // A line is low when its quantity is at or below the minimum: 5 against "5,0" is low, 5.5
    // against "5" is not. Comma, point, outer blanks and an exponent are understood, so 9 is low
    // against "1e1", which is 10. Unreadable text counts as 0, making 0 low and 1 not. A negative
    // minimum is taken as it stands: 0 is above "-1" and raises no alert.
    const Alert alerts[] = {{0, "0", true}, {5, "5,0", true}, {5.5, "5", false}, {0, "illisible", true},
                            {1, "illisible", false}, {-2, "0.00", true}, {9, "1e1", true},
                            {5, " 5 ", true},        {0, "-1", false},        {-1, "-1,0", true},
                            {0.5, ".5", true},       {1, "5.", true},         {0, "-", true}};
    for (const Alert& a : alerts) {
        const StockItem line{0, produit({kA, "P", "C", 0, std::nullopt, a.minimum}), a.quantity};
        EXPECT_EQ(StocksPageLists::isLow(line), a.low) << a.quantity << " / " << a.minimum;
    }
}

// The lists are worked out once per snapshot: asking again for the same one
// computes nothing; a new snapshot is computed once.
TEST(StocksPageListsTest, DerivedListsMemoisedPerSnapshot)
{
    auto data = std::make_shared<StockData>();
    data->produits = {produit({kA, "Savon", "SAV", 0, std::nullopt, "5"})};
    // A quantity of 4 under a minimum of 5 makes this the one low line counted below.
    data->stocks = {StockItem{0, produit({kA, "Savon", "SAV", 0, std::nullopt, "5"}), 4}};
    data->mouvements = {movement(kA, 4, at(1), "m1")};
    StocksPageLists lists;
    const auto first = lists.of(data);
    EXPECT_EQ(first->produits.size(), 1u);
    EXPECT_EQ(first->movements.size(), 1u);
    EXPECT_EQ(first->totalQuantity, 4);
    EXPECT_EQ(first->lowCount, 1);
    // Compares the pointers, so the very same result object must come back, not merely an equal
    // one.
    EXPECT_EQ(lists.of(data), first);
    EXPECT_EQ(lists.computations(), 1);
    // A copy with the same content is still another snapshot and must be computed again.
    const auto other = lists.of(std::make_shared<StockData>(*data));
    EXPECT_NE(other, first);
    EXPECT_EQ(lists.computations(), 2);
}

// The screen's lists keep what they show, not the facade's picture: a new
// movement is then counted into that picture in place (no copy, no full
// count), the lists already shown stay as they were, and the next load sees
// the grown picture and shows the movement.
TEST(StocksPageListsTest, OpenScreenDoesNotPinThePicture)
{
    // The cache is a singleton that other tests in the process may have filled, so it is emptied
    // before the counts are taken.
    MemoryCacheService& cache = MemoryCacheService::instance();
    cache.clearAll();
    cache.setProduits({produit({kA, "Savon", "SAV", 1, std::nullopt, "5"})}, ProductSource::warmCache);
    StockMovement first = movement(kA, 9, at(1), "m-1");
    first.productUuidResolved = std::string(kA);
    cache.replaceMouvements({first});

    StocksPageLists lists;
    // The facade's shared pointer is a temporary that ends with this statement. If the lists held
    // on to it, the picture would have a second owner when the sale arrives.
    const std::shared_ptr<const StocksPageLists::Derived> shown = lists.of(StockFacade::getStockData());
    // A plain address is kept on purpose: holding a shared pointer here would make the test itself
    // an owner of the picture.
    const StockData* const picture = &StockFacade::stockDataView();
    const std::size_t counted = StockFacade::_fullComputationCount();
    StockMovement sale = movement(kA, 2, at(2), "pos:sale:1", "SORTIE");
    sale.productUuidResolved = std::string(kA);
    StockFacade::applyLocalMovements({sale});

    // The same address and an unchanged count show together that the sale went into the existing
    // picture, without a copy or a full recount.
    EXPECT_EQ(StockFacade::getStockData().get(), picture);
    EXPECT_EQ(StockFacade::_fullComputationCount(), counted);
    EXPECT_EQ(shown->movementCount, 1u);
    EXPECT_DOUBLE_EQ(shown->totalQuantity, 9);
    ASSERT_EQ(shown->stocks.size(), 1u);
    EXPECT_DOUBLE_EQ(shown->stocks[0]->quantite, 9);

    // The picture has the same address as before but one more movement, so the remembered result
    // may not be matched by address alone. The total becomes 9 - 2 = 7, and the sale of day 2
    // comes first.
    const std::shared_ptr<const StocksPageLists::Derived> reloaded = lists.of(StockFacade::getStockData());
    EXPECT_NE(reloaded, shown);
    EXPECT_EQ(lists.computations(), 2);
    EXPECT_EQ(reloaded->movementCount, 2u);
    ASSERT_EQ(reloaded->movements.size(), 2u);
    EXPECT_EQ(reloaded->movements[0].mouvementUuid, std::optional<std::string>("pos:sale:1"));
    EXPECT_DOUBLE_EQ(reloaded->totalQuantity, 7);
    EXPECT_EQ(lists.of(StockFacade::getStockData()), reloaded);
    cache.clearAll();
}

// Only the newest movements are kept as shown; the count covers them all.
TEST(StocksPageListsTest, ShownMovementsAreTheNewestOnes)
{
    auto data = std::make_shared<StockData>();
    // Added oldest first, so the newest ones end up in front only if derive() sorts before it cuts
    // the list.
    for (int day = 1; day <= 25; ++day)
        data->mouvements.push_back(movement(kA, 1, at(day), "m-" + std::to_string(day)));
    const StocksPageLists::Derived derived = StocksPageLists::derive(data);
    EXPECT_EQ(derived.movementCount, 25u);
    ASSERT_EQ(derived.movements.size(), std::size_t(StocksPageLists::kShownMovements));
    EXPECT_EQ(derived.movements.front().mouvementUuid, std::optional<std::string>("m-25"));
    // With 25 movements and 20 shown, m-25 down to m-6 remain.
    EXPECT_EQ(derived.movements.back().mouvementUuid, std::optional<std::string>("m-6"));
}

// A snapshot grown in place (movements added at its end, its lines'
// quantities changed) gives the lists a full computation of it gives, taking
// in only its new movements: a uuid met before in another letter case, a
// movement without uuid repeating an earlier one's business key, an invalid
// one, older and newer dates, and more uuids than the first computation made
// room for.
TEST(StocksPageListsTest, GrownSnapshotGivesTheListsOfAFullComputation)
{
    auto data = std::make_shared<StockData>();
    data->produits = {produit({kA, "Savon", "SAV", 1, std::nullopt, "5"}), produit({kB, "Riz", "RIZ", 2})};
    data->stocks = {StockItem{1, data->produits[0], 40}, StockItem{2, data->produits[1], 3}};
    // The 300 uuids are all distinct, and days and minutes are spread so that arrival order
    // differs from date order. With the movement without uuid added next, the first computation
    // counts 301.
    for (int i = 0; i < 300; ++i)
        data->mouvements.push_back(movement(i % 2 == 0 ? kA : kB, 1, at(1 + i % 20, 9, i % 60), "m-" + std::to_string(i),
                                            "ENTREE", "R" + std::to_string(i)));
    data->mouvements.push_back(movement(kB, 2, at(5), std::nullopt, "ENTREE", "sans uuid"));
    StocksPageLists lists;
    // The result isn't needed; this call only gives the instance the state that the later batches
    // build on.
    lists.of(data);

    // The first batch adds one movement. The second adds only new-3: " M-7 " repeats m-7, and "
    // SANS UUID " repeats the earlier one because 09:05:30 and 09:05:00 fall in the same minute.
    // Dates of day 27 and 28 would put a wrongly accepted movement near the top, where the
    // comparison sees it.
    std::vector<std::vector<StockMovement>> batches = {
        {movement(kA, 3, at(28), "new-1", "SORTIE", "newest")},
        {movement(kA, 1, at(27), " M-7 ", "ENTREE", "uuid met before"),
         movement(kB, 2, at(5, 9, 5, 30), std::nullopt, "entree", " SANS UUID "),
         movement("pas-un-uuid", 4, at(28), "new-2", "ENTREE", "invalid"),
         movement(kB, 1, at(2), "new-3", "ENTREE", "old date")},
    };
    std::vector<StockMovement> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(movement(kB, 1, at(1 + i % 28, 10), "bulk-" + std::to_string(i), "ENTREE", "B" + std::to_string(i)));
    // Repeats m-3 after 2000 new uuids, so uuids from the first computation must still be found
    // once the set has grown. Its date is the newest of all, so accepting it would change the
    // first row.
    many.push_back(movement(kA, 1, at(28, 11), "M-3", "ENTREE", "uuid met before, after the room grew"));
    batches.push_back(many);
    double quantity = 40;
    for (const std::vector<StockMovement>& batch : batches) {
        // Appending keeps the earlier movements in order but may move them in memory, so nothing
        // may keep pointers to them across batches.
        data->mouvements.insert(data->mouvements.end(), batch.begin(), batch.end());
        quantity -= 1;
        data->stocks[0].quantite = quantity;
        const auto shown = lists.of(data);
        // The reference result, worked out from scratch; being static, derive() leaves the
        // instance's state alone.
        const StocksPageLists::Derived full = StocksPageLists::derive(data);
        EXPECT_EQ(shown->movementCount, full.movementCount);
        std::vector<const StockMovement*> shownMovements;
        std::vector<const StockMovement*> fullMovements;
        for (const StockMovement& m : shown->movements)
            shownMovements.push_back(&m);
        for (const StockMovement& m : full.movements)
            fullMovements.push_back(&m);
        EXPECT_EQ(references(shownMovements), references(fullMovements));
        EXPECT_EQ(describe(shown->produits), describe(full.produits));
        ASSERT_EQ(shown->stocks.size(), full.stocks.size());
        for (std::size_t i = 0; i < full.stocks.size(); ++i)
            EXPECT_EQ(shown->stocks[i]->quantite, full.stocks[i]->quantite);
        EXPECT_EQ(shown->totalQuantity, full.totalQuantity);
        EXPECT_EQ(shown->lowCount, full.lowCount);
    }
    // One computation for the first call and one for each of the three batches.
    EXPECT_EQ(lists.computations(), 4);
    // The 301 first ones, new-1 and new-3, then the 2000 of the last batch; repeats and the
    // invalid one add nothing.
    EXPECT_EQ(lists.of(data)->movementCount, 301u + 2u + 2000u);
}
