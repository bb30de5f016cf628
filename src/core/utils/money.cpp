/*
 * Computes with amounts held as whole cents, so that sums and differences are exact and rounding
 * happens only where a double, a rate or a decimal quantity comes in. Texts and payload values
 * pass through fromDouble, except JSON integers within the limit, which are multiplied directly.
 * Products are formed in 128 bits before they are compared with the limit or divided back to
 * cents. saleTotals chains these steps for a cart: lines, discount, tax, total.
 */
#include "core/utils/money.h"

#include "core/utils/product_id_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Below this, eighths of the amount are exact integers in both double and int64.
constexpr double kMaxExactEighths = 9e15;
// The limit of every amount, in cents.
constexpr std::int64_t kMaxCents = static_cast<std::int64_t>(Money::kMaxUnits) * 100;
// Rates and decimal quantities are kept to six decimals.
constexpr std::int64_t kMicro = 1'000'000;

// `divisor` must be positive. Integer division cuts towards zero, so half the divisor is added to
// the magnitude and the sign put back after: -250 over 100 gives (250 + 50) / 100 = 3, then -3.
std::int64_t dividedHalfAwayFromZero(__int128 numerator, std::int64_t divisor)
{
    const bool negative = numerator < 0;
    const __int128 magnitude = negative ? -numerator : numerator;
    const auto quotient = static_cast<std::int64_t>((magnitude + divisor / 2) / divisor);
    return negative ? -quotient : quotient;
}

// Rounding here recovers the decimal value a person wrote: 0.07 has no exact binary form, yet
// gives 70000.
std::int64_t micros(double value)
{
    return std::llround(value * static_cast<double>(kMicro));
}

} // namespace

std::string Money::twoDecimalText(double magnitude)
{
    const double eighths = magnitude * 8; // exact: multiplying by 8 only shifts the exponent
    // A binary number lies exactly on a half cent only when it is an odd count of eighths. 0.125
    // is 1 eighth, or 25 half cents, and (25 + 1) / 2 gives 13 cents. Any other value has no tie,
    // so the fixed formatting below rounds it correctly.
    if (eighths < kMaxExactEighths && eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) {
        // An exact half cent (x.125, x.375, ...): fixed formatting would round it to even.
        const auto cents = (static_cast<std::int64_t>(eighths) * 25 + 1) / 2;
        const auto fraction = cents % 100;
        return std::to_string(cents / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
    }
    char buffer[400]; // the widest double in fixed form with 2 decimals fits
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::optional<Money> Money::fromDouble(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > kMaxUnits)
        return std::nullopt;
    // The cents are read from the rounded text without its point: 2.675 gives "2.67", then "267",
    // then 267. Multiplying by 100 in floating point could round a second time and land on another
    // cent.
    std::string digits = twoDecimalText(std::fabs(value));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::int64_t cents = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), cents);
    return Money(value < 0 ? -cents : cents);
}

std::optional<Money> Money::parse(const std::string& text)
{
    std::string decimal = text;
    // With one separator left, "1,5" reads as 1.5, while "1.234,5" becomes "1.234.5" and is
    // refused.
    std::replace(decimal.begin(), decimal.end(), ',', '.');
    const std::optional<double> value = parseRealNumber(decimal);
    return value ? fromDouble(*value) : std::nullopt;
}

Money Money::read(const Json& value)
{
    std::optional<Money> amount;
    // The limit is checked before multiplying by 100, so the product fits in 64 bits. A larger
    // integer falls to the next branch, where fromDouble refuses it and the result is 0.
    if (value.is_number_integer() && std::fabs(value.get<double>()) <= kMaxUnits)
        amount = Money(value.get<std::int64_t>() * 100);
    else if (value.is_number())
        amount = fromDouble(value.get<double>());
    else if (value.is_string())
        amount = parse(value.get<std::string>());
    return amount.value_or(Money());
}

double Money::toDouble() const
{
    return static_cast<double>(m_cents) / 100.0;
}

