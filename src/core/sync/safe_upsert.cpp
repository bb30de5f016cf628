/*
 * Merges one pulled record into local_entities, on the caller's transaction. The lookup keys and a
 * stamped copy of the payload are prepared first, then the record is inserted when there is no
 * local row, or passes a series of skip tests before its values are merged into the row found. One
 * entry point finds the row itself, logs the outcome and flushes its own write; the other takes
 * the row and the pending writes from a batch and leaves the final flush to it. Both share the
 * same merge path, so the outcome for a given row does not depend on the entry point.
 */
#include "core/sync/safe_upsert.h"

#include "core/db/db_executor.h"
#include "core/db/entity_row_map.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/sync/entity_resolver.h"
#include "core/sync/pull_batch_writes.h"
#include "core/sync/sync_idempotency_service.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "core/values/sync_vocabulary.h"

#include <QUuid>

#include <cmath>

namespace {

// None becomes a JSON null, so that an absent id or device is stored and logged as null and not as
// empty text.
Json optionalJson(const std::optional<QString>& text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

// The text form of a value, or none when it is missing or null.
std::optional<QString> textOfKey(const Json& map, const char* key)
{
    // A value that is present but empty gives an empty string, not none, which is why the lookups
    // test isEmpty() as well.
    const Json* value = firstNonNull(map, {key});
    return value != nullptr ? std::optional<QString>(toQt(valueText(*value))) : std::nullopt;
}

// Null and empty text count as "no value" in the merge. Nothing is trimmed, and a zero quantity
// needs its own test, isUsableQuantity.
bool isEmptyText(const Json& value)
{
    return value.is_null() || valueText(value).empty();
}

bool isMovementResource(const QString& resource)
{
    // Both spellings are searched for anywhere in the name, so "stock_movements" and
    // "caisse_mouvements" both count as movements.
    const QString lowered = resource.toLower();
    return lowered.contains(QLatin1String("movement")) || lowered.contains(QLatin1String("mouvement"));
}

bool isQuantityKey(const std::string& key)
{
    // Whole names are compared, with their case: "stock_qty" matches, "Stock_Qty" or "qty_before"
    // do not.
    for (const char* name : {"qte", "quantite", "quantity", "qty", "stock", "stock_quantity", "stock_qty", "available"}) {
        if (key == name)
            return true;
    }
    return false;
}

// A movement's quantity is replaced only by a finite number other than zero:
// a server copy carrying 0, "", "Infinity" or text would zero the stock
// computed from it.
bool isUsableQuantity(const Json& value)
{
    double number = 0;
    // A JSON boolean, array, object or null is neither a number nor a string and is refused. The
    // sign is free: -3 is usable.
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // Text is trimmed before parsing, so " 12.5 " is usable as 12.5, while "" and "12 pcs"
        // fail to parse.
        number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return false;
    } else {
        return false;
    }
    // Parsing accepts words such as "inf" and "nan", so a successful parse alone does not prove a
    // usable number.
    return std::isfinite(number) && number != 0.0;
}

// `key` in its text form, or `now` when it is missing or null.
void stampTime(Json& payload, const char* key, const QString& now)
{
    // The field ends up as text in either case, so that the payload and the column later filled
    // from it hold the same form.
    const Json* value = firstNonNull(payload, {key});
    payload[key] = value != nullptr ? valueText(*value) : toStd(now);
}

std::optional<QDateTime> timeOf(const Json& payload)
{
    // None when the time is missing or cannot be parsed; the merge then leaves out its time rule
    // instead of treating the record as old.
    const auto text = textOfKey(payload, "updated_at");
    return text ? SyncTime::safeParseUtc(*text) : std::nullopt;
}

void logMergeEvent(const char* event, const QString& resource, const QString& localId, const QString& now,
                   Json context = Json::object())
{
    // The context may replace the event, resource or local_id set here, but not the timestamp,
    // which is written last. Every outcome passes through logFailure, successful ones included.
    Json record = {{"event", event}, {"resource", toStd(resource)}, {"local_id", toStd(localId)}};
    for (auto& item : context.items())
        record[item.key()] = std::move(item.value());
    record["timestamp"] = toStd(now);
    SyncFileLogger::logFailure(record);
}

void logBegin(const QString& resource, const std::optional<QString>& entityUuid, const std::optional<QString>& serverId,
              const QString& now)
{
    // Written before the row is looked up, so a lookup that throws still leaves a trace of the
    // keys it was using.
    SyncFileLogger::logFailure({{"event", "SAFE_UPSERT_BEGIN"},
                                {"resource", toStd(resource)},
                                {"entity_uuid", optionalJson(entityUuid)},
                                {"server_id", optionalJson(serverId)},
                                {"txn", true},
                                {"timestamp", toStd(now)}});
}

} // namespace

