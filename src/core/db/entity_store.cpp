/*
 * Reads and writes local_entities, where each record is a JSON payload beside its identity and
 * sync columns. New rows are built whole and go through _upsertLocalEntity, which updates the row
 * of the same UUID or id and otherwise inserts. Writes meant for the server pass through
 * writeQueued, which adds the queue row and its pending acknowledgement in the same transaction.
 * Listings by resource keep demo and real records apart. Code inside a transaction has to pass its
 * DbTxn down, because a statement sent to the connection would wait for that transaction to end.
 */
#include "core/db/entity_store.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/record_identity.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/db/writer_identity.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/preferences_store.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "core/values/sync_vocabulary.h"

#include <QCoro/QCoroFuture>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace {

constexpr const char* kDemoPreference = "tiravend_sandbox_active";

// Every column of local_entities, in table order: the only names that may reach
// the SQL text of a row write.
constexpr std::array<std::string_view, 14> kEntityColumns = {
    "id",          "resource",    "payload", "server_id",           "entity_uuid", "tenant_id", "device_id",
    "sync_version", "sync_status", "sync_id", "synced_at", "is_server_confirmed", "created_at", "updated_at"};

// The movement resources whose UUID and applied-movement mark insertEntity reads first.
bool isPlainMovementResource(const QString& resource)
{
    // The comparison is exact and case-sensitive; a resource under another spelling is handled as
    // an ordinary record and skips the ledger check in insertEntity.
    return resource == QLatin1String("stock_movements") || resource == QLatin1String("caisse_movements")
        || resource == QLatin1String("stock_movement");
}

// An absent column and a null one both give an empty string, so callers only need isEmpty().
QString textOfColumn(const Json& map, const char* key)
{
    const Json* value = firstNonNull(map, {key});
    return value != nullptr ? toQt(valueText(*value)) : QString();
}

// The first non-null of a movement's own UUID keys, as text ("" when none).
QString movementKeyOf(const Json& payload)
{
    // The order of the keys decides: a payload with movement_uuid "m1" and uuid "u9" gives "m1".
    return toQt(textOr(payload, {"mouvement_uuid", "mouvementUuid", "movement_uuid", "movementUuid", "uuid", "entity_uuid"}));
}

// The first key ending in "_uuid" with a non-null value of non-empty text form.
std::optional<QString> firstUuidKeyValue(const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    for (const auto& item : payload.items()) {
        // A null value does not end the search: {"client_uuid": null, "sale_uuid": "a1"} gives
        // "a1".
        if (!QString::fromStdString(item.key()).endsWith(QLatin1String("_uuid")) || item.value().is_null())
            continue;
        const std::string text = valueText(item.value());
        if (!text.empty())
            return toQt(text);
    }
    return std::nullopt;
}

// Only a JSON integer counts: 4 stays 4, while the text "4", the real 4.0 and a missing key all
// give 1.
std::int64_t syncVersionOf(const Json& payload)
{
    const Json* version = firstNonNull(payload, {"sync_version"});
    return version != nullptr && version->is_number_integer() ? version->get<std::int64_t>() : 1;
}

using WriteStamp = WriterIdentity;

// Callers take the stamp once and reuse it, so the rows of one batch carry the same tenant and
// device.
WriteStamp currentStamp()
{
    return WriterIdentity::current();
}

// Builds the row for a local write. sync_id and synced_at are set to null instead of being left
// out, so that an update through _upsertLocalEntity clears what an earlier sync stored there.
// is_server_confirmed is left out and therefore keeps its stored value on an update.
Json newEntityRow(const QString& id, const QString& resource, const Json& payload, const Json& serverId,
                  const QString& entityUuid, const WriteStamp& stamp, const QString& syncStatus, const QString& now)
{
    Json row = Json::object();
    row["id"] = toStd(id);
    row["resource"] = toStd(resource);
    row["payload"] = payload.dump();
    row["server_id"] = serverId;
    row["entity_uuid"] = toStd(entityUuid);
    row["tenant_id"] = toStd(stamp.tenantId);
    row["device_id"] = toStd(stamp.deviceId);
    row["sync_version"] = syncVersionOf(payload);
    row["sync_status"] = toStd(syncStatus);
    row["sync_id"] = nullptr;
    row["synced_at"] = nullptr;
    row["created_at"] = toStd(now);
    row["updated_at"] = toStd(now);
    return row;
}

// Puts the event name and the context side by side in one flat record. The context is taken by
// value so its items can be moved out; a context key called "event" would replace the name.
void logEvent(const char* event, Json context)
{
    Json record = Json::object();
    record["event"] = event;
    for (auto& item : context.items())
        record[item.key()] = std::move(item.value());
    SyncFileLogger::logFailure(record);
}

