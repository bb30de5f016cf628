/*
 * Checks the point of sale's product list: merging two sources, searching, looking up a scanned
 * code, wording the count and reading stock figures. The first tests pass plain product vectors in
 * and compare names or rows, with no shared state. The stock test differs: it fills the
 * process-wide memory cache with products and a movement, reads the figures through the stock
 * facade, then clears the cache again.
 */
#include "services/pos_catalog.h"

#include "core/cache/memory_cache_service.h"
#include "core/cache/stock_facade.h"

#include <gtest/gtest.h>

namespace {

// Lower-case on purpose: keys are compared in this form, so upper-case or padded variants of the
// same uuid must be brought to it.
constexpr const char* kCatalogA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kCatalogB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kCatalogC = "16fd2706-8baf-433b-82eb-8c7fada847da";

// An omitted barcode stays unset, which differs from the empty string that the barcode test
// passes.
Produit catalogProduct(std::string uuid, std::string nom, std::string code = {}, std::optional<std::string> barcode = {})
{
    Produit::Fields fields;
    fields.produitUuid = std::move(uuid);
    fields.nom = std::move(nom);
    fields.code = std::move(code);
    fields.codeBarres = std::move(barcode);
    return Produit(std::move(fields));
}

std::vector<std::string> names(const std::vector<Produit>& products)
{
    std::vector<std::string> out;
    for (const Produit& p : products)
        out.push_back(p.nom());
    return out;
}

} // namespace

// A later source wins but keeps the first position; invalid or empty uuids never pass.
TEST(PosCatalogTest, MergeByUuid)
{
    // Savon holds place 0 and Riz place 1. The database lists Riz, Huile, Savon, yet the result is
    // Savon, Riz, Huile: known keys keep their place and take the new name, and Huile is appended.
    const std::vector<Produit> memory = {catalogProduct(kCatalogA, "Savon"), catalogProduct("", "Sans uuid"), catalogProduct(kCatalogB, "Riz"),
                                         catalogProduct("not-a-uuid", "Faux")};
    // The spaces around the first uuid must be trimmed, or Riz would not meet its earlier entry.
    const std::vector<Produit> database = {catalogProduct(" 7c9e6679-7425-40de-944b-e07fc1f90ae7 ", "Riz (base)"), catalogProduct(kCatalogC, "Huile"),
                                           catalogProduct(kCatalogA, "Savon (base)")};
    EXPECT_EQ(names(PosCatalog::mergeByUuid(memory, database)),
              (std::vector<std::string>{"Savon (base)", "Riz (base)", "Huile"}));
    EXPECT_EQ(PosCatalog::productKey(catalogProduct("0F8FAD5B-D9CB-469F-A165-70867728950E", "x")), kCatalogA);
}

// Search: name, code or trimmed barcode, anywhere, any case; blanks show everything.
TEST(PosCatalogTest, Filter)
{
    // "12" is found inside the barcode 6001234 and "887" inside 998877, so a match may start
    // anywhere. " rz-" matches the code RZ-02 once trimmed and lower-cased.
    const std::vector<Produit> all = {catalogProduct(kCatalogA, "Savon Lux", "SV-01", std::string(" 6001234 ")),
                                      catalogProduct(kCatalogB, "Riz", "RZ-02"), catalogProduct(kCatalogC, "Huile", "HL", std::string("998877"))};
    struct Case {
        QString query;
        std::vector<std::string> expected;
    } cases[] = {
        {"   ", {"Savon Lux", "Riz", "Huile"}}, {"LUX", {"Savon Lux"}}, {" rz-", {"Riz"}},
        {"12", {"Savon Lux"}},                  {"887", {"Huile"}},    {"zzz", {}},
    };
    // The search texts must stay in the same order as the products, because the filter returns row
    // numbers that are used below as indexes into the product list.
    std::vector<QString> texts;
    for (const Produit& p : all)
        texts.push_back(PosCatalog::searchText(p));
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (int row : PosCatalog::filterRows(texts, c.query))
            found.push_back(all.at(static_cast<std::size_t>(row)).nom());
        EXPECT_EQ(found, c.expected) << c.query.toStdString();
    }
}