SafeUpsert::LookupKeys SafeUpsert::lookupKeys(const Json& payload, const QString& resource,
                                              const std::optional<QString>& providedEntityUuid)
{
    // A non-empty UUID given by the caller wins over the one found in the payload. Batch callers
    // must find their row with these same keys, or the merge would work on a row other than the
    // one the record points to.
    LookupKeys keys;
    if (providedEntityUuid && !providedEntityUuid->isEmpty())
        keys.entityUuid = providedEntityUuid;
    else
        keys.entityUuid = EntityResolver::resolveCanonicalUuid(resource, payload);
    // `server_id` is read only when `id` is missing or null; an empty `id` does not fall through
    // to it.
    keys.serverId = textOfKey(payload, "id");
    if (!keys.serverId)
        keys.serverId = textOfKey(payload, "server_id");
    return keys;
}

QCoro::Task<SyncMergeResult> SafeUpsert::safeUpsertEntity(Json payload, QString resource, DbTxn& txn,
                                                          std::optional<QString> providedId,
                                                          std::optional<QString> providedEntityUuid)
{
    // Read once, so that the log lines and any defaulted time of this record carry the same
    // instant.
    const QString now = SyncTime::nowUtcIso();
    LookupKeys keys = lookupKeys(payload, resource, providedEntityUuid);
    logBegin(resource, keys.entityUuid, keys.serverId, now);
    std::optional<Json> row;
    // The UUID goes first because it identifies the record even before a server id is known; the
    // server id is tried only when the UUID is absent or finds no row.
    if (keys.entityUuid && !keys.entityUuid->isEmpty())
        row = co_await txn.queryFirst("SELECT * FROM local_entities WHERE resource = ? AND entity_uuid = ? LIMIT 1",
                                      sqlArgs(toStd(resource), toStd(*keys.entityUuid)));
    if (!row && keys.serverId && !keys.serverId->isEmpty())
        row = co_await txn.queryFirst("SELECT * FROM local_entities WHERE resource = ? AND server_id = ? LIMIT 1",
                                      sqlArgs(toStd(resource), toStd(*keys.serverId)));
    PullBatchWrites writes(txn);
    const SyncMergeResult result =
        co_await mergeOrInsert({writes, true}, std::move(resource), std::move(payload), std::move(row),
                               std::move(keys.entityUuid), std::move(providedId), std::move(keys.serverId), now);
    // The insert or update is only held until this flush. Without it the result would describe a
    // row that the transaction has not received.
    co_await writes.flush();
    co_return result;
}

QCoro::Task<SyncMergeResult> SafeUpsert::safeUpsertEntityWithRow(Json payload, QString resource,
                                                                 PullBatchWrites& writes, std::optional<Json> row,
                                                                 std::optional<QString> providedId,
                                                                 std::optional<QString> providedEntityUuid)
{
    // The caller's row must already reflect earlier held writes: its version and payload decide
    // the skips and the new version. For two records of the same row in one batch, the second call
    // needs the `stored` row returned by the first.
    const QString now = SyncTime::nowUtcIso();
    LookupKeys keys = lookupKeys(payload, resource, providedEntityUuid);
    co_return co_await mergeOrInsert({writes, false}, std::move(resource), std::move(payload), std::move(row),
                                     std::move(keys.entityUuid), std::move(providedId), std::move(keys.serverId), now);
}

