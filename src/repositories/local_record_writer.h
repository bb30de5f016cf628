#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <string>

// The steps every repository takes when it creates a record on the device:
// the combined write with its fallback, the "local_create" notice and the sync
// request. Keeps no state.
class LocalRecordWriter {
public:
    LocalRecordWriter() = delete;

    // What one creation writes. `logKeys` are added to the fallback records
    // after `resource` and `local_id`.
    struct Write {
        QString resource;
        QString localId;
        Json payload;
        QString queueType;
        // Demo rows are stored "sandbox_only" without a queue entry.
        bool demo = false;
        Json logKeys = Json::object();
    };

    // Writes the row, its queue entry and its acknowledgement in one
    // transaction; when that fails logs "FALLBACK_INSERT_USED" and writes the
    // row alone (its error reaches the caller), then the queue entry alone (its
    // failure is logged as "FALLBACK_INSERT_SYNCITEM_FAILED").
    static QCoro::Task<> write(Write write);

    // Given a copy of a created record's payload, with the row's local negative
    // id when it has none, to update the memory cache.
    using CacheUpdate = std::function<void(Json cached)>;

    // Creates a record whose payload is complete: `write`, then `updateCache`
    // (when it fails, the cache catches up at its next local refresh), the
    // "local_create" notice under `entityUuid` and the sync request. Returns
    // {"local_id", "payload"}. A failed write reaches the caller.
    static QCoro::Task<Json> create(Write write, QString entityUuid, CacheUpdate updateCache);

    // "local_create" on the notification bus; a failure is logged as
    // "notify_local_create_failed".
    static void announceCreate(const QString& resource, const QString& entityUuid, const QString& localId);

    // Schedules a sync when online and not a guest; failures are ignored.
    static QCoro::Task<> requestSyncWhenOnline();

    // A diagnostic record with `event` first and `timestamp` (local time) last.
    static void log(const char* event, const Json& fields);

    static QString newUuid();

    // Completes the payload of a new record in place: its UUID under `uuidKey`
    // (kept when given, else `localId`) also as `entity_uuid` and, when missing,
    // `client_uuid`; `updated_at`, `created_at`, `version` 0 and `device_id`
    // when absent; `pending` true. Returns the UUID.
    static std::string stampNewRecord(Json& payload, const char* uuidKey, const QString& localId);
};
