/*
 * Follows Money, an amount counted in whole cents, from reading loose values through arithmetic to
 * the totals of a sale. Each operation has its own way of reporting failure: read falls back to
 * zero, parse, fromDouble and checkedTimes give an empty optional, times throws, and saleTotals
 * clears a flag in its result. Rounding is to the cent, with halves going away from zero.
 */
#include "core/utils/money.h"

#include "models/record_readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

// Texts and numbers read to the cent, half away from zero on the exact value,
// as the amounts on the screens are shown.
TEST(Money, ReadsTextsAndNumbersToTheCent)
{
    // 0.125 is exact in binary, so its half cent rounds up to 13. 2.675 and 1.005 have no exact
    // double and the nearest ones lie just below the half, hence 267 and 100. 1e400 is past the
    // range of a double and reads as 0, like text that is no number.
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {"81.2", 8120},  {"81,20", 8120}, {" 7 ", 700},   {"0.125", 13},  {"-0.125", -13}, {"2.675", 267},
        {"1.005", 100},  {"0.9951", 100}, {12, 1200},     {12.5, 1250},   {"abc", 0},      {"", 0},
        {"1.234,5", 0},  {nullptr, 0},    {Json::array(), 0}, {"1e400", 0}, {"-0.001", 0},
    };
    for (const auto& [value, cents] : cases)
        EXPECT_EQ(Money::read(value).cents(), cents) << value.dump();
    EXPECT_FALSE(Money::parse("1.234,5").has_value());
    EXPECT_FALSE(Money::fromDouble(1e20).has_value());
}

// The stored text, the screen text and whole units.
TEST(Money, WritesStoredAndShownForms)
{
    // The stored form uses a point and the shown form a comma, both with two decimals. Whole units
    // round halves away from zero on both sides: 1120.50 gives 1121 and -1.50 gives -2, while
    // -3.05 gives -3.
    const struct {
        std::int64_t cents;
        const char* text;
        const char* shown;
        std::int64_t units;
    } cases[] = {
        {8120, "81.20", "81,20", 81}, {5, "0.05", "0,05", 0},     {-305, "-3.05", "-3,05", -3},
        {112050, "1120.50", "1120,50", 1121}, {-150, "-1.50", "-1,50", -2}, {0, "0.00", "0,00", 0},
    };
    for (const auto& c : cases) {
        const Money amount = Money::fromCents(c.cents);
        EXPECT_EQ(amount.toText(), c.text);
        EXPECT_EQ(amount.toDisplay(), c.shown);
        EXPECT_EQ(amount.roundedUnits(), c.units) << c.text;
    }
}

// The stored text and the display of one amount agree for every text.
TEST(Money, AgreesWithTheDisplayOfStoredAmounts)
{
    // The parsed optional is dereferenced unchecked, so a text added here must be one that parse
    // accepts.
    for (const char* text : {"12.5", "0.125", "0.375", "-0.125", "2.675", "1.005", "0.995", "1234567.891", "1,5"})
        EXPECT_EQ(Money::parse(text)->toDisplay(), displayAmount(text)) << text;
}

// Products and percentages take rates and quantities at their decimal value.
TEST(Money, TimesAndPercentRoundAtTheCent)
{
    EXPECT_EQ(Money::fromCents(1999).times(std::int64_t{3}).cents(), 5997);
    EXPECT_EQ(Money::fromCents(333).times(2.5).cents(), 833); // 832.5 → 833
    EXPECT_EQ(Money::fromCents(-333).times(2.5).cents(), -833);
    EXPECT_EQ(Money::fromCents(7000).percent(16).cents(), 1120);
    // The double nearest to 1.15 is slightly below it, so a plain binary product could fall under
    // the half and round to 11.
    EXPECT_EQ(Money::fromCents(1000).percent(1.15).cents(), 12); // 11.5 → 12, not 11.49…
    EXPECT_EQ(Money::fromCents(25).percent(10).cents(), 3);
    EXPECT_EQ(Money::fromCents(1000).percent(0).cents(), 0);
    // A percentage of a negative amount is zero, whereas times keeps the sign, as the -833 above
    // shows.
    EXPECT_EQ(Money::fromCents(-1000).percent(16).cents(), 0);
}