// Barcodes first (spaces removed, case ignored), then codes; misses give none.
TEST(PosCatalogTest, BarcodeLookup)
{
    // "ab12cd" is both Riz's barcode and, in capitals, Huile's code, so the lookup below shows
    // that barcodes come first.
    const std::vector<Produit> all = {catalogProduct(kCatalogA, "Savon", "ab12", std::string("")),
                                      catalogProduct(kCatalogB, "Riz", "X1", std::string("ab12cd")),
                                      catalogProduct(kCatalogC, "Huile", "AB12CD")};
    EXPECT_EQ(PosCatalog::normalizeBarcode(" AB 12\tCD "), "ab12cd");
    EXPECT_EQ(PosCatalog::findByBarcodeOrCode(all, "AB 12 CD")->nom(), "Riz");
    // "ab12" only begins Riz's barcode. A barcode has to match in full, so the search goes on to
    // the codes and finds Savon.
    EXPECT_EQ(PosCatalog::findByBarcodeOrCode(all, "AB12")->nom(), "Savon");
    // Savon's barcode is empty and this query becomes empty too; the two must not count as a
    // match.
    EXPECT_FALSE(PosCatalog::findByBarcodeOrCode(all, "  "));
    EXPECT_FALSE(PosCatalog::findByBarcodeOrCode(all, "nothing"));
}

TEST(PosCatalogTest, CountText)
{
    // Zero takes the singular, as French does.
    EXPECT_EQ(PosCatalog::countText(0), "0 produit disponible");
    EXPECT_EQ(PosCatalog::countText(1), "1 produit disponible");
    EXPECT_EQ(PosCatalog::countText(5), "5 produits disponibles");
}

// A checkout's figures are the whole map's entries for its own products:
// upper-case uuids included, products without a line left out, each once.
TEST(PosCatalogTest, StockMapOfTheCartLines)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    // The cache is a singleton, so entries left by another test would change the figures.
    cache.clearAll();
    cache.setProduits({catalogProduct(kCatalogA, "Savon", "SAV"), catalogProduct(kCatalogB, "Riz", "RIZ")},
                      ProductSource::warmCache);
    // An entry of 7 gives Savon a stock of 7. Riz has no movement and must still appear, with 0.
    StockMovement entry;
    entry.mouvementUuid = "m-1";
    entry.productKeyCandidate = kCatalogA;
    entry.productUuidResolved = kCatalogA;
    entry.quantite = 7;
    entry.type = "ENTREE";
    cache.replaceMouvements({entry});
    const PosCatalog::StockMap whole = PosCatalog::stockMapOf(StockFacade::stockDataView());

    std::string upper = kCatalogA;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The first two lines are one product under two spellings and must give one key. Sucre is not
    // in the cache and the last line has no uuid, so neither gets a figure.
    const std::vector<CartItem> lines = {CartItem{catalogProduct(upper, "Savon", "SAV"), 2},
                                         CartItem{catalogProduct(kCatalogA, "Savon", "SAV"), 1},
                                         CartItem{catalogProduct(kCatalogB, "Riz", "RIZ"), 1},
                                         CartItem{catalogProduct(kCatalogC, "Sucre", "SUC"), 1},
                                         CartItem{catalogProduct("", "Sans uuid"), 1}};
    const PosCatalog::StockMap own = PosCatalog::stockMapOf(lines);
    const PosCatalog::StockMap expected = {{kCatalogA, whole.at(kCatalogA)}, {kCatalogB, whole.at(kCatalogB)}};
    EXPECT_EQ(own, expected);
    // Still 7 although the cart holds 2 and 1 of it: the map gives the stock on hand, without
    // taking off the cart's quantities.
    EXPECT_DOUBLE_EQ(own.at(kCatalogA), 7);
    EXPECT_DOUBLE_EQ(own.at(kCatalogB), 0);
    cache.clearAll();
}
