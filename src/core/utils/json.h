#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Records, payloads, wire bodies, backups and log lines keep their key order and
// the difference between 12 and 12.0, so they all use this one JSON type.
using Json = nlohmann::ordered_json;

// Recursive walks over outside JSON stop here, so a hostile nesting depth
// cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQt(const std::string& text) { return QString::fromStdString(text); }

// Text from outside larger than this is not parsed (a whole answer from the server).
inline constexpr std::size_t kMaxJsonTextBytes = 64u * 1024u * 1024u;

// Why outside text gave no JSON value.
enum class JsonRefusal { None, Invalid, TooDeep, TooLarge };

// Parses text that came from outside without throwing. The nesting is counted
// while parsing and the parse stops past kMaxJsonDepth: copying or printing a
// deeper tree would recurse past the stack. Invalid, too deep or too large text
// gives a discarded value and, when asked, the reason.
Json parseJsonCapped(std::string_view text, JsonRefusal* refusal = nullptr);
// The same reading as parseJsonCapped, for text that is not necessarily outside.
Json parseJsonLenient(const std::string& text);
// As parseJsonCapped, but a refusal throws std::runtime_error with the code
// INVALID_JSON, JSON_TOO_DEEP or JSON_TOO_LARGE.
Json parseJsonChecked(std::string_view text);
// The code of a refusal ("JSON_TOO_DEEP", ...), empty for None.
const char* jsonRefusalCode(JsonRefusal refusal);

// True only for a boolean true under `key`: a missing key, null, 1 or "true" are not.
bool isTrue(const Json& map, const char* key);

// The text, or null where there is none.
Json optionalJson(const std::optional<std::string>& value);
