/*
 * Checks the price arithmetic of a cart line. The plain getters return doubles and turn an
 * unreadable price into zero, while sellablePrice and lineAmount return optional Money, so that a
 * price which cannot be sold at stays distinct from a free article.
 */
#include "models/cart_item.h"

#include <gtest/gtest.h>

namespace {

TEST(CartItem, PriceReadsCommaAndTotalIsNotRounded)
{
    CartItem item{Produit::fromJson({{"nom", "Savon"}, {"prix_vente", "2,5"}}), 3};
    EXPECT_DOUBLE_EQ(item.unitPrice(), 2.5);
    EXPECT_DOUBLE_EQ(item.total(), 7.5);
    // The total follows the quantity at the time of the call: 2.5 times 4 is 10.
    item.quantity = 4;
    EXPECT_DOUBLE_EQ(item.total(), 10.0);

    const CartItem thirds{Produit::fromJson({{"prix_vente", 0.1}}), 3};
    // The expected value uses the same double multiplication, as no rounding to cents takes place.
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

// A price the counter may sell at is read to the cent, never negative nor
// beyond the Money limit; the line's amount must fit as well.
TEST(CartItem, SellablePriceAndLineAmountRefuseWhatCannotBeSold)
{
    // An empty price means zero, but "abc" gives no price. Quantities 0 and -2 keep the unit price
    // of 500 cents and lose the line amount. 90000000000000 is 9,000,000,000,000,000 cents and
    // still fits, but twice that does not, so the line has no amount.
    const struct {
        Json price;
        std::int64_t quantity;
        std::optional<std::int64_t> unitCents;
        std::optional<std::int64_t> lineCents;
    } cases[] = {
        {"12,50", 2, 1250, 2500},
        {"0", 3, 0, 0},
        {"", 1, 0, 0},
        {"-1", 1, std::nullopt, std::nullopt},
        {-0.01, 1, std::nullopt, std::nullopt},
        {"1e14", 1, std::nullopt, std::nullopt},
        {"1e300", 1, std::nullopt, std::nullopt},
        {1e300, 1, std::nullopt, std::nullopt},
        {"abc", 1, std::nullopt, std::nullopt},
        {"5", 0, 500, std::nullopt},
        {"5", -2, 500, std::nullopt},
        {"90000000000000", 2, 9'000'000'000'000'000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price.dump() + " x " + std::to_string(c.quantity));
        const CartItem item{Produit::fromJson({{"prix_vente", c.price}}), c.quantity};
        const std::optional<Money> unit = item.sellablePrice();
        const std::optional<Money> line = item.lineAmount();
        // Comparing optionals of cents keeps "no price" apart from a price of 0.
        EXPECT_EQ(unit ? std::optional(unit->cents()) : std::nullopt, c.unitCents);
        EXPECT_EQ(line ? std::optional(line->cents()) : std::nullopt, c.lineCents);
    }
}

} // namespace
