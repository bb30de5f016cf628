/*
 * Keeps the local evidence of what was exchanged with the server: acknowledgements of queued
 * items, and ledgers of applied operations and movements. An acknowledgement can be weak (a row in
 * sync_ack) or strong (a synced record carrying a positive server id); a weak one can be
 * withdrawn, which puts its item back to pending. The ledger writes and the server echo are built
 * as closures over a plain SqliteConnection, holding their own copies of the values, and the
 * coroutine methods hand them to an executor or to the caller's transaction. The ledgers are keyed
 * by uuid, and a repeated insert leaves the first row alone.
 */
#include "core/db/sync_ledgers.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <functional>

namespace {

// Must stay lower-case: isSyncAcknowledged lower-cases the stored status before comparing it with
// this.
constexpr const char* kAcknowledged = "acknowledged";
// Stored as the queue item's last_error and logged when an acknowledgement is withdrawn;
// serverEchoEntry clears last_error once the server's echo arrives.
constexpr const char* kWeakAckReason = "ACK_LOCAL_SANS_PREUVE_SERVEUR";

// Only a server id that reads as a whole number above 0 proves the server has the record.
bool hasPositiveServerId(const Json& row)
{
    // A missing or unreadable id gives no number and so counts as no proof, as does "0"; "42"
    // passes.
    const auto id = parseWholeNumber(textOr(row, {"server_id"}));
    return id && *id > 0;
}

// A key bound for "column = ?": NULL for "", so that an empty key never
// matches the rows that happen to have an empty column.
Json keyArg(const QString& key)
{
    // In SQL, "column = NULL" is never true, so the other side of an OR still decides alone.
    return key.isEmpty() ? Json(nullptr) : Json(toStd(key));
}

// Marks an acknowledgement row, inserting it with `type` when missing.
void acknowledgeOn(SqliteConnection& connection, const std::string& syncId, const Json& type, const std::string& now)
{
    // The update comes first so that an existing row keeps its type and created_at; only its
    // status and the two times change.
    const qint64 changed = connection.execute(
        "UPDATE sync_ack SET status = ?, updated_at = ?, acknowledged_at = ? WHERE sync_id = ?",
        sqlArgs(kAcknowledged, now, now, syncId));
    // No row changed means there was none for this sync id. `type` is used here only, so it has no
    // effect on a row that already exists.
    if (changed == 0)
        connection.execute("INSERT OR IGNORE INTO sync_ack (sync_id, type, status, created_at, updated_at, "
                           "acknowledged_at) VALUES (?, ?, ?, ?, ?, ?)",
                           sqlArgs(syncId, type, kAcknowledged, now, now, now));
}

// Takes its texts by value, so that the coroutine owns them while suspended, then moves them into
// the closure that is run on the connection.
QCoro::Task<> acknowledge(DbExecutor db, std::string syncId, Json type, std::string now)
{
    auto mark = [syncId = std::move(syncId), type = std::move(type), now = std::move(now)](SqliteConnection& connection) {
        acknowledgeOn(connection, syncId, type, now);
    };
    co_await db.run(std::move(mark));
}

} // namespace

// Shared by both hasApplied methods. `sql` must take one key and return a count; the pointer is
// kept across suspensions without a copy, so it has to outlive the call, as the string literals
// passed here do.
QCoro::Task<bool> SyncLedgers::ledgerHolds(const char* sql, QString key, DbTxn* txn)
{
    if (key.isEmpty())
        co_return false;
    const DbExecutor db = co_await _executor(txn);
    co_return _countOf(co_await db.queryFirst(sql, sqlArgs(toStd(key)))) > 0;
}

