#pragma once

#include "core/utils/json.h"

#include <initializer_list>
#include <optional>
#include <string>

// Text form of a JSON value as every record reader uses it: texts unchanged,
// integers in decimal, reals in shortest round-trip form with at least one
// fractional digit ("12.0"), exponent form from 1e21 and below 1e-6.
std::string valueText(const Json& value);
std::string doubleText(double value);

// The first key whose value is present and not null, or nullptr.
const Json* firstNonNull(const Json& map, std::initializer_list<const char*> keys);

// Text form of the first non-null key's value, or the fallback / nothing.
std::string textOr(const Json& map, std::initializer_list<const char*> keys, const std::string& fallback = {});
std::optional<std::string> optionalText(const Json& map, std::initializer_list<const char*> keys);

// True when the key is absent or holds null.
bool isAbsent(const Json& map, const char* key);