// One cart: the discount is limited to the subtotal and the parts add up to
// the total exactly.
TEST(Money, SaleTotalsAddUp)
{
    // Tax is taken on what is left after the discount: 100.00 - 30.00 = 70.00, 16 % of it is
    // 11.20, total 81.20. In the mixed cart 3 x 3.33 + 1.01 = 11.00, less 0.01 is 10.99, and 15.5
    // % is 1.70345, rounded to 1.70. A discount of 50 on 30.00 is cut to 30.00, and a negative one
    // counts as zero.
    const struct {
        std::vector<MoneyLine> lines;
        double discount;
        double vat;
        const char* subtotal;
        const char* remise;
        const char* tax;
        const char* total;
    } cases[] = {
        {{{Money::fromCents(10000), 1}}, 30, 16, "100.00", "30.00", "11.20", "81.20"},
        {{{Money::fromCents(5000), 2}}, 0, 16, "100.00", "0.00", "16.00", "116.00"},
        {{{Money::fromCents(1500), 2}}, 50, 16, "30.00", "30.00", "0.00", "0.00"},
        {{{Money::fromCents(150000), 1}}, 0, 0, "1500.00", "0.00", "0.00", "1500.00"},
        {{}, 20, 16, "0.00", "0.00", "0.00", "0.00"},
        {{{Money::fromCents(333), 3}, {Money::fromCents(101), 1}}, 0.01, 15.5, "11.00", "0.01", "1.70", "12.69"},
        {{{Money::fromCents(1000), 1}}, -5, 0, "10.00", "0.00", "0.00", "10.00"},
    };
    for (const auto& c : cases) {
        const MoneyTotals totals = Money::saleTotals(c.lines, *Money::fromDouble(c.discount), c.vat);
        EXPECT_EQ(totals.subtotal.toText(), c.subtotal);
        EXPECT_EQ(totals.discount.toText(), c.remise);
        EXPECT_EQ(totals.tax.toText(), c.tax);
        EXPECT_EQ(totals.total.toText(), c.total) << c.subtotal;
        EXPECT_EQ(totals.subtotal - totals.discount + totals.tax, totals.total);
    }
    // Change is the amount given less the amount due, and stops at zero when too little is given:
    // 50.00 for 81.20 gives 0.00, not a negative amount.
    EXPECT_EQ(Money::change(Money::fromCents(10000), Money::fromCents(8120)).toText(), "18.80");
    EXPECT_EQ(Money::change(Money::fromCents(5000), Money::fromCents(8120)).toText(), "0.00");
}

// A product or a sum beyond the limit is refused, never wrapped round (the
// multiplication once overflowed 64 bits without a word).
TEST(Money, ProductsAndSumsBeyondTheLimitAreRefused)
{
    // The limit itself is still accepted, and so is its negative, so the range is closed and
    // symmetric.
    const Money limit = *Money::fromDouble(Money::kMaxUnits);
    const struct {
        Money price;
        std::int64_t quantity;
        bool fits;
    } products[] = {
        {limit, 1, true},
        {limit, -1, true},
        {limit, 2, false},
        {Money::fromCents(1), INT64_MAX, false},
        {Money::fromCents(-1), INT64_MIN, false},
        {Money::fromCents(1'000'000'000), 1'000'000'000, false}, // 1e18 cents: fits 64 bits, not the limit
        {Money::fromCents(100), 90'000'000'000'000, true},
    };
    for (const auto& c : products) {
        SCOPED_TRACE(c.quantity);
        EXPECT_EQ(c.price.checkedTimes(c.quantity).has_value(), c.fits);
        if (c.fits) {
            EXPECT_EQ(c.price.times(c.quantity), *c.price.checkedTimes(c.quantity));
        } else {
            EXPECT_THROW(c.price.times(c.quantity), std::overflow_error);
        }
    }

    // Each cart breaks the limit in its own way: a huge quantity, a sum one cent over, lines that
    // together pass 64 bits, a single oversized line, tax that lifts an accepted subtotal over the
    // limit, and a rate far too large.
    const struct {
        std::vector<MoneyLine> lines;
        double vat;
    } beyond[] = {
        {{{Money::fromCents(1), INT64_MAX}}, 0},
        {{{limit, 1}, {Money::fromCents(1), 1}}, 0},
        {std::vector<MoneyLine>(3, MoneyLine{Money::fromCents(INT64_MAX / 2), 1}), 0},
        {{{Money::fromCents(INT64_MAX), 1}}, 0},
        {{{limit, 1}}, 16},
        {{{Money::fromCents(100), 1}}, 1e300},
    };
    for (const auto& c : beyond) {
        const MoneyTotals totals = Money::saleTotals(c.lines, Money(), c.vat);
        EXPECT_FALSE(totals.representable) << c.lines.size();
        // A refused sale has a total of zero, just like an empty cart, so callers must look at
        // representable before using the total.
        EXPECT_EQ(totals.total, Money());
    }
    // A negative line is allowed and brings the sum to one cent under the limit.
    const MoneyTotals fits = Money::saleTotals({{limit, 1}, {Money::fromCents(-1), 1}}, Money(), 0);
    EXPECT_TRUE(fits.representable);
    EXPECT_EQ(fits.total.cents(), limit.cents() - 1);
}

} // namespace