// Payload texts as maps, off the calling task when there are many of them.
QCoro::Task<std::vector<Json>> decodePayloadTexts(std::vector<std::string> texts)
{
    // Up to and including kInlineDecodeLimit texts, the work stays on the calling thread and needs
    // no thread switch.
    if (texts.size() <= EntityStore::kInlineDecodeLimit)
        co_return decodeEntityPayloads(texts);
    try {
        // run() copies the texts into the task, so the full list is still here for the fallback
        // below if the worker throws.
        QFuture<std::vector<Json>> decoding = QtConcurrent::run(&decodeEntityPayloads, texts);
        co_return co_await decoding;
    } catch (...) {
        // The worker could not run or failed: the calling task decodes instead.
    }
    co_return decodeEntityPayloads(texts);
}

// "SET a = ?, b = ?" over the row's columns (all but `entity_uuid` when asked),
// with their values in the same order.
QString assignments(const Json& row, bool withEntityUuid, Json& values)
{
    // A row with id "a" and resource "sales" gives "id = ?, resource = ?" and appends "a" and
    // "sales" to values. The caller adds its WHERE values afterwards, so values must not hold
    // anything else before this call.
    QStringList parts;
    for (const std::string_view column : kEntityColumns) {
        const auto it = row.find(std::string(column));
        if (it == row.end() || (!withEntityUuid && column == "entity_uuid"))
            continue;
        parts << QString::fromLatin1(column.data(), qsizetype(column.size())) + QStringLiteral(" = ?");
        values.push_back(*it);
    }
    return parts.join(QStringLiteral(", "));
}

// Rejects a row with an unknown column before any SQL is built. The SQL builders walk
// kEntityColumns and look each name up in the row, so without this check a misspelled key would be
// dropped silently and its value lost.
void checkEntityColumns(const Json& row)
{
    if (!row.is_object())
        throw std::invalid_argument("ENTITY_ROW_NOT_A_MAP");
    for (const auto& item : row.items()) {
        if (std::find(kEntityColumns.begin(), kEntityColumns.end(), item.key()) == kEntityColumns.end())
            throw std::invalid_argument("UNKNOWN_ENTITY_COLUMN");
    }
}

// Reads the column named c, so a query passed through here must alias its count "AS c". No row, a
// null and a value that is not an integer all count as 0.
qint64 countOf(const std::optional<Json>& row)
{
    if (!row)
        return 0;
    const Json* count = firstNonNull(*row, {"c"});
    return count != nullptr && count->is_number_integer() ? count->get<qint64>() : 0;
}

} // namespace

using record_identity::_deriveEntityUuidForWrite;
using record_identity::_kindUuidOfResource;
using record_identity::_stripLocalIds;

bool EntityStore::_isDemoWorkspaceActive()
{
    try {
        return PreferencesStore::instance().getBool(QString::fromLatin1(kDemoPreference)).value_or(false);
    } catch (...) {
        // Read on every listing, so not logged: an unreadable preference means the real workspace.
        return false;
    }
}

// Accepts the forms a flag may take in a payload: true, the number 1, or the words 1, true, yes
// and oui in any case and with spaces around them. Thus " Oui " is true, while null, "" and "on"
// are false.
bool EntityStore::_truthy(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // Numbers compare by value, so 1.0 passes as well as 1; a 2 goes on to the text test and fails
    // there.
    if (value.is_number() && value == 1)
        return true;
    const QString text = value.is_null() ? QString() : toQt(valueText(value)).trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes")
        || text == QLatin1String("oui");
}

// Expects row maps from entityRowMap, with the payload already decoded, and logs the identity and
// name of at most the first kProductSnapshotLimit of them.
void EntityStore::_logProductsSnapshot(const QString& resource, const std::vector<Json>& rows, bool demo)
{
    try {
        Json listed = Json::array();
        const std::size_t count = std::min(rows.size(), kProductSnapshotLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const Json& row = rows[i];
            // at() throws when the key is missing; the catch below then gives up the whole
            // snapshot, not just this row.
            const Json& payload = row.at("payload");
            Json entry = Json::object();
            entry["id"] = textOr(row, {"id"});
            entry["entity_uuid"] = textOr(row, {"entity_uuid"});
            entry["produit_uuid"] = textOr(payload, {"produit_uuid", "product_uuid", "entity_uuid"});
            entry["nom"] = textOr(payload, {"nom", "name"});
            entry["mode"] = demo ? "demo" : "real";
            listed.push_back(std::move(entry));
        }
        logEvent("SQL_PRODUCTS_SNAPSHOT", {{"resource", toStd(resource)},
                                           {"rows", std::move(listed)},
                                           {"timestamp", toStd(SyncTime::nowLocalIso())}});
    } catch (...) {
        // A diagnostic snapshot never fails the read.
    }
}