QCoro::Task<SyncMergeResult> SafeUpsert::mergeOrInsert(Target target, QString resource, Json payload,
                                                       std::optional<Json> row, std::optional<QString> entityUuid,
                                                       std::optional<QString> providedId,
                                                       std::optional<QString> serverId, QString now)
{
    // The device id below is read from the payload as received, not from this filtered copy.
    Json incoming = SyncIdempotencyService::withoutLocalIdentifiers(payload);
    // A record without a time is dated now. At equal versions it therefore normally counts as
    // later than the local copy and goes on to the merge.
    stampTime(incoming, "updated_at", now);
    const auto deviceId = textOfKey(payload, "device_id");
    incoming["updated_by_device_id"] = optionalJson(deviceId);
    // Records where the latest content came from; mergeIntoRow sets both flags again after
    // merging.
    incoming["updated_from_pull"] = true;
    incoming["updated_from_push"] = false;

    if (row)
        co_return co_await mergeIntoRow(target, std::move(resource), std::move(*row), std::move(incoming),
                                        std::move(entityUuid), std::move(serverId), std::move(now));
    co_return insertRow(target, std::move(resource), std::move(incoming), std::move(entityUuid),
                        std::move(providedId), std::move(serverId), std::move(now));
}

QCoro::Task<SyncMergeResult> SafeUpsert::mergeIntoRow(Target target, QString resource, Json row, Json incoming,
                                                      std::optional<QString> entityUuid,
                                                      std::optional<QString> serverId, QString now)
{
    // The skip tests run from the cheapest conclusion to the full merge: identical content, older
    // version, equal version without a later time, then no key changed. Each one returns before
    // any update is issued, and each is counted by recordSkippedPayload.
    const QString localId = textOfKey(row, "id").value_or(QString());
    const std::int64_t localVersion = safeInt(row.value("sync_version", Json()));
    const std::int64_t incomingVersion = safeInt(incoming.value("sync_version", Json()));
    const Json local = decodeEntityPayload(row.value("payload", Json()));
    auto& idempotency = SyncIdempotencyService::instance();

    bool identical = false;
    try {
        // Keys the record does not carry are taken from the row, so that the comparison can still
        // name the stored record.
        const auto uuid = entityUuid ? entityUuid : textOfKey(row, "entity_uuid");
        const auto server = serverId ? serverId : textOfKey(row, "server_id");
        // The row in hand is the one the lookup by UUID would read (one row per
        // resource and UUID): compared here, without a database round trip.
        const bool rowInHand = uuid && !uuid->isEmpty() && textOfKey(row, "entity_uuid") == uuid
            && textOfKey(row, "resource") == normalizeResourceName(resource);
        // Both sides pass through the same filter, so the fields it drops cannot make equal
        // records look different.
        if (rowInHand)
            identical = SyncIdempotencyService::withoutLocalIdentifiers(local).dump()
                == SyncIdempotencyService::withoutLocalIdentifiers(incoming).dump();
        else {
            // The stored row is read as the held writes left it.
            co_await target.writes.flush();
            // The query runs on the batch's own transaction, so it sees rows this batch has
            // written but not committed.
            identical = co_await idempotency.isIdenticalPayload(resource, incoming, uuid, server, &target.writes.txn());
        }
    } catch (...) {
        // Without an answer the version and time rules decide.
    }
    // A skipped record leaves the whole row as it is, its version and times included.
    if (identical) {
        idempotency.recordSkippedPayload();
        if (target.logEach)
            logMergeEvent("SAFE_UPSERT_SKIPPED_IDENTICAL", resource, localId, now,
                          {{"entity_uuid", optionalJson(entityUuid)}});
        co_return SyncMergeResult::skipped(localId, "SAFE_UPSERT_SKIPPED_IDENTICAL");
    }

    // An incoming version 4 against a local 6 is dropped here, whatever its `updated_at` says.
    if (incomingVersion < localVersion) {
        idempotency.recordSkippedPayload();
        if (target.logEach)
            logMergeEvent("SAFE_UPSERT_STALE", resource, localId, now, {{"reason", "incoming_sync_version_older"}});
        co_return SyncMergeResult::skipped(localId, "SAFE_UPSERT_STALE");
    }
    const auto localTime = timeOf(local);
    const auto incomingTime = timeOf(incoming);
    // The time matters only between equal versions: with both at 5 and both dated 10:00 the record
    // is skipped, at 10:01 it is merged. A higher version, or a time missing on either side, goes
    // on to the merge.
    if (incomingVersion == localVersion && localTime && incomingTime && *incomingTime <= *localTime) {
        idempotency.recordSkippedPayload();
        if (target.logEach)
            logMergeEvent("SAFE_UPSERT_SKIPPED_INCOMING_NOT_NEWER", resource, localId, now);
        co_return SyncMergeResult::skipped(localId, "SAFE_UPSERT_SKIPPED_INCOMING_NOT_NEWER");
    }

    PayloadMergeResult merge = _mergePayload(resource, local, incoming);
    // Every incoming key was kept at its local value, so nothing is written and the version column
    // stays, even if the incoming version is higher.
    if (!merge.changed) {
        idempotency.recordSkippedPayload();
        if (target.logEach)
            logMergeEvent("SAFE_UPSERT_SKIPPED_NO_MERGE", resource, localId, now);
        co_return SyncMergeResult::skipped(localId, "SAFE_UPSERT_SKIPPED_NO_MERGE");
    }

    Json& merged = merge.merged;
    // Done after the merge, so that the bookkeeping fields are right whichever side each key came
    // from.
    stampTime(merged, "updated_at", now);
    if (isAbsent(merged, "updated_by_device_id"))
        merged["updated_by_device_id"] = incoming["updated_by_device_id"];
    merged["updated_from_pull"] = true;
    merged["updated_from_push"] = false;
    // A merge never lowers a version: equal versions still move one up.
    const std::int64_t newVersion = incomingVersion > localVersion ? incomingVersion : localVersion + 1;
    // A record without a server id must not cut the row's existing link to the server.
    const auto newServerId = serverId ? serverId : textOfKey(row, "server_id");

    // The row is addressed by its local id and keeps its UUID, device and creation columns. The
    // time column takes the same value as the payload, so the two cannot drift apart. For versions
    // 7 local and 7 incoming the row gets 8; for 7 and 9 it gets 9.
    target.writes.execute("UPDATE local_entities SET payload = ?, server_id = ?, sync_version = ?, sync_status = ?, "
                          "updated_at = ? WHERE id = ?",
                          sqlArgs(merged.dump(), optionalJson(newServerId), newVersion, "synced",
                                  merged["updated_at"], toStd(localId)));
    if (target.logEach)
        logMergeEvent("SAFE_UPSERT_UPDATED", resource, localId, now,
                      {{"overwritten", merge.overwritten}, {"preserved", merge.preserved}});
    // Rebuilds the row from the values just queued, so that a batch can replace its copy without
    // reading the database. Columns the update does not name keep their old values. The row is
    // moved only here, after its last read above.
    Json stored = std::move(row);
    stored["payload"] = merged.dump();
    stored["server_id"] = optionalJson(newServerId);
    stored["sync_version"] = newVersion;
    stored["sync_status"] = "synced";
    stored["updated_at"] = merged["updated_at"];
    co_return SyncMergeResult{localId, false, "SAFE_UPSERT_UPDATED", std::move(stored), std::move(merged)};
}