// Records a weak acknowledgement: it touches sync_ack only, not the queue item or the record. A
// failed write is swallowed by the best-effort wrapper, but a failure to get the executor still
// reaches the caller.
QCoro::Task<> SyncLedgers::markSyncAcked(QString syncId)
{
    if (syncId.isEmpty())
        co_return;
    const std::string now = toStd(_nowUtcIso());
    const DbExecutor db = co_await _executor();
    // On failure the item stays unacknowledged and is looked at again by the next push.
    bool acknowledged = false;
    // Captures by reference, which holds because it is awaited below, while this coroutine's
    // locals are still alive.
    std::function<QCoro::Task<>()> mark = [&]() -> QCoro::Task<> {
        // The type is null because only the sync id is known here; a row inserted this way has no
        // type.
        co_await acknowledge(db, toStd(syncId), nullptr, now);
        // Reached only when the write did not throw, so the log line below is never written for a
        // failed one.
        acknowledged = true;
    };
    co_await runBestEffortAsync("SYNC_MARK_ACKED_FAILED", std::move(mark));
    if (!acknowledged)
        co_return;
    SyncFileLogger::logFailure({{"event", "SYNC_MARK_ACKED"}, {"sync_id", toStd(syncId)}, {"timestamp", now}});
}

// The weak check: it looks at sync_ack alone. Callers needing proof that the server holds the
// record use hasStrongServerConfirmationForSyncItem.
QCoro::Task<bool> SyncLedgers::isSyncAcknowledged(QString syncId)
{
    if (syncId.isEmpty())
        co_return false;
    try {
        const DbExecutor db = co_await _executor();
        const auto row = co_await db.queryFirst("SELECT status FROM sync_ack WHERE sync_id = ? LIMIT 1",
                                                sqlArgs(toStd(syncId)));
        if (!row)
            co_return false;
        const QString status = toQt(textOr(*row, {"status"})).toLower();
        // Two spellings count, in any case: a stored "ACK" is true, while "pending" or an empty
        // status is false.
        co_return status == QLatin1String(kAcknowledged) || status == QLatin1String("ack");
    } catch (...) {
        // Unreadable reads as not acknowledged: the item is simply checked again later.
        co_return false;
    }
}

// Follows the queue item to its record by uuid or local id, and wants both signs on it: status
// "synced" and a server id above 0. A record marked "synced" with server id "0" is not confirmed.
// Unlike isSyncAcknowledged, a database error reaches the caller.
QCoro::Task<bool> SyncLedgers::hasStrongServerConfirmationForSyncItem(QString syncId)
{
    const QString id = syncId.trimmed();
    if (id.isEmpty())
        co_return false;
    const DbExecutor db = co_await _executor();
    // Empty keys match nothing: rows that merely lack a UUID prove nothing.
    const auto row = co_await db.queryFirst(
        "SELECT le.server_id AS server_id, le.sync_status AS sync_status FROM sync_queue sq "
        "JOIN local_entities le ON (sq.entity_uuid <> '' AND le.entity_uuid = sq.entity_uuid) "
        "OR (sq.local_id <> '' AND le.id = sq.local_id) WHERE sq.id = ? LIMIT 1",
        sqlArgs(toStd(id)));
    if (!row)
        co_return false;
    const QString status = toQt(textOr(*row, {"sync_status"})).toLower();
    co_return status == QLatin1String("synced") && hasPositiveServerId(*row);
}