// Tells whether a record belongs to the demo workspace: by its status, by one of four flags, or by
// a demo mark that holds text. One sign is enough.
bool EntityStore::_isDemoPayload(const Json& payload, const std::optional<std::string>& status)
{
    // A status passed in is used even when it is empty; only nullopt falls back to the payload's
    // own sync_status.
    const std::string rawStatus = status ? *status : textOr(payload, {"sync_status"});
    const QString normalized = toQt(rawStatus).trimmed().toLower();
    // The status is tested before the payload's shape, so a row whose payload is not an object can
    // still be recognised as demo.
    if (normalized == QLatin1String("sandbox_only") || normalized == QLatin1String("demo_only"))
        return true;
    if (!payload.is_object())
        return false;
    for (const char* flag : {"is_demo", "created_for_demo", "is_sandbox", "sandbox"}) {
        const auto it = payload.find(flag);
        if (it != payload.end() && _truthy(*it))
            return true;
    }
    for (const char* mark : {"demo_session_id", "demo_sector"}) {
        // Blank text is no mark: a demo_sector of "  " trims to nothing and leaves the record
        // real.
        if (!textOfColumn(payload, mark).trimmed().isEmpty())
            return true;
    }
    return false;
}

// Lists one resource for the active workspace: reads its rows in creation order, decodes all
// payloads together, then drops the rows of the other workspace.
QCoro::Task<std::vector<Json>> EntityStore::getEntitiesByResource(QString resource, DbTxn* txn)
{
    const DbExecutor db = co_await _executor(txn);
    // rowid settles ties, so records with the same created_at come back in a stable order.
    const std::vector<Json> rows = co_await db.query(
        "SELECT * FROM local_entities WHERE resource = ? ORDER BY created_at ASC, rowid ASC", sqlArgs(toStd(resource)));
    if (rows.empty())
        co_return std::vector<Json>();

    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const Json& row : rows) {
        const Json* payload = firstNonNull(row, {"payload"});
        // A payload that is not text adds an empty string instead of being skipped, because
        // payloads[i] must stay the payload of rows[i] below.
        texts.push_back(payload != nullptr && payload->is_string() ? payload->get<std::string>() : std::string());
    }
    std::vector<Json> payloads = co_await decodePayloadTexts(std::move(texts));

    const bool demoActive = _isDemoWorkspaceActive();
    std::vector<Json> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Json payload = i < payloads.size() ? std::move(payloads[i]) : Json::object();
        // The status column wins over a status inside the payload, which _isDemoPayload reads only
        // when the column is null.
        const Json* status = firstNonNull(rows[i], {"sync_status"});
        const std::optional<std::string> statusText =
            status != nullptr ? std::optional<std::string>(valueText(*status)) : std::nullopt;
        // Keeps demo records while the demo workspace is active and real records while it is not,
        // so the two sets never mix in one listing.
        if (_isDemoPayload(payload, statusText) == demoActive)
            kept.push_back(entityRowMap(rows[i], std::move(payload)));
    }

    const QString lowered = resource.toLower();
    // Logged after the filter, so the snapshot shows what the caller receives and not all that is
    // stored.
    if (lowered.contains(QLatin1String("product")) || lowered.contains(QLatin1String("produit")))
        _logProductsSnapshot(resource, kept, demoActive);
    co_return kept;
}

// Stores a record without queueing it for sync. It settles on a UUID, returns early if a row or
// the movement ledger already knows it, and otherwise hands a complete row to _upsertLocalEntity.
QCoro::Task<> EntityStore::insertEntity(QString localId, Json payload, QString resource, QString syncStatus)
{
    const QString now = _nowUtcIso();
    const bool movement = isPlainMovementResource(resource);

    std::optional<QString> uuid;
    if (movement) {
        const QString key = movementKeyOf(payload);
        if (!key.isEmpty())
            uuid = key;
    }
    // A record's own UUID keys come before any other "_uuid" key: a sale also
    // names its client and its register, and a second sale of the same client
    // must not be taken for the first.
    if (!uuid)
        uuid = _kindUuidOfResource(payload, resource);
    if (!uuid)
        uuid = firstUuidKeyValue(payload);

    const WriteStamp stamp = currentStamp();
    Json serverId = nullptr;
    // With any other status server_id stays null, even when the payload has an "id".
    if (syncStatus == QLatin1String("synced")) {
        if (const Json* id = firstNonNull(payload, {"server_id", "id"}))
            serverId = valueText(*id);
    }

    // The executor itself is not used, since the calls below obtain their own. An exception from
    // it leaves here, before the checks, and so is not swallowed by the catch around the ledger
    // read.
    co_await _executor();

    const Json skipped = {{"resource", toStd(resource)}, {"local_id", toStd(localId)}};
    if (uuid) {
        // A known UUID means skip, not update: a record that arrives a second time leaves the
        // stored row as it is.
        const auto existing = co_await findByEntityUuid(resource, *uuid);
        if (existing) {
            Json context = skipped;
            context["entity_uuid"] = toStd(*uuid);
            logEvent("APPLY_SKIPPED_ALREADY_EXISTS", std::move(context));
            co_return;
        }
    }
    // Reached only when no row was found, so the ledger can still stop a movement that was applied
    // but has no row under this UUID.
    if (movement) {
        const QString key = movementKeyOf(payload);
        bool applied = false;
        try {
            applied = co_await m_db.ledgers().hasAppliedMovement(key);
        } catch (...) {
            // The ledger could not be read: writing the movement again is safe,
            // the write below updates any row of the same UUID.
        }
        if (applied) {
            Json context = skipped;
            context["movement_uuid"] = toStd(key);
            logEvent("APPLY_SKIPPED_ALREADY_EXISTS", std::move(context));
            co_return;
        }
    }

    // Without a UUID the local id takes its place: a record "L7" gets entity_uuid "L7", so a later
    // lookup by UUID has something to match.
    Json row = newEntityRow(localId, resource, payload, serverId, uuid.value_or(localId), stamp, syncStatus, now);
    co_await _upsertLocalEntity(std::move(row));
}

