#include "models/cart_item.h"

#include <gtest/gtest.h>

namespace {

TEST(CartItem, PriceReadsCommaAndTotalIsNotRounded)
{
    CartItem item{Produit::fromJson({{"nom", "Savon"}, {"prix_vente", "2,5"}}), 3};
    EXPECT_DOUBLE_EQ(item.unitPrice(), 2.5);
    EXPECT_DOUBLE_EQ(item.total(), 7.5);
    item.quantity = 4;
    EXPECT_DOUBLE_EQ(item.total(), 10.0);

    const CartItem thirds{Produit::fromJson({{"prix_vente", 0.1}}), 3};
    EXPECT_DOUBLE_EQ(thirds.total(), 0.1 * 3);
}

TEST(CartItem, UnreadablePriceCountsAsZero)
{
    const CartItem item{Produit::fromJson({{"prix_vente", "gratuit"}}), 3};
    EXPECT_EQ(item.unitPrice(), 0.0);
    EXPECT_EQ(item.total(), 0.0);
    EXPECT_EQ(CartItem{}.quantity, 1);
    EXPECT_EQ(CartItem{}.unitPrice(), 0.0);
}

} // namespace
