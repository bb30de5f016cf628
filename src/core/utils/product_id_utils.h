#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Lenient readers for loosely typed JSON values; none of them throws.

// 0 when no whole number can be read. Reals always give 0, even 3.0.
std::int64_t safeInt(const Json& value);
// Nothing for null or unreadable text.
std::optional<std::int64_t> safeIntNullable(const Json& value);
// Accepts "," as decimal separator; 0 when no number can be read.
double safeDouble(const Json& value);

// 36 characters in 8-4-4-4-12 hexadecimal groups, either letter case, blanks around allowed.
bool validateProductUuid(const std::string& text);
// The same without a copy of the text.
bool validProductUuidText(std::string_view text);
// Canonical (trimmed, lower-case) product UUID of a record map, or "".
std::string strictProductUuid(const Json& value);

// Parses a whole number (blanks, sign, decimal or 0x hexadecimal digits).
std::optional<std::int64_t> parseWholeNumber(const std::string& text);
// Parses a real number (blanks, sign, digits, fraction, exponent); never "nan" or "inf".
std::optional<double> parseRealNumber(const std::string& text);
