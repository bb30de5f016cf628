/*
 * Turns a raw queue row and its optional record row into a GuestPendingItem, then works out what
 * an import writes for it. fromRows parses both payloads at once but leaves the dependency list as
 * stored until dependencies() reads it. The import getters prefer the record row and fall back on
 * the queue row's own type and payload.
 */
#include "core/db/guest_pending_item.h"

#include "core/utils/value_text.h"
#include "core/values/sync_vocabulary.h"

namespace {

QString columnText(const Json& row, const char* column, const QString& fallback = QString())
{
    const Json* value = firstNonNull(row, {column});
    return value != nullptr ? toQt(valueText(*value)) : fallback;
}

Json parsedMap(const Json& row, const char* column)
{
    const Json* value = firstNonNull(row, {column});
    if (value == nullptr || !value->is_string())
        return nullptr;
    // Valid JSON that is not a map, such as [1], also becomes null, so callers need only test
    // is_object().
    Json parsed = parseJsonLenient(value->get<std::string>());
    return parsed.is_object() ? parsed : Json(nullptr);
}

} // namespace

GuestPendingItem GuestPendingItem::fromRows(const Json& queueRow, const std::optional<Json>& entityRow)
{
    GuestPendingItem item;
    item.id = columnText(queueRow, "id");
    item.type = columnText(queueRow, "type");
    item.action = columnText(queueRow, "action");
    item.localId = columnText(queueRow, "local_id");
    item.entityUuid = columnText(queueRow, "entity_uuid");
    item.status = columnText(queueRow, "status", QStringLiteral("pending"));
    item.dependsOn = queueRow.value("depends_on", Json());
    const Json payload = parsedMap(queueRow, "payload");
    // The queued payload is made a map here, while entityPayload below keeps its null: that null
    // is what sends importPayload on to this one.
    item.payload = payload.is_object() ? payload : Json::object();
    if (entityRow) {
        item.resource = columnText(*entityRow, "resource");
        item.entityPayload = parsedMap(*entityRow, "payload");
    }
    return item;
}

QString GuestPendingItem::importResource() const
{
    if (resource)
        return *resource;
    // The shared type table, not "type + s": "sale" → "sales" but
    // "depense_category" → "depense_categories", "cash_movement" → "caisse_movements".
    return type.isEmpty() ? QStringLiteral("unknown") : resourceForType(type);
}

Json GuestPendingItem::importPayload() const
{
    if (entityPayload.is_object())
        return entityPayload;
    if (payload.is_object())
        return payload;
    return Json::object();
}

QStringList GuestPendingItem::dependencies() const
{
    Json list = dependsOn;
    if (dependsOn.is_string()) {
        const auto& text = dependsOn.get_ref<const std::string&>();
        list = text.empty() ? Json() : parseJsonLenient(text);
    }
    QStringList ids;
    if (!list.is_array())
        return ids;
    // Order and repeats are kept: the text ["a", "", null, "b"] gives a, b.
    for (const Json& element : list) {
        const QString id = element.is_null() ? QString() : toQt(valueText(element));
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}