// Writes one row and returns what it did. It looks for a row of the same resource and UUID, then
// for one of the same id, and inserts when both miss. On an update, columns absent from the row
// keep their stored value. With a txn, the lookups also see rows the same transaction has just
// written.
QCoro::Task<Json> EntityStore::_upsertLocalEntity(Json row, DbTxn* txn)
{
    checkEntityColumns(row);
    const DbExecutor db = co_await _executor(txn);
    QString uuid = textOfColumn(row, "entity_uuid");
    const QString id = textOfColumn(row, "id");
    const QString resourceKey = textOfColumn(row, "resource").toLower();

    // A stock movement without a UUID takes one from its payload: {"id": "m12"} under
    // "stock_movements" gets entity_uuid "m12". Without this, only the row id could match it to a
    // stored copy.
    if (uuid.isEmpty() && resourceKey.contains(QLatin1String("stock")) && resourceKey.contains(QLatin1String("mov"))) {
        const Json payload = decodeEntityPayload(row.value("payload", Json()));
        const QString key =
            toQt(textOr(payload, {"mouvement_uuid", "mouvementUuid", "movement_uuid", "uuid", "id"}));
        if (!key.isEmpty()) {
            row["entity_uuid"] = toStd(key);
            uuid = key;
        }
    }

    // Names the branch for the failure log. It changes only once a lookup has matched, so an error
    // in either COUNT query is logged as "insert".
    const char* action = "insert";
    try {
        if (!uuid.isEmpty()
            && countOf(co_await db.queryFirst(
                   "SELECT COUNT(*) AS c FROM local_entities WHERE resource = ? AND entity_uuid = ?",
                   sqlArgs(toStd(resourceKey), toStd(uuid))))
                > 0) {
            action = "update";
            Json values = Json::array();
            // The id and created_at are assigned too when the row has them, so the stored row
            // takes them over. entity_uuid can stay out because the WHERE clause matches on it.
            const QString set = assignments(row, false, values);
            // These follow the SET values because their placeholders come last in the statement.
            values.push_back(toStd(resourceKey));
            values.push_back(toStd(uuid));
            co_await db.execute("UPDATE local_entities SET " + set + " WHERE resource = ? AND entity_uuid = ?",
                                std::move(values));
        } else if (!id.isEmpty()
                   && countOf(co_await db.queryFirst("SELECT COUNT(*) AS c FROM local_entities WHERE id = ?",
                                                     sqlArgs(toStd(id))))
                          > 0) {
            action = "update_by_id";
            Json values = Json::array();
            const QString set = assignments(row, false, values);
            values.push_back(toStd(id));
            co_await db.execute("UPDATE local_entities SET " + set + " WHERE id = ?", std::move(values));
        } else {
            Json values = Json::array();
            QStringList columns;
            for (const std::string_view column : kEntityColumns) {
                // A column the row lacks is not named at all, so it gets the table's default and
                // not an explicit null.
                if (row.contains(std::string(column))) {
                    columns << QString::fromLatin1(column.data(), qsizetype(column.size()));
                    values.push_back(row[std::string(column)]);
                }
            }
            co_await db.execute("INSERT INTO local_entities (" + columns.join(QStringLiteral(", ")) + ") VALUES ("
                                    + sqlPlaceholders(int(columns.size())) + ")",
                                std::move(values));
        }
    } catch (const std::exception& error) {
        logEvent("DB_UPSERT_FAILED", {{"resource", toStd(resourceKey)},
                                      {"entity_id", toStd(id)},
                                      {"entity_uuid", toStd(uuid)},
                                      {"error", error.what()},
                                      {"stacktrace", std::string("EntityStore::_upsertLocalEntity/") + action},
                                      {"timestamp", toStd(_nowUtcIso())}});
        // Logging alone is not enough: if the error stopped here, a batch would carry on and
        // commit without this row.
        throw;
    }
    Json written = {{"entity_uuid", toStd(uuid)},
                    {"id", toStd(id)},
                    {"action", action},
                    {"timestamp", toStd(_nowUtcIso())}};
    // Inside a transaction nothing is committed yet, so the entry is only returned and the caller
    // logs it after the commit.
    if (txn == nullptr)
        logEvent("INSERT_ENTITY_COMMIT", written);
    co_return written;
}