// Undoes an acknowledgement that has no server proof, so that the item is pending again. The
// acknowledgement, the queue item and its records change in one transaction: all of them or none.
QCoro::Task<> SyncLedgers::invalidateWeakSyncAcknowledgement(QString syncId)
{
    const QString id = syncId.trimmed();
    if (id.isEmpty())
        co_return;
    const std::string now = toStd(_nowUtcIso());
    auto withdraw = [&](DbTxn& txn) -> QCoro::Task<> {
        const auto item = co_await txn.queryFirst("SELECT entity_uuid, local_id FROM sync_queue WHERE id = ? LIMIT 1",
                                                  sqlArgs(toStd(id)));
        // Without a queue item both keys stay empty, keyArg turns them into NULL and no record
        // matches; the acknowledgement is still deleted.
        const QString uuid = item ? toQt(textOr(*item, {"entity_uuid"})) : QString();
        const QString localId = item ? toQt(textOr(*item, {"local_id"})) : QString();
        co_await txn.execute("DELETE FROM sync_ack WHERE sync_id = ?", sqlArgs(toStd(id)));
        // Clearing synced_at and available_at along with the status leaves no trace of the earlier
        // sync and no stored availability time on the item.
        co_await txn.execute("UPDATE sync_queue SET status = ?, synced_at = NULL, available_at = NULL, "
                             "last_error = ?, updated_at = ? WHERE id = ?",
                             sqlArgs("pending", kWeakAckReason, now, toStd(id)));
        const std::vector<Json> records =
            co_await txn.query("SELECT id, payload, server_id FROM local_entities WHERE entity_uuid = ? OR id = ?",
                               sqlArgs(keyArg(uuid), keyArg(localId)));
        for (const Json& record : records) {
            // A record the server numbered is confirmed whatever the acknowledgement says.
            if (hasPositiveServerId(record))
                continue;
            // The sync state is held twice, in the payload and in the row's columns, so both are
            // rewritten together; the rest of the payload is kept.
            Json payload = decodeEntityPayload(record.value("payload", Json()));
            payload["sync_status"] = "pending";
            payload["pending"] = true;
            co_await txn.execute("UPDATE local_entities SET payload = ?, sync_status = ?, synced_at = NULL, "
                                 "updated_at = ? WHERE id = ?",
                                 sqlArgs(payload.dump(), "pending", now, record.value("id", Json())));
        }
    };
    // Awaited here, so the references to `id` and `now` stay valid; if it throws, the event below
    // is not logged.
    co_await transaction(std::move(withdraw));
    SyncFileLogger::logFailure({{"event", "SYNC_WEAK_ACK_INVALIDATED"},
                                {"sync_id", toStd(id)},
                                {"reason", kWeakAckReason},
                                {"timestamp", now}});
}

// Runs the echo entry inside the caller's transaction, so the confirmation is kept or rolled back
// with the caller's other writes.
QCoro::Task<Json> SyncLedgers::confirmEntityFromServerEcho(QString entityUuid, QString localId, QString resource,
                                                             qint64 serverId, DbTxn txn)
{
    auto confirm = serverEchoEntry(std::move(entityUuid), std::move(localId), std::move(resource), serverId,
                                   toStd(_nowUtcIso()));
    co_return co_await txn.run(std::move(confirm));
}

