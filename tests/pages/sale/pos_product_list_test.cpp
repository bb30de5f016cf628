#include "pages/sale/pos_product_list.h"

#include <gtest/gtest.h>

namespace {

Produit listedProduct(std::string nom, std::string code = {})
{
    Produit::Fields fields;
    fields.nom = std::move(nom);
    fields.code = std::move(code);
    return Produit(std::move(fields));
}

std::vector<std::string> shownNames(const PosProductList& list)
{
    std::vector<std::string> out;
    for (const Produit& product : list.shown())
        out.push_back(product.nom());
    return out;
}

using Names = std::vector<std::string>;

} // namespace

// A new list is searched through its own texts: the remembered query picks the new list's matches.
TEST(PosProductListTest, RefilterSearchesTheNewList)
{
    PosProductList list;
    list.replace(makeSharedList<Produit>({listedProduct("Riz"), listedProduct("Savon")}));
    list.filter("RIZ ");
    EXPECT_EQ(shownNames(list), Names{"Riz"});

    list.replace(makeSharedList<Produit>({listedProduct("Huile"), listedProduct("Sucre", "riz-2"), listedProduct("Riz")}));
    EXPECT_EQ(list.rows(), (std::vector<int>{0}));
    list.refilter();
    EXPECT_EQ(shownNames(list), (Names{"Sucre", "Riz"}));
}

// Every row is shown without forgetting the query; a blank query keeps every row too; clearing shows none.
TEST(PosProductListTest, EveryRowKeepsTheQuery)
{
    PosProductList list;
    EXPECT_TRUE(list.empty());
    list.replace(makeSharedList<Produit>({listedProduct("Riz"), listedProduct("Savon")}));
    list.filter("savon");
    list.showEveryRow();
    EXPECT_EQ(shownNames(list), (Names{"Riz", "Savon"}));
    list.refilter();
    EXPECT_EQ(shownNames(list), Names{"Savon"});
    list.filter("   ");
    EXPECT_EQ(shownNames(list), (Names{"Riz", "Savon"}));
    list.clearRows();
    EXPECT_TRUE(list.shown().empty());
    EXPECT_FALSE(list.empty());
}