SyncMergeResult SafeUpsert::insertRow(Target target, QString resource, Json incoming,
                                      std::optional<QString> entityUuid, std::optional<QString> providedId,
                                      std::optional<QString> serverId, QString now)
{
    // An empty provided id counts as none. The generated id is lower case and without braces.
    const QString localId = providedId && !providedId->isEmpty()
        ? *providedId
        : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A record that brings no UUID takes its local id as its UUID, so the column is filled and a
    // later lookup by UUID can find it.
    const QString uuid = entityUuid && !entityUuid->isEmpty() ? *entityUuid : localId;
    const Json version = incoming.value("sync_version", Json());
    // Only a JSON integer is taken; a missing version, or one sent as text, starts the row at 1.
    const std::int64_t syncVersion = version.is_number_integer() ? version.get<std::int64_t>() : 1;

    Json stored = std::move(incoming);
    // Stamped before the statement is built, because the time columns are bound from these payload
    // fields.
    stampTime(stored, "created_at", now);
    stampTime(stored, "updated_at", now);
    if (isAbsent(stored, "entity_uuid"))
        stored["entity_uuid"] = toStd(uuid);

    // Only queued here, which is why this method needs no co_await; the row exists once the
    // pending writes are flushed.
    target.writes.execute(
        "INSERT INTO local_entities (id, resource, payload, server_id, entity_uuid, tenant_id, device_id, "
        "sync_version, sync_status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?)",
        sqlArgs(toStd(localId), toStd(resource), stored.dump(), optionalJson(serverId), toStd(uuid),
                optionalJson(textOfKey(stored, "device_id")), syncVersion, "synced", stored["created_at"],
                stored["updated_at"]));
    if (target.logEach)
        logMergeEvent("SAFE_UPSERT_INSERTED", resource, localId, now, {{"entity_uuid", toStd(uuid)}});
    SyncMergeResult result = SyncMergeResult::inserted(localId);
    // Mirrors the inserted columns and adds those the statement leaves out, with null or 0, so
    // that the result can serve as the `row` of a later merge. The payload is dumped here before
    // it is moved into storedPayload below.
    result.stored = Json{{"id", toStd(localId)},
                         {"resource", toStd(resource)},
                         {"payload", stored.dump()},
                         {"server_id", optionalJson(serverId)},
                         {"entity_uuid", toStd(uuid)},
                         {"tenant_id", nullptr},
                         {"device_id", optionalJson(textOfKey(stored, "device_id"))},
                         {"sync_version", syncVersion},
                         {"sync_status", "synced"},
                         {"sync_id", nullptr},
                         {"synced_at", nullptr},
                         {"is_server_confirmed", 0},
                         {"created_at", stored["created_at"]},
                         {"updated_at", stored["updated_at"]}};
    result.storedPayload = std::move(stored);
    return result;
}

