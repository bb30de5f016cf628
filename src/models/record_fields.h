#pragma once

#include "core/utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Field readers and writers shared by the record classes. Absent keys and
// null values are treated alike; a value of the wrong kind where a record
// cannot do without the right one throws RecordError.

// The value under `key`, or null when the key is absent or `map` is no map.
const Json& fieldOrNull(const Json& map, const char* key);

// safeIntNullable of the first non-null key's value; nothing when all are absent.
std::optional<std::int64_t> optionalInt(const Json& map, std::initializer_list<const char*> keys);

// True for the boolean true and for any number equal to 1 (1 and 1.0).
bool isTrueOrOne(const Json& value);

// The maps listed under `key`: none when absent; throws when the value is not
// a list or holds something other than a map. `what` names the field in the error.
std::vector<Json> requiredMapList(const Json& map, const char* key, const std::string& what);
// The map under `key`: empty when absent; throws when the value is not a map.
Json requiredMap(const Json& map, const char* key, const std::string& what);

template <typename T>
Json jsonOrNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}
// The map without its null entries.
Json withoutNulls(Json map);

// A date-time read from the text form of a value: UTC when the text carries
// "Z" or an offset, local time otherwise; nothing for null, blank or unreadable text.
std::optional<QDateTime> readRecordDateTime(const Json& value);
// "YYYY-MM-DDTHH:MM:SS.mmm", with "Z" for a UTC moment and no offset for a local one.
std::string recordDateTimeText(const QDateTime& moment);
