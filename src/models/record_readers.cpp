/*
 * Turns loosely typed JSON into the values records hold, and back into JSON or display text. The
 * readers build on recordField or firstNonNull, which reduce absent and null to one case; each
 * reader then decides whether that case means null, nothing, an empty text or an empty container.
 * Only the required readers throw, and only for a value of the wrong kind. Date-times carry their
 * zone choice in the time spec between recordDateTimeValue and recordDateTimeText, and
 * canonicalUuidOrEmpty gives UUIDs one spelling so that callers can compare them with ==.
 */
#include "models/record_readers.h"

#include "core/utils/money.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/record_error.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

const Json& recordField(const Json& map, const char* key)
{
    // Shared by every miss, so the returned reference stays valid after the call. A lookup in this
    // null gives null again, which lets callers chain lookups without checks in between.
    static const Json kNull;
    if (!map.is_object())
        return kNull;
    const auto it = map.find(key);
    return it == map.end() ? kNull : *it;
}

// The result refers into `map` or `nested`, so both must outlive its use; a temporary passed for
// either would leave it dangling.
const Json& ownOrNested(const Json& map, std::initializer_list<const char*> keys, const Json& nested,
                        const char* nestedKey)
{
    if (const Json* own = firstNonNull(map, keys))
        return *own;
    return recordField(nested, nestedKey);
}

std::optional<std::string> optionalValueText(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return valueText(value);
}

std::string requiredRecordText(const Json& map, const char* key, const char* recordName)
{
    const Json& value = recordField(map, key);
    if (value.is_null())
        return {};
    // An empty text passes, but a number such as 42 throws instead of being converted, unlike in
    // optionalValueText.
    if (!value.is_string())
        throw RecordError(std::string(recordName) + "." + key + ": expected a text, got " + value.type_name());
    return value.get<std::string>();
}

bool recordFlag(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number() && value.get<double>() == 1;
}

std::optional<QDateTime> recordDateTimeValue(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    const QString text = toQt(valueText(value)).trimmed();
    const auto moment = SyncTime::safeParseUtc(text);
    if (!moment)
        return std::nullopt;
    // The date part is exactly "YYYY-MM-DD"; a sign after it can only start an offset.
    const bool zoned = text.endsWith(u'Z', Qt::CaseInsensitive) || text.indexOf(u'+', 10) >= 0 || text.indexOf(u'-', 10) >= 0;
    // In "2024-05-01T08:00:00+02:00" the "+" stands at index 19; starting at 10 skips the date's
    // hyphens at 4 and 7. toLocalTime keeps the instant and changes only the time spec, which the
    // writer later reads.
    return zoned ? *moment : moment->toLocalTime();
}

std::optional<QDateTime> recordDateTime(const Json& map, const char* key)
{
    return recordDateTimeValue(recordField(map, key));
}

std::string recordDateTimeText(const QDateTime& moment)
{
    // Only a local time spec drops the zone; a moment held with a fixed offset is written in UTC
    // with "Z".
    const bool local = moment.timeSpec() == Qt::LocalTime;
    return toStd(local ? SyncTime::toLocalIso(moment) : SyncTime::toUtcIso(moment));
}

Json dateTimeJson(const std::optional<QDateTime>& moment)
{
    if (!moment)
        return nullptr;
    return recordDateTimeText(*moment);
}

std::optional<std::int64_t> optionalInt(const Json& map, std::initializer_list<const char*> keys)
{
    // The key is chosen by being non-null, before its value is converted; an unreadable first
    // value does not make a later key count.
    const Json* found = firstNonNull(map, keys);
    return found != nullptr ? safeIntNullable(*found) : std::nullopt;
}

std::vector<Json> requiredMapList(const Json& map, const char* key, const std::string& what)
{
    const Json& value = recordField(map, key);
    if (value.is_null())
        return {};
    if (!value.is_array())
        throw RecordError(what + ": expected a list");
    std::vector<Json> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_object())
            throw RecordError(what + ": expected a map in the list");
        items.push_back(item);
    }
    return items;
}

Json requiredMap(const Json& map, const char* key, const std::string& what)
{
    const Json& value = recordField(map, key);
    if (value.is_null())
        return Json::object();
    if (!value.is_object())
        throw RecordError(what + ": expected a map");
    return value;
}

Json withoutNulls(Json map)
{
    for (auto it = map.begin(); it != map.end();)
        it = it->is_null() ? map.erase(it) : std::next(it);
    return map;
}

std::string trimmedText(const std::string& text)
{
    return toStd(toQt(text).trimmed());
}

std::string lowerText(const std::string& text)
{
    return toStd(toQt(text).toLower());
}

std::string canonicalUuidOrEmpty(const std::string& text)
{
    // Trimming comes first so that surrounding blanks do not decide validity, and lower-casing
    // last so that two spellings of one UUID compare equal.
    const std::string trimmed = trimmedText(text);
    return validateProductUuid(trimmed) ? lowerText(trimmed) : std::string();
}

std::string displayAmount(const std::string& decimalText)
{
    std::string text = decimalText;
    std::replace(text.begin(), text.end(), ',', '.');
    double value = parseRealNumber(text).value_or(0);
    if (!std::isfinite(value))
        value = 0; // an overflowing text is as unreadable as any other
    // The magnitude is formatted first and the sign added only if digits remain: "-12.5" becomes
    // "12.50", then "-12.50", then "-12,50", while "-0.001" rounds to "0.00" and shows no minus.
    std::string shown = Money::twoDecimalText(std::fabs(value));
    if (value < 0 && shown != "0.00")
        shown.insert(0, "-");
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown;
}