SafeUpsert::PayloadMergeResult SafeUpsert::_mergePayload(const QString& resource, const Json& local,
                                                         const Json& incoming)
{
    PayloadMergeResult result;
    // The merge starts from the local payload, which is how keys the server does not send survive.
    // A local payload that is not an object counts as empty, so every incoming key is then taken.
    result.merged = local.is_object() ? local : Json::object();
    const std::set<std::string> protectedKeys = _protectedFieldsForResource(resource);
    // Nothing to apply: the local content comes back with `changed` still false.
    if (!incoming.is_object())
        return result;
    const bool movement = isMovementResource(resource);

    // The first matching branch decides, so their order carries the rules: protection, then
    // movement quantities, then filling gaps, then keeping against empty or equal values, then
    // replacing.
    for (const auto& item : incoming.items()) {
        const std::string& key = item.key();
        const Json& value = item.value();
        // This iterator is used only within the same pass; the branch that may insert a key does
        // not use it afterwards.
        const auto held = result.merged.find(key);
        const bool localHolds = held != result.merged.end();
        // Protection needs the key to exist locally, even with a null value. A protected key the
        // local payload lacks is filled from the server.
        if (localHolds && protectedKeys.count(key) > 0) {
            result.preserved.push_back(key);
        } else if (movement && localHolds && isQuantityKey(key) && !isEmptyText(*held) && !isUsableQuantity(value)) {
            // With a local "qte" of 5, an incoming 0 or "abc" leaves 5, while -3 goes on and
            // replaces it. An empty local quantity is not guarded and takes the incoming value.
            result.preserved.push_back(key);
        } else if (!localHolds || isEmptyText(*held)) {
            // Reached before the test for an empty incoming value, so a key new to the local
            // payload is added even when it is null.
            result.merged[key] = value;
            result.overwritten.push_back(key);
        } else if (isEmptyText(value) || valueText(value) == valueText(*held)) {
            // An empty incoming value never erases a local one.
            result.preserved.push_back(key);
        } else {
            *held = value;
            // Reached only by a non-empty value whose text differs from the local one.
            result.overwritten.push_back(key);
        }
    }
    result.changed = !result.overwritten.empty();
    return result;
}

std::set<std::string> SafeUpsert::_protectedFieldsForResource(const QString& resource)
{
    // Searched for anywhere in the name: "stock_movements" and "caisse" get the longer list, while
    // a movement resource naming neither word gets the shorter one.
    const QString lowered = resource.toLower();
    if (lowered.contains(QLatin1String("stock")) || lowered.contains(QLatin1String("caisse")))
        return {"id", "entity_uuid", "mouvement_uuid", "created_at", "local_id"};
    return {"id", "entity_uuid", "created_at", "local_id"};
}
