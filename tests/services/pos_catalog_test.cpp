#include "services/pos_catalog.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kC = "16fd2706-8baf-433b-82eb-8c7fada847da";

Produit product(std::string uuid, std::string nom, std::string code = {}, std::optional<std::string> barcode = {})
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
    const std::vector<Produit> memory = {product(kA, "Savon"), product("", "Sans uuid"), product(kB, "Riz"),
                                         product("not-a-uuid", "Faux")};
    const std::vector<Produit> database = {product(" 7c9e6679-7425-40de-944b-e07fc1f90ae7 ", "Riz (base)"), product(kC, "Huile"),
                                           product(kA, "Savon (base)")};
    EXPECT_EQ(names(PosCatalog::mergeByUuid(memory, database)),
              (std::vector<std::string>{"Savon (base)", "Riz (base)", "Huile"}));
    EXPECT_EQ(PosCatalog::productKey(product("0F8FAD5B-D9CB-469F-A165-70867728950E", "x")), kA);
}

// Search: name, code or trimmed barcode, anywhere, any case; blanks show everything.
TEST(PosCatalogTest, Filter)
{
    const std::vector<Produit> all = {product(kA, "Savon Lux", "SV-01", std::string(" 6001234 ")),
                                      product(kB, "Riz", "RZ-02"), product(kC, "Huile", "HL", std::string("998877"))};
    struct Case {
        QString query;
        std::vector<std::string> expected;
    } cases[] = {
        {"   ", {"Savon Lux", "Riz", "Huile"}}, {"LUX", {"Savon Lux"}}, {" rz-", {"Riz"}},
        {"12", {"Savon Lux"}},                  {"887", {"Huile"}},    {"zzz", {}},
    };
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
    const std::vector<Produit> all = {product(kA, "Savon", "ab12", std::string("")),
                                      product(kB, "Riz", "X1", std::string("ab12cd")),
                                      product(kC, "Huile", "AB12CD")};
    EXPECT_EQ(PosCatalog::normalizeBarcode(" AB 12\tCD "), "ab12cd");
    EXPECT_EQ(PosCatalog::findByBarcodeOrCode(all, "AB 12 CD")->nom(), "Riz");
    EXPECT_EQ(PosCatalog::findByBarcodeOrCode(all, "AB12")->nom(), "Savon");
    EXPECT_FALSE(PosCatalog::findByBarcodeOrCode(all, "  "));
    EXPECT_FALSE(PosCatalog::findByBarcodeOrCode(all, "nothing"));
}

TEST(PosCatalogTest, CountText)
{
    EXPECT_EQ(PosCatalog::countText(0), "0 produit disponible");
    EXPECT_EQ(PosCatalog::countText(1), "1 produit disponible");
    EXPECT_EQ(PosCatalog::countText(5), "5 produits disponibles");
}
