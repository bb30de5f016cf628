#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <optional>
#include <string>

// Readers and writers shared by the product, stock, cash-register and client
// records. Record fields hold texts as UTF-8 std::string, as the JSON does.

// The value under `key`, or a null value when the key is absent or `map` is not a map.
const Json& recordField(const Json& map, const char* key);

// A text field that must be a text when present: absent or null gives "",
// any other kind throws RecordError naming the record and the key.
std::string requiredRecordText(const Json& map, const char* key, const char* recordName);

// True for the boolean true or a number equal to 1; the text "1" is false.
bool recordFlag(const Json& value);

// Reads an ISO-8601 date-time from the value's text form: a moment written with
// "Z" or an offset is kept in UTC, one without a zone is local time. Nothing
// when the key is absent or the text is not a date-time.
std::optional<QDateTime> recordDateTime(const Json& map, const char* key);
// "yyyy-MM-ddTHH:mm:ss.zzz", with a final "Z" for a UTC moment; null for nothing.
Json dateTimeJson(const std::optional<QDateTime>& moment);

// Surrounding blanks removed / lower-cased.
std::string trimmedText(const std::string& text);
std::string lowerText(const std::string& text);
// The trimmed text lower-cased when it is a valid product UUID, else "".
std::string canonicalUuidOrEmpty(const std::string& text);

// Display form of a decimal amount text: "," accepted on input, 0 when
// unreadable, two decimals rounded half away from zero, "," as separator
// ("12.5" -> "12,50").
std::string displayAmount(const std::string& decimalText);

template <typename T>
Json orNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}
