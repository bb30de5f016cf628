/*
 * Converts a queue item from and to its JSON row. Reading is lenient except for the payload, which
 * must be an object: texts accept other value types, and numbers fall back to `safeInt`. Writing
 * uses one fixed set of keys that reading understands, with the retry count under `retries`.
 */
#include "core/values/sync_item.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/record_error.h"

namespace {

QString textField(const Json& row, const char* key, const QString& fallback)
{
    const Json* value = firstNonNull(row, {key});
    return value != nullptr ? toQt(valueText(*value)) : fallback;
}

std::optional<QString> optionalField(const Json& row, const char* key)
{
    const Json* value = firstNonNull(row, {key});
    return value != nullptr ? std::optional<QString>(toQt(valueText(*value))) : std::nullopt;
}

qint64 integerOrLenient(const Json& value)
{
    // Integers are taken directly; other values go through `safeInt`, so an absent key, passed in
    // as null, gives 0.
    return value.is_number_integer() ? value.get<qint64>() : safeInt(value);
}

std::optional<QStringList> textList(const Json& list)
{
    if (!list.is_array())
        return std::nullopt;
    QStringList out;
    // Elements take their text form whatever their type: [5, null] gives "5" and "null".
    for (const Json& element : list)
        out << toQt(valueText(element));
    return out;
}

std::optional<QStringList> dependenciesOf(const Json& row)
{
    const Json* value = firstNonNull(row, {"depends_on"});
    if (value == nullptr)
        return std::nullopt;
    // A list stored as JSON text is parsed first. If the outcome is not an array, the item has no
    // dependencies recorded, the same as for a missing key.
    if (value->is_string())
        return textList(parseJsonLenient(value->get<std::string>()));
    return textList(*value);
}

} // namespace

SyncItem SyncItem::fromMap(const Json& row)
{
    // This check comes before the other fields because `row.value()` below throws on anything but
    // an object; a row of another type ends in the same RecordError. A payload held as JSON text
    // is refused too.
    const auto payload = row.is_object() ? row.find("payload") : row.end();
    if (payload == row.end() || !payload->is_object())
        throw RecordError("SyncItem.payload: expected a map");

    SyncItem item;
    item.id = textField(row, "id", QString());
    item.type = textField(row, "type", QString());
    item.action = textField(row, "action", QString());
    item.localId = textField(row, "local_id", QString());
    item.payload = *payload;
    item.status = textField(row, "status", QStringLiteral("pending"));

    // Only a true integer wins here: a `retry_count` of "3" is passed over and `retries` is read
    // instead.
    const Json retryCount = row.value("retry_count", Json());
    item.retries = retryCount.is_number_integer() ? retryCount.get<qint64>()
                                                  : integerOrLenient(row.value("retries", Json()));
    item.createdAt = textField(row, "created_at", QString());
    item.updatedAt = textField(row, "updated_at", QString());
    item.availableAt = optionalField(row, "available_at");
    item.priority = integerOrLenient(row.value("priority", Json()));
    item.entityUuid = optionalField(row, "entity_uuid");
    item.dependsOn = dependenciesOf(row);
    return item;
}

Json SyncItem::toMap() const
{
    Json map = Json::object();
    map["id"] = toStd(id);
    map["type"] = toStd(type);
    map["action"] = toStd(action);
    map["local_id"] = toStd(localId);
    map["payload"] = payload;
    map["status"] = toStd(status);
    map["retries"] = retries;
    map["created_at"] = toStd(createdAt);
    map["updated_at"] = toStd(updatedAt);
    map["available_at"] = availableAt ? Json(toStd(*availableAt)) : Json(nullptr);
    map["priority"] = priority;
    map["entity_uuid"] = entityUuid ? Json(toStd(*entityUuid)) : Json(nullptr);
    // An empty list is written as [] and an unset one as null, so the two remain distinct when
    // read back.
    if (dependsOn) {
        Json list = Json::array();
        for (const QString& dependency : *dependsOn)
            list.push_back(toStd(dependency));
        map["depends_on"] = std::move(list);
    } else {
        map["depends_on"] = nullptr;
    }
    return map;
}