std::string Money::toText() const
{
    // The sign is written apart because -5 / 100 is 0 and would lose it: -5 cents must read
    // "-0.05".
    const std::int64_t magnitude = m_cents < 0 ? -m_cents : m_cents;
    const std::int64_t fraction = magnitude % 100;
    return (m_cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + (fraction < 10 ? ".0" : ".") +
           std::to_string(fraction);
}

std::string Money::toDisplay() const
{
    std::string text = toText();
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::int64_t Money::roundedUnits() const
{
    return dividedHalfAwayFromZero(m_cents, 100);
}

bool Money::inRange() const
{
    return m_cents >= -kMaxCents && m_cents <= kMaxCents;
}

std::optional<Money> Money::checkedTimes(std::int64_t quantity) const
{
    // Two 64-bit factors always fit in 128 bits, so the limit is compared with the true product
    // and not a wrapped one.
    const __int128 product = static_cast<__int128>(m_cents) * quantity;
    if (product > kMaxCents || product < -kMaxCents)
        return std::nullopt;
    return Money(static_cast<std::int64_t>(product));
}

Money Money::times(std::int64_t quantity) const
{
    const std::optional<Money> product = checkedTimes(quantity);
    if (!product)
        throw std::overflow_error("MONEY_OVERFLOW");
    return *product;
}

Money Money::times(double quantity) const
{
    if (!std::isfinite(quantity))
        return Money();
    // 333 cents times 2.5 is 333 × 2500000 = 832500000 millionths, or 832.5 cents, rounded to 833.
    return Money(dividedHalfAwayFromZero(static_cast<__int128>(m_cents) * micros(quantity), kMicro));
}

Money Money::percent(double rate) const
{
    // `!(rate > 0)` also catches NaN, which `rate <= 0` would let through.
    if (m_cents <= 0 || !(rate > 0) || !std::isfinite(rate))
        return Money();
    // The extra 100 turns percent into a fraction: 16.5 % of 1000 cents is 1000 × 16500000 /
    // 100000000 = 165.
    return Money(dividedHalfAwayFromZero(static_cast<__int128>(m_cents) * micros(rate), kMicro * 100));
}

// Lines of 2 × 1000 and 1 × 500 cents with a discount of 300 at 10 % give subtotal 2500, base
// 2200, tax 220 and total 2420.
MoneyTotals Money::saleTotals(const std::vector<MoneyLine>& lines, Money discount, double vatPercent)
{
    MoneyTotals totals;
    // Summed wide: kMaxCents is far below the 128-bit limit, so only the checks can stop it.
    __int128 subtotal = 0;
    for (const MoneyLine& line : lines) {
        // The price is checked on its own because a quantity of 0 would hide one beyond the limit.
        const std::optional<Money> amount = line.unitPrice.inRange() ? line.unitPrice.checkedTimes(line.quantity) : std::nullopt;
        if (amount)
            subtotal += amount->cents();
        if (!amount || subtotal > kMaxCents || subtotal < -kMaxCents)
            return MoneyTotals{.representable = false};
    }
    totals.subtotal = Money(static_cast<std::int64_t>(subtotal));
    // std::clamp needs its lower bound not above its upper one, hence the test. A negative
    // subtotal keeps a discount of 0, and percent then gives no tax.
    if (totals.subtotal > Money())
        totals.discount = std::clamp(discount, Money(), totals.subtotal);
    totals.taxableBase = totals.subtotal - totals.discount;
    // A rate far past any tax would give a tax beyond the limit.
    if (std::isfinite(vatPercent) && vatPercent > 0 && totals.taxableBase.cents() > 0
        && static_cast<double>(totals.taxableBase.cents()) * vatPercent / 100.0 > static_cast<double>(kMaxCents))
        return MoneyTotals{.representable = false};
    totals.tax = totals.taxableBase.percent(vatPercent);
    totals.total = totals.taxableBase + totals.tax;
    // Base and tax can each be within the limit while their sum is not.
    if (!totals.total.inRange())
        return MoneyTotals{.representable = false};
    return totals;
}

Money Money::change(Money received, Money total)
{
    return received > total ? received - total : Money();
}
