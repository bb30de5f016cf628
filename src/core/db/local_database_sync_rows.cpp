/*
 * Prepares and stores what the sync queue needs for one change: a payload with its uuid, update
 * time and next version, a pending queue row, and a pending acknowledgement row. Both inserts run
 * on the executor obtained for the caller's transaction argument. A failed queue insert reaches
 * the caller, while a failed acknowledgement insert is swallowed.
 */
#include "core/db/local_database.h"

#include "core/db/sql_args.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <cstdint>

QCoro::Task<Json> LocalDatabase::_prepareSyncPayload(Json payload, QString type, QString now, DbTxn* txn)
{
    Json copy = co_await _ensureEntityUuidForSyncPayload(std::move(payload), std::move(type), txn);
    if (isAbsent(copy, "updated_at"))
        copy["updated_at"] = toStd(now);
    const Json version = copy.contains("version") ? copy["version"] : Json();
    // The stored version is the one before this change: 4 goes out as 5. A value that is not a
    // JSON integer is converted by safeInt first.
    const std::int64_t current = version.is_number_integer() ? version.get<std::int64_t>() : safeInt(version);
    copy["version"] = current + 1;
    co_return copy;
}

QCoro::Task<> LocalDatabase::_insertSyncQueueRow(SyncQueueRow row, DbTxn* txn)
{
    const DbExecutor db = co_await _executor(txn);
    // The dependencies share one TEXT column as serialized JSON.
    const Json dependsOn = row.dependsOn ? Json(row.dependsOn->dump()) : Json(nullptr);
    co_await db.execute(
        "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, retries, "
        "retry_count, priority, synced_at, created_at, updated_at, available_at, depends_on) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 0, 0, ?, NULL, ?, ?, NULL, ?)",
        sqlArgs(toStd(row.id), toStd(row.type), toStd(row.action), toStd(row.localId), toStd(row.entityUuid),
                row.payload.dump(), toStd(row.deviceId), row.priority, toStd(row.now), toStd(row.now), dependsOn));
}

QCoro::Task<> LocalDatabase::_insertPendingSyncAck(QString syncId, QString type, QString now, DbTxn* txn)
{
    try {
        const DbExecutor db = co_await _executor(txn);
        // With OR IGNORE, a sync_id already present keeps its row, so an acknowledged one is not
        // reset to pending.
        co_await db.execute("INSERT OR IGNORE INTO sync_ack (sync_id, type, status, created_at, updated_at, "
                            "acknowledged_at) VALUES (?, ?, 'pending', ?, ?, NULL)",
                            sqlArgs(toStd(syncId), toStd(type), toStd(now), toStd(now)));
    } catch (...) {
        // The queue row alone is enough to send the item; a missing
        // acknowledgement row only counts as "not acknowledged".
    }
}