// Builds the work that settles a record the server has sent back: its rows become synced with the
// server's id, and its queue items are closed and acknowledged. The time is fixed by the caller,
// so every row touched carries the same one.
std::function<Json(SqliteConnection&)> SyncLedgers::serverEchoEntry(QString entityUuid, QString localId,
                                                                     QString resource, qint64 serverId, std::string now)
{
    return [uuid = toStd(entityUuid.trimmed()), localKey = keyArg(localId), resource = toStd(resource), serverId,
            now = std::move(now)](SqliteConnection& connection) {
        Json result = Json::object();
        result["confirmed"] = false;
        result["sync_ids"] = Json::array();
        // Without a uuid or a server id of at least 1 nothing is written, and the result keeps
        // confirmed false with an empty list.
        if (uuid.empty() || serverId < 1)
            return result;

        const std::string server = std::to_string(serverId);
        const std::vector<Json> records = connection.query(
            "SELECT id, payload FROM local_entities WHERE entity_uuid = ? OR id = ?", sqlArgs(uuid, localKey));
        for (const Json& record : records) {
            Json payload = decodeEntityPayload(record.value("payload", Json()));
            payload["sync_status"] = "synced";
            payload["pending"] = false;
            // The payload gets the id as a number, while the server_id column below is bound as
            // text.
            payload["server_id"] = serverId;
            connection.execute("UPDATE local_entities SET payload = ?, server_id = ?, sync_status = ?, synced_at = ?, "
                               "updated_at = ? WHERE id = ?",
                               sqlArgs(payload.dump(), server, "synced", now, now, record.value("id", Json())));
        }

        Json syncIds = Json::array();
        // The uuid is tried against local_id too, so an item queued with the uuid as its local id
        // is also found.
        const std::vector<Json> items =
            connection.query("SELECT id, type, action FROM sync_queue WHERE entity_uuid = ? OR local_id = ? OR local_id = ?",
                             sqlArgs(uuid, uuid, localKey));
        for (const Json& item : items) {
            const std::string id = textOr(item, {"id"});
            if (id.empty())
                continue;
            // The echo confirms the record's creation, not a later change of it:
            // an offline update (an expense cancelled meanwhile) still has to go.
            if (toQt(textOr(item, {"action"})).trimmed().toLower() == QLatin1String("update"))
                continue;
            // Only items closed here are listed. With a create and an update queued for one uuid,
            // the create's id is returned and the update keeps its status.
            syncIds.push_back(id);
            connection.execute("UPDATE sync_queue SET status = ?, last_error = NULL, synced_at = ?, updated_at = ? "
                               "WHERE id = ?",
                               sqlArgs("synced", now, now, id));
            // The item's own type wins; the resource stands in only when that type is null, and
            // only for a newly inserted acknowledgement.
            const Json* type = firstNonNull(item, {"type"});
            acknowledgeOn(connection, id, type != nullptr ? *type : Json(resource), now);
        }

        SyncFileLogger::logFailure({{"event", "SYNC_CONFIRMED_BY_SERVER_PULL_ECHO"},
                                    {"resource", resource},
                                    {"entity_uuid", uuid},
                                    {"server_id", serverId},
                                    {"sync_ids", syncIds},
                                    {"timestamp", now}});
        // Says that the echo was usable and processed, not that a row matched: sync_ids may still
        // be empty.
        result["confirmed"] = true;
        result["sync_ids"] = std::move(syncIds);
        return result;
    };
}

// The arguments, applied_at included, are fixed when the closure is built, not when it runs. An
// absent sync version is stored as NULL. The key is not checked for being empty here;
// markOperationApplied does that before calling.
std::function<void(SqliteConnection&)> SyncLedgers::operationEntry(QString operationUuid, QString deviceId,
                                                                   QString resource, std::optional<qint64> syncVersion)
{
    const Json version = syncVersion ? Json(*syncVersion) : Json(nullptr);
    Json args = sqlArgs(toStd(operationUuid), toStd(resource), toStd(_nowUtcIso()), version, toStd(deviceId));
    return [args = std::move(args)](SqliteConnection& connection) {
        // The first record of an operation stays.
        connection.execute("INSERT OR IGNORE INTO applied_operations (operation_uuid, resource, applied_at, "
                           "sync_version, device_id, metadata) VALUES (?, ?, ?, ?, ?, NULL)",
                           args);
    };
}

// Like operationEntry: the time is taken at building, a repeated key changes nothing, and the
// caller is the one to refuse an empty key.
std::function<void(SqliteConnection&)> SyncLedgers::movementEntry(QString movementKey)
{
    Json args = sqlArgs(toStd(movementKey), toStd(_nowUtcIso()));
    return [args = std::move(args)](SqliteConnection& connection) {
        connection.execute("INSERT OR IGNORE INTO applied_movements (movement_uuid, applied_at) VALUES (?, ?)", args);
    };
}

