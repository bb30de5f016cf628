#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>

// Records, payloads, wire bodies, backups and log lines keep their key order and
// the difference between 12 and 12.0, so they all use this one JSON type.
using Json = nlohmann::ordered_json;

// Recursive walks over outside JSON stop here, so a hostile nesting depth
// cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 256;

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQt(const std::string& text) { return QString::fromStdString(text); }

// Parses text without throwing; invalid text gives a discarded value.
Json parseJsonLenient(const std::string& text);

// True only for a boolean true under `key`: a missing key, null, 1 or "true" are not.
bool isTrue(const Json& map, const char* key);

// The text, or null where there is none.
Json optionalJson(const std::optional<std::string>& value);