// Stores a record and queues it for sync in one transaction, so that neither is left without the
// other. entityId becomes the id of the entity row, while localId is the one the queue row
// carries.
QCoro::Task<> EntityStore::insertEntityWithSyncItem(QString action, QString entityId, Json payload, QString localId,
                                                      QString resource, QString syncId, QString type,
                                                      std::optional<QStringList> dependsOn)
{
    const QString now = _nowUtcIso();
    const Json context = {{"entity_id", toStd(entityId)},
                          {"resource", toStd(resource)},
                          {"sync_id", toStd(syncId)},
                          {"local_id", toStd(localId)},
                          {"timestamp", toStd(now)}};
    logEvent("INSERT_ENTITY_BEGIN", context);
    co_await _executor();
    // Taken once before the transaction, like the time, so the entity row and the queue row agree
    // on device and time.
    const WriteStamp stamp = currentStamp();

    Json written;
    // The lambda refers to this coroutine's own variables. They stay valid because the coroutine
    // is suspended until the transaction has ended.
    auto write = [&](DbTxn& txn) -> QCoro::Task<> {
        QueuedWrite one{action, entityId, localId, resource, syncId, type, payload, dependsOn};
        written = co_await writeQueued(txn, std::move(one), stamp, now);
    };
    co_await transaction(std::move(write));
    // Only once the commit succeeded: a failed commit wrote nothing.
    logEvent("INSERT_ENTITY_COMMIT", std::move(written));
    // Same event name, but this entry carries the sync_id and local_id, which match it to
    // INSERT_ENTITY_BEGIN; the one before it tells which row was written and how.
    logEvent("INSERT_ENTITY_COMMIT", context);
}

// The common part of all queued writes: it stores the entity as "pending", then adds the queue row
// and the pending acknowledgement. It neither commits nor logs the commit; both are left to the
// caller that owns the transaction.
QCoro::Task<Json> EntityStore::writeQueued(DbTxn& txn, QueuedWrite write, WriterIdentity stamp, QString now)
{
    // Each call here is given &txn. A statement sent to the connection would wait for this
    // transaction, which in turn would be waiting for that statement.
    const Json stored = co_await m_db.syncQueue()._prepareSyncPayload(write.payload, write.type, now, &txn);
    // Derived once and used for both rows; rollbackLocalSaleCreation relies on this to find a
    // movement's queue entry by its UUID.
    const QString uuid = _deriveEntityUuidForWrite(write.localId, stored, write.resource, write.type);
    Json row = newEntityRow(write.rowId, write.resource, stored, nullptr, uuid, stamp, QStringLiteral("pending"), now);
    Json written = co_await _upsertLocalEntity(std::move(row), &txn);

    // The queued copy is one version above the stored one.
    const Json queued = co_await m_db.syncQueue()._prepareSyncPayload(stored, write.type, now, &txn);
    SyncQueueRow queueRow;
    queueRow.id = write.syncId;
    queueRow.type = write.type;
    queueRow.action = write.action;
    queueRow.localId = write.localId;
    queueRow.entityUuid = uuid;
    // Only the queued copy goes through _stripLocalIds; the payload kept in local_entities is
    // stored as prepared.
    queueRow.payload = _stripLocalIds(queued);
    queueRow.deviceId = stamp.deviceId;
    queueRow.now = now;
    // Without a list the field keeps its default, whereas an empty list is queued as an empty
    // array.
    if (write.dependsOn) {
        Json list = Json::array();
        for (const QString& dependency : *write.dependsOn)
            list.push_back(toStd(dependency));
        queueRow.dependsOn = std::move(list);
    }
    // The queue row and the acknowledgement share write.syncId, which ties one to the other.
    co_await m_db.syncQueue()._insertSyncQueueRow(std::move(queueRow), &txn);
    co_await m_db.syncQueue()._insertPendingSyncAck(write.syncId, write.type, now, &txn);
    co_return written;
}