// Tells which of the given keys the two ledgers already hold. Keys are compared exactly as given,
// without trimming or change of case.
std::function<SyncLedgers::Held(SqliteConnection&)> SyncLedgers::heldReader(const QStringList& operationUuids,
                                                                           const QStringList& movementKeys)
{
    Json operations = Json::array();
    for (const QString& key : operationUuids)
        operations.push_back(toStd(key));
    Json movements = Json::array();
    for (const QString& key : movementKeys)
        movements.push_back(toStd(key));
    // Each list travels as one JSON text that json_each expands into rows, so a single placeholder
    // serves any number of keys: ["a","b"] gives two rows, and [] gives none, hence an empty
    // answer.
    return [operations = operations.dump(), movements = movements.dump()](SqliteConnection& connection) {
        Held held;
        for (const Json& row : connection.query("SELECT operation_uuid AS k FROM applied_operations WHERE operation_uuid IN "
                                                "(SELECT value FROM json_each(?))",
                                                sqlArgs(operations)))
            held.operations.insert(toQt(valueText(row.value("k", Json()))));
        for (const Json& row : connection.query("SELECT movement_uuid AS k FROM applied_movements WHERE movement_uuid IN "
                                                "(SELECT value FROM json_each(?))",
                                                sqlArgs(movements)))
            held.movements.insert(toQt(valueText(row.value("k", Json()))));
        return held;
    };
}

// Answers for many keys in one run on the connection, where the hasApplied methods need one query
// per key.
QCoro::Task<SyncLedgers::Held> SyncLedgers::heldAmong(QStringList operationUuids, QStringList movementKeys, DbTxn* txn)
{
    std::function<Held(SqliteConnection&)> read = heldReader(operationUuids, movementKeys);
    const DbExecutor db = co_await _executor(txn);
    co_return co_await db.run(std::move(read));
}

// Records the operation so that hasAppliedOperation answers true for it. With `txn` given, that
// record is part of the caller's transaction.
QCoro::Task<> SyncLedgers::markOperationApplied(QString operationUuid, QString deviceId, QString resource,
                                                std::optional<qint64> syncVersion, DbTxn* txn)
{
    if (operationUuid.isEmpty())
        co_return;
    std::function<void(SqliteConnection&)> write =
        operationEntry(std::move(operationUuid), std::move(deviceId), std::move(resource), syncVersion);
    const DbExecutor db = co_await _executor(txn);
    co_await db.run(std::move(write));
}

QCoro::Task<bool> SyncLedgers::hasAppliedOperation(QString operationUuid, DbTxn* txn)
{
    co_return co_await ledgerHolds("SELECT COUNT(*) AS c FROM applied_operations WHERE operation_uuid = ?",
                                   std::move(operationUuid), txn);
}

QCoro::Task<> SyncLedgers::markMovementApplied(QString movementKey, DbTxn* txn)
{
    if (movementKey.isEmpty())
        co_return;
    const std::string now = toStd(_nowUtcIso());
    // The key is copied, not moved, because the log line after the write still needs it.
    std::function<void(SqliteConnection&)> write = movementEntry(movementKey);
    const DbExecutor db = co_await _executor(txn);
    co_await db.run(std::move(write));
    // The "txn" field tells whether the write belongs to a caller's transaction, in which case it
    // can still be rolled back after this line is logged.
    SyncFileLogger::logFailure({{"event", "MARK_MOVEMENT_APPLIED"},
                                {"movement_uuid", toStd(movementKey)},
                                {"txn", txn != nullptr},
                                {"timestamp", now}});
}

QCoro::Task<bool> SyncLedgers::hasAppliedMovement(QString movementKey, DbTxn* txn)
{
    co_return co_await ledgerHolds("SELECT COUNT(*) AS c FROM applied_movements WHERE movement_uuid = ?",
                                   std::move(movementKey), txn);
}

// Forgets a movement, so that hasAppliedMovement answers false and it can be recorded anew.
// Failures are not reported: the caller cannot tell from the return whether the key is gone.
QCoro::Task<> SyncLedgers::removeAppliedMovement(QString movementKey, DbTxn* txn)
{
    if (movementKey.isEmpty())
        co_return;
    try {
        const DbExecutor db = co_await _executor(txn);
        co_await db.execute("DELETE FROM applied_movements WHERE movement_uuid = ?", sqlArgs(toStd(movementKey)));
    } catch (...) {
        // A key left behind only makes a later application of it a no-op.
    }
}
