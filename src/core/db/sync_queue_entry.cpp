/*
 * Turns a `sync_queue` row into a typed entry and back into a map under the same column names.
 * Nullable columns pass through the two helpers below, so a null survives the round trip instead
 * of becoming an empty text. The push's item is built from that map, not from the fields.
 */
#include "core/db/sync_queue_entry.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

namespace {

// An absent or null column gives no value.
std::optional<QString> optionalText(const Json& row, const char* key)
{
    const Json* value = firstNonNull(row, {key});
    return value != nullptr ? std::optional<QString>(toQt(valueText(*value))) : std::nullopt;
}

Json nullableText(const std::optional<QString>& text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

} // namespace

SyncQueueEntry SyncQueueEntry::fromRow(const Json& row, Json payload)
{
    SyncQueueEntry entry;
    entry.id = toQt(textOr(row, {"id"}));
    entry.type = toQt(textOr(row, {"type"}));
    entry.action = toQt(textOr(row, {"action"}));
    entry.localId = toQt(textOr(row, {"local_id"}));
    entry.entityUuid = optionalText(row, "entity_uuid");
    // The row's own "payload" column is not read here; the caller has already decoded it.
    entry.payload = std::move(payload);
    entry.status = toQt(textOr(row, {"status"}));
    entry.retries = safeInt(row.value("retries", Json()));
    // A stored 0 is not null, so it wins over `retries`: null with `retries` 3 gives 3, but 0 with
    // 3 gives 0.
    const Json* retryCount = firstNonNull(row, {"retry_count", "retries"});
    entry.retryCount = retryCount != nullptr ? safeInt(*retryCount) : 0;
    entry.priority = safeInt(row.value("priority", Json()));
    entry.createdAt = toQt(textOr(row, {"created_at"}));
    entry.updatedAt = toQt(textOr(row, {"updated_at"}));
    entry.availableAt = optionalText(row, "available_at");
    entry.lastError = optionalText(row, "last_error");
    entry.nextRetryAt = optionalText(row, "next_retry_at");
    entry.dependsOn = optionalText(row, "depends_on");
    return entry;
}

Json SyncQueueEntry::toMap() const
{
    Json map = Json::object();
    map["id"] = toStd(id);
    map["type"] = toStd(type);
    map["action"] = toStd(action);
    map["local_id"] = toStd(localId);
    map["entity_uuid"] = nullableText(entityUuid);
    map["payload"] = payload;
    map["status"] = toStd(status);
    map["retries"] = retries;
    map["retry_count"] = retryCount;
    map["priority"] = priority;
    map["created_at"] = toStd(createdAt);
    map["updated_at"] = toStd(updatedAt);
    map["available_at"] = nullableText(availableAt);
    map["last_error"] = nullableText(lastError);
    map["next_retry_at"] = nullableText(nextRetryAt);
    map["depends_on"] = nullableText(dependsOn);
    return map;
}

SyncItem SyncQueueEntry::toSyncItem() const
{
    // Renaming a key in `toMap` therefore also changes what `SyncItem::fromMap` receives.
    return SyncItem::fromMap(toMap());
}
