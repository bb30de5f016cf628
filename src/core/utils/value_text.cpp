/*
 * Turns JSON values into text and looks up the first usable key of a map. The two text readers go
 * through `firstNonNull` and then `valueText`, which hands reals to `doubleText`; they differ only
 * in what a miss gives. A null value counts as missing in the look-ups, yet `valueText` itself
 * writes it as "null".
 */
#include "core/utils/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

std::string doubleText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Zero leaves here because it is below 1e-6 and would otherwise take the exponent form; the
    // sign of -0.0 is kept.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, then laid out by hand.
    char buffer[64];
    // Scientific form has one digit before the point, so digits and exponent separate easily:
    // 1234.5 gives "1.2345e+03", then digits "12345" and exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    const bool negative = sci.front() == '-';
    if (negative)
        sci.erase(0, 1);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

    const double magnitude = std::fabs(value);
    std::string out;
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        // 1234.5 has 4 whole digits and is split as "1234" and "5"; 1200 has digits "12", so two
        // zeros fill up to "1200" before ".0".
        const auto intLen = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        // 0.00125 has digits "125" and exponent -3, so two zeros follow the point.
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return negative ? "-" + out : out;
}

std::string valueText(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return doubleText(value.get<double>());
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::null:
    case Json::value_t::discarded:
        return "null";
    default:
        return value.dump();
    }
}

// The pointer leads into `map`: use it only while the map lives unchanged. A `map` that is not an
// object gives nullptr.
const Json* firstNonNull(const Json& map, std::initializer_list<const char*> keys)
{
    if (!map.is_object())
        return nullptr;
    for (const char* key : keys) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

bool isAbsent(const Json& map, const char* key)
{
    if (!map.is_object())
        return true;
    const auto it = map.find(key);
    return it == map.end() || it->is_null();
}

std::string textOr(const Json& map, std::initializer_list<const char*> keys, const std::string& fallback)
{
    const Json* found = firstNonNull(map, keys);
    return found != nullptr ? valueText(*found) : fallback;
}

std::optional<std::string> optionalText(const Json& map, std::initializer_list<const char*> keys)
{
    const Json* found = firstNonNull(map, keys);
    if (found == nullptr)
        return std::nullopt;
    return valueText(*found);
}