// Writes the batch in one transaction, so an error on one record undoes those before it. The
// result holds one flag per input, in the same order: three records, the second skipped because it
// exists, give true, false, true.
QCoro::Task<std::vector<bool>> EntityStore::insertRecordsWithSyncItems(std::vector<NewRecord> records,
                                                                       std::size_t* reached)
{
    const QString now = _nowUtcIso();
    co_await _executor();
    const WriteStamp stamp = currentStamp();

    std::vector<bool> written(records.size(), false);
    std::vector<Json> commits;
    auto write = [&](DbTxn& txn) -> QCoro::Task<> {
        for (std::size_t i = 0; i < records.size(); ++i) {
            NewRecord& record = records[i];
            // Set before any work on the record, so when the loop throws, it points at the record
            // that failed. An empty batch leaves it untouched.
            if (reached != nullptr)
                *reached = i;
            if (record.skipWhenExists && !record.entityUuid.isEmpty()) {
                // Read through txn, so rows written earlier in this batch are seen. Read through
                // the connection, it would wait for this very transaction and the batch would
                // never finish.
                const auto existing = co_await findByEntityUuid(record.resource, record.entityUuid, &txn);
                if (existing)
                    continue;
            }
            // Without a queue type the record stays on this device: its row is marked
            // "sandbox_only", a status _isDemoPayload takes as demo, and no queue row is written.
            if (!record.queueType) {
                const QString uuid = record.entityUuid.isEmpty() ? record.localId : record.entityUuid;
                Json row = newEntityRow(record.localId, record.resource, record.payload, nullptr, uuid, stamp,
                                        QStringLiteral("sandbox_only"), now);
                commits.push_back(co_await _upsertLocalEntity(std::move(row), &txn));
                written[i] = true;
                continue;
            }
            // The row id and the queue's local id are the same here, and each record gets a new
            // random sync id.
            QueuedWrite one{QStringLiteral("create"), record.localId, record.localId, record.resource,
                            QUuid::createUuid().toString(QUuid::WithoutBraces), *record.queueType, record.payload,
                            record.dependsOn};
            commits.push_back(co_await writeQueued(txn, std::move(one), stamp, now));
            written[i] = true;
        }
    };
    co_await transaction(std::move(write));
    // Only once the commit succeeded: a failed commit wrote nothing.
    for (Json& commit : commits)
        logEvent("INSERT_ENTITY_COMMIT", std::move(commit));
    co_return written;
}

// Prepares the update now, to be run later on the worker. The returned function owns its values,
// so it does not depend on the caller's payload staying alive. Passing `now` lets many rows share
// one time; an empty one means the current local time.
std::function<void(SqliteConnection&)> EntityStore::payloadUpdate(QString uuidOrId, const Json& payload,
                                                                  std::string now)
{
    if (now.empty())
        now = toStd(SyncTime::nowLocalIso());
    // Both statements use payload, time and key in this order, so one array serves either.
    Json args = sqlArgs(payload.dump(), now, toStd(uuidOrId));
    return [args = std::move(args)](SqliteConnection& connection) {
        // The id is tried only when no row has this UUID. SQLite counts the rows an UPDATE matches
        // even if their values stay equal, so an unchanged payload does not lead to the second
        // statement.
        if (connection.execute("UPDATE local_entities SET payload = ?, updated_at = ? WHERE entity_uuid = ?", args) == 0)
            connection.execute("UPDATE local_entities SET payload = ?, updated_at = ? WHERE id = ?", args);
    };
}

// Works like payloadUpdate, by UUID first and by id when that changes nothing, but records the
// server id and the synced status and leaves the payload alone.
std::function<void(SqliteConnection&)> EntityStore::syncedMark(QString uuidOrId, const Json& serverId,
                                                               std::string now)
{
    // Thrown while the function is being built, so no row is marked synced without a server id.
    if (serverId.is_null())
        throw std::invalid_argument("MISSING_SERVER_ID");
    if (now.empty())
        now = toStd(SyncTime::nowLocalIso());
    // The time appears twice, once for synced_at and once for updated_at.
    Json args = sqlArgs(valueText(serverId), now, now, toStd(uuidOrId));
    return [args = std::move(args)](SqliteConnection& connection) {
        if (connection.execute("UPDATE local_entities SET server_id = ?, sync_status = 'synced', synced_at = ?, "
                               "updated_at = ? WHERE entity_uuid = ?",
                               args)
            == 0)
            connection.execute("UPDATE local_entities SET server_id = ?, sync_status = 'synced', synced_at = ?, "
                               "updated_at = ? WHERE id = ?",
                               args);
    };
}

QCoro::Task<> EntityStore::updateEntityPayload(QString uuidOrId, Json payload, DbTxn* txn)
{
    // Both statements in one job: a pull writes thousands of rows this way.
    std::function<void(SqliteConnection&)> write = payloadUpdate(std::move(uuidOrId), payload);
    const DbExecutor db = co_await _executor(txn);
    co_await db.run(std::move(write));
}

QCoro::Task<> EntityStore::markEntitySynced(QString uuidOrId, Json serverId, DbTxn* txn)
{
    // Built before the executor is requested, so a null server id fails without any database work.
    std::function<void(SqliteConnection&)> write = syncedMark(std::move(uuidOrId), serverId);
    const DbExecutor db = co_await _executor(txn);
    co_await db.run(std::move(write));
}

