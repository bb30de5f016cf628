#pragma once

#include "core/utils/json.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An amount of money in whole cents. Every amount the counter computes, stores
// or shows goes through here, so that one sale reads the same on the screen,
// in its stored record and on its receipt: a sale's sous_total − remise + taxe
// is its total to the cent, and a cash sale pays exactly its total.
//
// Rounding is half away from zero at the cent, taken on the exact value of a
// binary number (2.675 is stored as 2.67499… and gives 2.67; 0.125 gives 0.13).
// Rates and quantities are taken at their decimal value (16.5 %, 2.5 units),
// so that products and percentages round as a person would by hand.
struct MoneyLine;
struct MoneyTotals;

class Money {
public:
    // Beyond this many whole units a double no longer holds every cent.
    static constexpr double kMaxUnits = 90'000'000'000'000.0;

    constexpr Money() = default;
    static constexpr Money fromCents(std::int64_t cents) { return Money(cents); }

    // None when not finite or beyond ±kMaxUnits.
    static std::optional<Money> fromDouble(double value);
    // True for an amount of at most ±kMaxUnits.
    bool inRange() const;
    // Decimal text with "." or "," as separator, blanks around allowed; none
    // when it does not read as one number ("1.234,5", "abc", "").
    static std::optional<Money> parse(const std::string& text);
    // Lenient reading of a payload value: a number, or a text as `parse`
    // reads it; 0 when absent, null or unreadable.
    static Money read(const Json& value);

    std::int64_t cents() const { return m_cents; }
    double toDouble() const;
    // The stored form: "." and two decimals ("81.20", "-3.05").
    std::string toText() const;
    // The usual screen form: "," and two decimals ("81,20").
    std::string toDisplay() const;
    // Whole units, half away from zero (1120.50 → 1121).
    std::int64_t roundedUnits() const;

    Money operator+(Money other) const { return Money(m_cents + other.m_cents); }
    Money operator-(Money other) const { return Money(m_cents - other.m_cents); }
    Money& operator+=(Money other) { m_cents += other.m_cents; return *this; }
    auto operator<=>(const Money&) const = default;

    // This amount times a whole quantity, exactly. Throws std::overflow_error
    // "MONEY_OVERFLOW" when the product lies beyond ±kMaxUnits.
    Money times(std::int64_t quantity) const;
    // The same product; none when it lies beyond ±kMaxUnits.
    std::optional<Money> checkedTimes(std::int64_t quantity) const;
    // This amount times a decimal quantity (six decimals kept), rounded at the cent.
    Money times(double quantity) const;
    // `rate` percent of this amount, rounded at the cent; 0 when the amount or
    // the rate is not above 0.
    Money percent(double rate) const;

    // The amounts of one cart: the discount limited to 0..subtotal, the tax
    // taken on what remains. A line or a sum beyond ±kMaxUnits gives all-zero
    // amounts with `representable` false: it is never wrapped round.
    static MoneyTotals saleTotals(const std::vector<MoneyLine>& lines, Money discount, double vatPercent);
    // What the cashier gives back; 0 when the amount received does not cover the total.
    static Money change(Money received, Money total);

    // The fixed two-decimal text of a magnitude (not negative), half away from
    // zero on its exact value, for any size a double can hold.
    static std::string twoDecimalText(double magnitude);

private:
    constexpr explicit Money(std::int64_t cents) : m_cents(cents) {}

    std::int64_t m_cents = 0;
};

// One cart line for Money::saleTotals.
struct MoneyLine {
    Money unitPrice;
    std::int64_t quantity = 0;
};

struct MoneyTotals {
    Money subtotal;
    // The discount applied: limited to 0..subtotal (0 on an empty cart).
    Money discount;
    // subtotal − discount.
    Money taxableBase;
    Money tax;
    // taxableBase + tax.
    Money total;
    // False when a line or a sum lies beyond ±Money::kMaxUnits (then every amount is 0).
    bool representable = true;
};
