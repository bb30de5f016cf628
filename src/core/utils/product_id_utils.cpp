/*
 * Reads numbers and product UUIDs out of loosely typed JSON values and texts. JSON numbers are
 * taken directly where their type fits; other values become text through valueText and go to the
 * strict parsers, which accept the whole trimmed text or nothing. The nullable readers report a
 * failure as nullopt, while safeInt, safeDouble and strictProductUuid turn it into 0 or "", which
 * a caller cannot tell from a real 0 or a missing key.
 */
#include "core/utils/product_id_utils.h"

#include "core/utils/key_text.h"
#include "core/utils/value_text.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace {

std::string lowered(std::string text)
{
    // std::tolower is undefined for negative values, so each byte is taken as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::optional<std::int64_t> integerValue(const Json& value)
{
    // The parser stores non-negative integers as unsigned. One above the int64 maximum is refused
    // here, since a plain get<std::int64_t>() would turn it negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
}

} // namespace

std::optional<std::int64_t> parseWholeNumber(const std::string& text)
{
    std::string s = keyTrim(text);
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.erase(0, 1);
    }
    int base = 10;
    // The prefix is looked for after the sign, so "-0x10" reads as -16. A bare "0x" is too short
    // to count as hexadecimal, and its x then fails the decimal digit test.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.erase(0, 2);
    }
    if (s.empty())
        return std::nullopt;
    const auto validDigit = [base](unsigned char c) { return base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
    if (!std::all_of(s.begin(), s.end(), validDigit))
        return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive)
            return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative side reaches one further than the positive: "-9223372036854775808" is accepted,
    // the same digits without the sign are not. That magnitude has no positive int64 form to
    // negate, so the minimum is returned by name.
    if (magnitude > maxPositive + 1)
        return std::nullopt;
    return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseRealNumber(const std::string& text)
{
    // The pattern comes first because from_chars would also accept "inf" and "nan". "5.", ".5" and
    // "1e3" pass.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const std::string s = keyTrim(text);
    if (!pattern.match(QString::fromStdString(s)).hasMatch())
        return std::nullopt;
    const char* first = s.data();
    // from_chars does not accept a leading plus sign.
    if (*first == '+')
        ++first;
    double result = 0;
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), result);
    if (ptr != s.data() + s.size())
        return std::nullopt;
    // from_chars leaves `result` unchanged here, so strtod supplies the value: "1e999" gives
    // infinity, which Money::fromDouble then refuses.
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow follow the usual double conversion.
        return std::strtod(s.c_str(), nullptr);
    }
    if (ec != std::errc())
        return std::nullopt;
    return result;
}

std::int64_t safeInt(const Json& value)
{
    return safeIntNullable(value).value_or(0);
}

std::optional<std::int64_t> safeIntNullable(const Json& value)
{
    if (value.is_null() || value.is_discarded())
        return std::nullopt;
    if (value.is_number_integer())
        return integerValue(value);
    // Other kinds, floats included, count only if their text is a whole number as parseWholeNumber
    // reads it.
    return parseWholeNumber(valueText(value));
}

double safeDouble(const Json& value)
{
    if (value.is_null() || value.is_discarded())
        return 0;
    if (value.is_number_float())
        return value.get<double>();
    // Unsigned values are read as such, so that one above the int64 maximum does not come out
    // negative.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? double(value.get<std::uint64_t>()) : double(value.get<std::int64_t>());
    std::string text = valueText(value);
    std::replace(text.begin(), text.end(), ',', '.');
    return parseRealNumber(text).value_or(0);
}

bool validateProductUuid(const std::string& text)
{
    return validProductUuidText(text);
}

bool validProductUuidText(std::string_view text)
{
    // Blanks around the UUID and capitals are accepted, so a true answer does not mean `text` is
    // in its stored form; strictProductUuid trims and lower-cases for that.
    const std::string_view s = keyTrimView(text);
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The hyphens of the 8-4-4-4-12 layout fall at these indexes; each other place must hold a
        // hexadecimal digit.
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot ? s[i] != '-' : std::isxdigit(static_cast<unsigned char>(s[i])) == 0)
            return false;
    }
    return true;
}

std::string strictProductUuid(const Json& value)
{
    try {
        // Only the value found here is tried: if it is not a UUID the answer is "", with no second
        // attempt under another key.
        const Json* found = firstNonNull(value, {"produit_uuid", "produitUuid", "entity_uuid"});
        if (found == nullptr)
            return {};
        const std::string text = keyTrim(valueText(*found));
        if (text.empty() || !validateProductUuid(text))
            return {};
        return lowered(text);
    } catch (...) {
        // A value that cannot be read is no product UUID; that is this reader's answer, not a failure.
        return {};
    }
}