// Lists the records of a resource that still wait for sync; "sandbox_only" ones are left out
// because they are not meant to leave the device. Its maps hold seven keys, without the UUID,
// tenant, device and version that entityRowMap adds.
QCoro::Task<std::vector<Json>> EntityStore::getEntitiesNotSynced(QString resource)
{
    const DbExecutor db = co_await _executor();
    // A null status needs its own test: in SQL, NULL != 'synced' is not true, so those rows would
    // otherwise be missing.
    const std::vector<Json> rows = co_await db.query(
        "SELECT * FROM local_entities WHERE resource = ? AND (sync_status IS NULL OR (sync_status != ? AND "
        "sync_status != ?)) ORDER BY created_at ASC",
        sqlArgs(toStd(resource), "synced", "sandbox_only"));
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const Json& row : rows) {
        const Json* column = firstNonNull(row, {"payload"});
        Json payload = column != nullptr && column->is_string() ? parseJsonLenient(column->get<std::string>()) : Json();
        if (!payload.is_object()) {
            // One unreadable record must not hide every other one from the totals.
            logEvent("ENTITY_PAYLOAD_NOT_A_MAP", {{"resource", toStd(resource)},
                                                  {"id", textOr(row, {"id"})},
                                                  {"timestamp", toStd(_nowUtcIso())}});
            payload = Json::object();
        }
        Json map = Json::object();
        map["id"] = row.value("id", Json());
        map["resource"] = row.value("resource", Json());
        map["payload"] = std::move(payload);
        map["server_id"] = row.value("server_id", Json());
        map["sync_status"] = row.value("sync_status", Json());
        map["created_at"] = row.value("created_at", Json());
        map["updated_at"] = row.value("updated_at", Json());
        out.push_back(std::move(map));
    }
    co_return out;
}

QCoro::Task<qint64> EntityStore::countEntitiesNotSynced(QString resource)
{
    QStringList resources(resource);
    const std::map<QString, qint64> counts = co_await countEntitiesNotSyncedByResource(std::move(resources));
    // at() finds the key because each requested resource starts with an entry of 0.
    co_return counts.at(resource);
}

QCoro::Task<std::map<QString, qint64>> EntityStore::countEntitiesNotSyncedByResource(QStringList resources)
{
    std::map<QString, qint64> counts;
    Json args = Json::array();
    QString marks;
    for (const QString& resource : resources) {
        // GROUP BY returns no row for a resource with nothing pending, so the 0 has to be set here
        // for the caller to find one.
        counts[resource] = 0;
        args.push_back(toStd(resource));
        marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
    }
    // With nothing to count, the database is not touched.
    if (resources.isEmpty())
        co_return counts;
    // In the query, the unary plus keeps SQLite from using an index on resource, which leaves the
    // lead to the status ranges. The ranges are null, below 'sandbox_only', between the two
    // settled statuses, and above 'synced'. 'pending' sorts into the second; the settled ones fall
    // into none. A new settled status would have to split these ranges again.
    const DbExecutor db = co_await _executor();
    // "Not synced" as ranges around the two settled statuses, so the status
    // index finds the few pending rows: tested row by row, a year's records
    // were read whole (a quarter of a second), holding the database meanwhile.
    const std::vector<Json> rows = co_await db.query(
        QStringLiteral("SELECT resource, COUNT(*) AS c FROM local_entities WHERE +resource IN (") + marks +
            QStringLiteral(") AND rowid IN (SELECT rowid FROM local_entities WHERE sync_status IS NULL UNION ALL "
                           "SELECT rowid FROM local_entities WHERE sync_status < 'sandbox_only' UNION ALL "
                           "SELECT rowid FROM local_entities WHERE sync_status > 'sandbox_only' AND sync_status < 'synced' "
                           "UNION ALL SELECT rowid FROM local_entities WHERE sync_status > 'synced') GROUP BY resource"),
        args);
    for (const Json& row : rows)
        counts[toQt(valueText(row.at("resource")))] = countOf(row);
    co_return counts;
}

