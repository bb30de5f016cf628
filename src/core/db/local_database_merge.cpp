/*
 * Builds a complete row from a server's copy of a record and hands it to `_upsertLocalEntity`,
 * marked as synced both in the row and in the payload.
 */
#include "core/db/local_database.h"

#include "core/session/session_manager.h"
#include "core/sync/sync_time.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

QCoro::Task<> LocalDatabase::upsertServerEntity(QString entityUuid, Json payload, QString resource,
                                                std::optional<QString> serverId)
{
    const QString now = SyncTime::nowUtcIso();
    // Anything but an object is replaced by an empty one, so the fields below can be set by name.
    Json copy = payload.is_object() ? std::move(payload) : Json::object();
    if (isAbsent(copy, "entity_uuid"))
        copy["entity_uuid"] = toStd(entityUuid);
    copy["sync_status"] = "synced";
    if (isAbsent(copy, "last_synced_at"))
        copy["last_synced_at"] = toStd(now);

    // A given `serverId` wins even when blank; only an absent one falls back to the payload. " 42
    // " becomes "42", and a blank result is stored as null.
    QString server = serverId ? *serverId : toQt(textOr(copy, {"server_id", "id"}));
    server = server.trimmed();
    const std::int64_t version = safeInt(copy.value("sync_version", Json()));
    const auto& session = SessionManager::currentSession();

    Json row = Json::object();
    row["id"] = toStd(entityUuid);
    row["resource"] = toStd(resource);
    // Serialized only now, so the text includes the fields filled in above.
    row["payload"] = copy.dump();
    row["server_id"] = server.isEmpty() ? Json(nullptr) : Json(toStd(server));
    row["entity_uuid"] = toStd(entityUuid);
    row["tenant_id"] = toStd(session ? session->tenantId : QString());
    row["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    // A version read as 0 is stored as 1.
    row["sync_version"] = version != 0 ? version : 1;
    row["sync_status"] = "synced";
    row["sync_id"] = nullptr;
    row["synced_at"] = toStd(now);
    row["created_at"] = toStd(now);
    row["updated_at"] = toStd(now);
    // A server copy replaces the local row whole, its creation time included:
    // the server's record is the truth for these resources.
    co_await _upsertLocalEntity(std::move(row));
}
