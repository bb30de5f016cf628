/*
 * Checks how stock lines and the whole stock snapshot are built from JSON. Reading is lenient on
 * numbers sent as text and on lists that are absent or of the wrong shape. It is strict on the
 * outer data map and on the elements inside a list, where a wrong type throws RecordError.
 */
#include "models/stock_data.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

constexpr auto kStockProductUuid = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

// A line without product gets an empty one, unlike a product read from an empty map.
TEST(StockItemFromJson, GivesAnEmptyProductWhenNoneIsNamed)
{
    // The id comes as text and the quantity with a decimal comma, and both are read as numbers.
    const StockItem item = StockItem::fromJson({{"id", "4"}, {"quantite", "3,5"}});
    EXPECT_EQ(item.id, 4);
    EXPECT_DOUBLE_EQ(item.quantite, 3.5);
    EXPECT_EQ(item.produit.prixAchat(), "0.00");
    EXPECT_EQ(item.produit.prixVente(), "0.00");
    EXPECT_EQ(item.produit.produitUuid(), "");
    EXPECT_FALSE(item.produit.actif());
    EXPECT_EQ(Produit::fromJson(Json::object()).prixAchat(), std::nullopt);

    const StockItem named = StockItem::fromJson({{"produit", {{"nom", "Sel"}, {"produit_uuid", kStockProductUuid}}}});
    EXPECT_EQ(named.produit.nom(), "Sel");
    EXPECT_DOUBLE_EQ(named.quantite, 0);
}

TEST(StockItemFromJson, RefusesAProductThatIsNotAMap)
{
    EXPECT_THROW(StockItem::fromJson({{"produit", 12}}), RecordError);
    // The product is a map here, but its code is a number where a text is expected.
    EXPECT_THROW(StockItem::fromJson({{"produit", {{"code", 1}}}}), RecordError);
}

TEST(StockDataFromJson, ReadsTheThreeListsInOrder)
{
    const Json snapshot = {{"data",
                            {{"stocks", {{{"id", 1}, {"quantite", 2}}, {{"id", 2}, {"quantite", 5}}}},
                             {"mouvements", {{"data", {{{"produit_uuid", kStockProductUuid}, {"type", "ENTREE"}}}}}},
                             {"produits", {{{"nom", "A"}}, {{"nom", "B"}}}}}}};
    const StockData data = StockData::fromJson(snapshot);
    ASSERT_EQ(data.stocks.size(), 2u);
    EXPECT_EQ(data.stocks[1].id, 2);
    ASSERT_EQ(data.mouvements.size(), 1u); // a map wrapping its list under `data`
    EXPECT_EQ(data.mouvements[0].type, "ENTREE");
    ASSERT_EQ(data.produits.size(), 2u);
    EXPECT_EQ(data.produits[0].nom(), "A");
    EXPECT_EQ(data.produits[1].nom(), "B");

    // A text in place of a list, an absent key and a wrapper whose data is no list each give an
    // empty vector.
    const StockData odd = StockData::fromJson({{"data", {{"stocks", "none"}, {"produits", {{"data", "x"}}}}}});
    EXPECT_TRUE(odd.stocks.empty());
    EXPECT_TRUE(odd.mouvements.empty());
    EXPECT_TRUE(odd.produits.empty());
}

TEST(StockDataFromJson, RefusesAMissingDataMapOrANonMapElement)
{
    // An array under data is refused as much as no data at all. The last two rows hold a number
    // and a text as list elements, one directly and one inside a data wrapper.
    const std::vector<Json> cases = {
        Json::object(),
        {{"data", Json::array()}},
        {{"data", {{"stocks", {1}}}}},
        {{"data", {{"produits", {{"data", {"x"}}}}}}},
    };
    for (const Json& input : cases)
        EXPECT_THROW(StockData::fromJson(input), RecordError) << input.dump();
}

} // namespace