// Removes a sale, its stock and cash movements and their queue entries in one transaction, so no
// part of the sale remains without the rest. A delete that matches nothing is no error, so a
// second call does no harm.
QCoro::Task<> EntityStore::rollbackLocalSaleCreation(std::optional<QString> cashMovementUuid, QString saleLocalId,
                                                       QString saleUuid, QStringList stockMovementUuids)
{
    QStringList movements;
    // Blank UUIDs are dropped and repeats kept once: " a ", "a" and "" leave a single "a".
    for (const QString& uuid : stockMovementUuids) {
        const QString trimmed = uuid.trimmed();
        if (!trimmed.isEmpty() && !movements.contains(trimmed))
            movements << trimmed;
    }
    // The cash movement joins the same list because the delete below covers both movement
    // resources.
    if (cashMovementUuid) {
        const QString trimmed = cashMovementUuid->trimmed();
        if (!trimmed.isEmpty() && !movements.contains(trimmed))
            movements << trimmed;
    }

    auto remove = [&](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("DELETE FROM local_entities WHERE resource = ? AND (id = ? OR entity_uuid = ?)",
                             sqlArgs("sales", toStd(saleLocalId), toStd(saleUuid)));
        // Removed together with the record, so that the queue does not later send a sale that no
        // longer exists here.
        co_await txn.execute("DELETE FROM sync_queue WHERE local_id = ? OR entity_uuid = ?",
                             sqlArgs(toStd(saleLocalId), toStd(saleUuid)));
        for (const QString& uuid : movements) {
            co_await txn.execute("DELETE FROM local_entities WHERE resource IN (?, ?) AND entity_uuid = ?",
                                 sqlArgs("stock_movements", "caisse_movements", toStd(uuid)));
            co_await txn.execute("DELETE FROM sync_queue WHERE entity_uuid = ?", sqlArgs(toStd(uuid)));
        }
    };
    co_await runTransaction(std::move(remove));

    // The log shows the stock UUIDs as they were passed in, before trimming and removal of
    // repeats.
    Json passed = Json::array();
    for (const QString& uuid : stockMovementUuids)
        passed.push_back(toStd(uuid));
    logEvent("SALE_LOCAL_ROLLBACK_DONE",
             {{"sale_local_id", toStd(saleLocalId)},
              {"sale_uuid", toStd(saleUuid)},
              {"stock_movement_uuids", std::move(passed)},
              {"caisse_movement_uuid", cashMovementUuid ? Json(toStd(*cashMovementUuid)) : Json(nullptr)},
              {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

// Stores a record received from the server as already synced, with nothing queued. The payload
// gets the same "synced" status as the column, and the row then goes through the usual upsert.
QCoro::Task<> EntityStore::upsertServerEntity(QString entityUuid, Json payload, QString resource,
                                              std::optional<QString> serverId)
{
    const QString now = SyncTime::nowUtcIso();
    // A payload that is not an object becomes an empty one, so the fields below can still be set
    // on it.
    Json copy = payload.is_object() ? std::move(payload) : Json::object();
    if (isAbsent(copy, "entity_uuid"))
        copy["entity_uuid"] = toStd(entityUuid);
    copy["sync_status"] = "synced";
    if (isAbsent(copy, "last_synced_at"))
        copy["last_synced_at"] = toStd(now);

    // A server id passed in wins even when blank; only nullopt falls back to the payload's
    // server_id or id. A value of "  " trims to nothing and is stored as null.
    QString server = serverId ? *serverId : toQt(textOr(copy, {"server_id", "id"}));
    server = server.trimmed();
    const std::int64_t version = safeInt(copy.value("sync_version", Json()));
    const WriterIdentity writer = WriterIdentity::current();

    Json row = Json::object();
    // The UUID is also the row id, so a local row matched by UUID has its former id replaced by
    // it.
    row["id"] = toStd(entityUuid);
    row["resource"] = toStd(resource);
    row["payload"] = copy.dump();
    row["server_id"] = server.isEmpty() ? Json(nullptr) : Json(toStd(server));
    row["entity_uuid"] = toStd(entityUuid);
    row["tenant_id"] = toStd(writer.tenantId);
    row["device_id"] = toStd(writer.deviceId);
    // A version of 0 is stored as 1, the same lowest value syncVersionOf gives a record without
    // one.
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

// Runs a lookup whose SQL must have two placeholders, first the resource and then the key. The
// resource name is normalized before it is compared, and a hit comes back as an entity row map
// with its payload decoded.
QCoro::Task<std::optional<Json>> EntityStore::findOne(QString sql, QString resource, QString key, DbTxn* txn)
{
    const DbExecutor db = co_await _executor(txn);
    const auto row = co_await db.queryFirst(sql, sqlArgs(toStd(normalizeResourceName(resource)), toStd(key)));
    if (!row)
        co_return std::nullopt;
    co_return entityRowMap(*row, decodeEntityPayload(row->value("payload", Json())));
}

QCoro::Task<std::optional<Json>> EntityStore::findByEntityUuid(QString resource, QString uuid, DbTxn* txn)
{
    // An empty UUID identifies no record, yet in SQL it would match a row whose entity_uuid is
    // empty, so it is answered without a query.
    if (uuid.isEmpty())
        co_return std::nullopt;
    co_return co_await findOne("SELECT * FROM local_entities WHERE resource = ? AND entity_uuid = ? LIMIT 1",
                               std::move(resource), std::move(uuid), txn);
}

QCoro::Task<std::optional<Json>> EntityStore::findByServerId(QString resource, QString serverId, DbTxn* txn)
{
    // As with the UUID, an empty server id means that none is known and finds nothing.
    if (serverId.isEmpty())
        co_return std::nullopt;
    co_return co_await findOne("SELECT * FROM local_entities WHERE resource = ? AND server_id = ? LIMIT 1",
                               std::move(resource), std::move(serverId), txn);
}
