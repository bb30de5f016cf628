/*
 * Reads typed values out of JSON record maps and writes date-times back as text. Single-key
 * lookups run through fieldOrNull, so an absent key and a null reach the callers as the same null
 * value. The list and map readers answer that null with an empty result and throw on a wrong kind,
 * while the date reader returns nothing for text it cannot read. readRecordDateTime keeps in the
 * moment's time spec whether the text had a zone, and recordDateTimeText picks the written form
 * from it.
 */
#include "models/record_fields.h"

#include "core/sync/sync_time.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_error.h"

#include <iterator>

const Json& fieldOrNull(const Json& map, const char* key)
{
    // Static because a reference to it is returned; a local null would dangle in the caller.
    static const Json null;
    const Json* found = firstNonNull(map, {key});
    return found != nullptr ? *found : null;
}

std::optional<std::int64_t> optionalInt(const Json& map, std::initializer_list<const char*> keys)
{
    const Json* found = firstNonNull(map, keys);
    return found != nullptr ? safeIntNullable(*found) : std::nullopt;
}

bool isTrueOrOne(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number() && value.get<double>() == 1.0;
}

std::vector<Json> requiredMapList(const Json& map, const char* key, const std::string& what)
{
    const Json& value = fieldOrNull(map, key);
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
    const Json& value = fieldOrNull(map, key);
    if (value.is_null())
        return Json::object();
    if (!value.is_object())
        throw RecordError(what + ": expected a map");
    return value;
}

Json withoutNulls(Json map)
{
    // erase returns the entry after the removed one, so the loop advances by itself only past
    // entries it keeps. Nulls inside nested maps stay.
    for (auto it = map.begin(); it != map.end();)
        it = it->is_null() ? map.erase(it) : std::next(it);
    return map;
}

std::optional<QDateTime> readRecordDateTime(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    const QString text = toQt(valueText(value)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    auto moment = SyncTime::safeParseUtc(text);
    if (!moment)
        return std::nullopt;
    // The parser gives UTC in every case; a text without zone names a local moment
    // and is written back as one. Past the date, only a zone carries these characters.
    const QString afterDate = text.mid(10);
    // For "2024-05-01T10:00:00-03:00" the tail starts at "T", so the "-" found is the offset's; a
    // search of the whole text would hit the date's own hyphens.
    const bool hasZone = afterDate.contains(u'Z') || afterDate.contains(u'z') || afterDate.contains(u'+')
                         || afterDate.contains(u'-');
    return hasZone ? *moment : moment->toLocalTime();
}

std::string recordDateTimeText(const QDateTime& moment)
{
    return toStd(moment.timeSpec() == Qt::UTC ? SyncTime::toUtcIso(moment) : SyncTime::toLocalIso(moment));
}
