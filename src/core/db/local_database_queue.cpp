#include "core/db/local_database.h"

#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/session/session_manager.h"
#include "core/utils/value_text.h"

#include <stdexcept>

namespace {

constexpr const char* kPending = "pending";
constexpr const char* kSynced = "synced";

// Whether the record already reached the server through a "synced" queue row:
// its later changes are not queued again. A check that cannot run lets the
// change be queued.
QCoro::Task<bool> alreadySyncedWithServer(DbExecutor db, QString uuid, QString localId, QString type, QString action)
{
    try {
        if (!uuid.isEmpty()) {
            const auto row = co_await db.queryFirst(
                "SELECT COUNT(*) AS c FROM sync_queue sq JOIN local_entities le ON sq.entity_uuid = le.entity_uuid "
                "WHERE sq.entity_uuid = ? AND sq.status = ? AND le.server_id IS NOT NULL",
                sqlArgs(toStd(uuid), kSynced));
            if (LocalDatabase::_countOf(row) > 0)
                co_return true;
        }
        if (!localId.isEmpty()) {
            const auto row = co_await db.queryFirst(
                "SELECT COUNT(*) AS c FROM sync_queue sq JOIN local_entities le ON sq.local_id = le.id "
                "WHERE sq.local_id = ? AND sq.type = ? AND sq.action = ? AND sq.status = ? "
                "AND le.server_id IS NOT NULL",
                sqlArgs(toStd(localId), toStd(type), toStd(action), kSynced));
            if (LocalDatabase::_countOf(row) > 0)
                co_return true;
        }
    } catch (...) {
    }
    co_return false;
}

} // namespace

qint64 LocalDatabase::_countOf(const std::optional<Json>& row)
{
    if (!row)
        return 0;
    const Json* count = firstNonNull(*row, {"c"});
    return count != nullptr && count->is_number_integer() ? count->get<qint64>() : 0;
}

QCoro::Task<> LocalDatabase::insertSyncItem(QString action, QString syncId, QString localId, Json payload, QString type,
                                            int priority)
{
    // A queued payload is always a map; anything else could never be sent.
    if (!payload.is_object())
        throw std::invalid_argument("SYNC_PAYLOAD_NOT_A_MAP");
    const QString now = _nowUtcIso();
    const Json prepared = co_await _prepareSyncPayload(std::move(payload), type, now);
    const QString uuid = _deriveEntityUuidForWrite(localId, prepared, QString(), type);

    const DbExecutor db = co_await _executor();
    if (co_await alreadySyncedWithServer(db, uuid, localId, type, action))
        co_return;

    SyncQueueRow row;
    row.id = syncId;
    row.type = type;
    row.action = action;
    row.localId = localId;
    row.entityUuid = uuid;
    row.payload = _stripLocalIds(prepared);
    row.deviceId = SessionManager::deviceId().value_or(QString());
    row.priority = priority;
    row.now = now;
    co_await _insertSyncQueueRow(std::move(row));

    SyncFileLogger::logFailure({{"event", "INSERT_SYNC_ITEM"},
                                {"sync_id", toStd(syncId)},
                                {"type", toStd(type)},
                                {"action", toStd(action)},
                                {"local_id", toStd(localId)},
                                {"entity_uuid", toStd(uuid)},
                                {"status", kPending},
                                {"timestamp", toStd(now)}});
    co_await _insertPendingSyncAck(syncId, type, now);
}
