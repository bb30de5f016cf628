#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Readers and writers shared by the product, stock, cash-register and client
// records. Record fields hold texts as UTF-8 std::string, as the JSON does.

// The value under `key`, or a null value when the key is absent or `map` is not a map.
const Json& recordField(const Json& map, const char* key);
// A record's own copy of a field, else the copy in a record it embeds: the
// first non-null of `keys` in `map`, else `nestedKey` in `nested` (null when
// `nested` is not a map or lacks it).
const Json& ownOrNested(const Json& map, std::initializer_list<const char*> keys, const Json& nested,
                        const char* nestedKey);
// valueText of a value; nothing for null.
std::optional<std::string> optionalValueText(const Json& value);

// A text field that must be a text when present: absent or null gives "",
// any other kind throws RecordError naming the record and the key.
std::string requiredRecordText(const Json& map, const char* key, const char* recordName);

// True for the boolean true or a number equal to 1; the text "1" is false.
bool recordFlag(const Json& value);

// Reads an ISO-8601 date-time from the value's text form: a moment written with
// "Z" or an offset is kept in UTC, one without a zone is local time. Nothing
// for null, blank or unreadable text.
std::optional<QDateTime> recordDateTimeValue(const Json& value);
std::optional<QDateTime> recordDateTime(const Json& map, const char* key);
// "yyyy-MM-ddTHH:mm:ss.zzz", with a final "Z" for a UTC moment and no offset for a local one.
std::string recordDateTimeText(const QDateTime& moment);
// The same as JSON; null for nothing.
Json dateTimeJson(const std::optional<QDateTime>& moment);

// safeIntNullable of the first non-null key's value; nothing when all are absent.
std::optional<std::int64_t> optionalInt(const Json& map, std::initializer_list<const char*> keys);

// The maps listed under `key`: none when absent; throws RecordError when the value
// is not a list or holds something other than a map. `what` names the field.
std::vector<Json> requiredMapList(const Json& map, const char* key, const std::string& what);
// The map under `key`: empty when absent; throws RecordError when the value is not a map.
Json requiredMap(const Json& map, const char* key, const std::string& what);
// The map without its null entries.
Json withoutNulls(Json map);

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
