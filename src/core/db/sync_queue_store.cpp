#include "core/db/sync_queue_store.h"

#include "core/db/local_database.h"
#include "core/db/record_identity.h"
#include "core/db/sql_args.h"
#include "core/db/writer_identity.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/clock.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "core/values/sync_vocabulary.h"

#include <QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace {

// The error text as a row keeps it: cut to kMaxLastErrorBytes on a character boundary.
Json storedError(const std::optional<QString>& error)
{
    if (!error)
        return nullptr;
    std::string text = toStd(*error);
    if (text.size() <= SyncQueueStore::kMaxLastErrorBytes)
        return text;
    const std::string_view mark = "...";
    std::size_t cut = SyncQueueStore::kMaxLastErrorBytes - mark.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // never inside a multi-byte character
    text.resize(cut);
    return text.append(mark);
}


constexpr const char* kPending = "pending";
constexpr const char* kProcessing = "processing";
constexpr const char* kSynced = "synced";
constexpr const char* kWaitingDependency = "waiting_dependency";

// The count keys of getSyncQueueCounts before `retry_waiting`, in order, and the
// one or two statuses each counts.
struct StatusCount {
    const char* key;
    const char* first;
    const char* second;
};
constexpr std::array<StatusCount, 6> kStatusCounts = {{
    {"pending", "pending", nullptr},
    {"failed", "failed", "error"},
    {"synced", "synced", nullptr},
    {"waiting_dependency", "blocked", "waiting_dependency"},
    {"syncing", "processing", nullptr},
    {"failed_final", "dead_letter", "failed_final"},
}};

// The columns of a queue row copied into the quarantine.
constexpr const char* kQuarantineSelect =
    "SELECT id, type, action, entity_uuid, payload, device_id, status FROM sync_queue ";

// The stored payload as a map; none when it is not the JSON text of an object.
std::optional<Json> decodedPayloadMap(const Json& row)
{
    const Json* column = firstNonNull(row, {"payload"});
    if (column == nullptr || !column->is_string())
        return std::nullopt;
    Json decoded = parseJsonLenient(column->get<std::string>());
    if (!decoded.is_object())
        return std::nullopt;
    return decoded;
}

// A row of getSyncItemsByStatus: the short form, without the columns the
// selection of due rows adds, but with the error that explains the status.
SyncQueueEntry shortEntry(const Json& row, Json payload)
{
    SyncQueueEntry entry = SyncQueueEntry::fromRow(row, std::move(payload));
    entry.entityUuid.reset();
    entry.retryCount = entry.retries;
    entry.priority = 0;
    entry.nextRetryAt.reset();
    entry.dependsOn.reset();
    return entry;
}

// The rows with their payload decoded. A row whose payload is not a map is left
// out and logged: one corrupt row must not stop every push for good.
std::vector<SyncQueueEntry> readableRows(const std::vector<Json>& rows,
                                         SyncQueueEntry (*shape)(const Json&, Json))
{
    std::vector<SyncQueueEntry> out;
    out.reserve(rows.size());
    for (const Json& row : rows) {
        std::optional<Json> payload = decodedPayloadMap(row);
        if (!payload) {
            SyncFileLogger::logFailure({{"event", "SYNC_ITEM_PAYLOAD_NOT_A_MAP"},
                                        {"sync_id", row.value("id", Json())},
                                        {"type", row.value("type", Json())},
                                        {"status", row.value("status", Json())},
                                        {"timestamp", toStd(SyncTime::nowUtcIso())}});
            continue;
        }
        out.push_back(shape(row, std::move(*payload)));
    }
    return out;
}

Json textArgs(const QStringList& texts)
{
    Json args = Json::array();
    for (const QString& text : texts)
        args.push_back(toStd(text));
    return args;
}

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
            if (SyncQueueStore::_countOf(row) > 0)
                co_return true;
        }
        if (!localId.isEmpty()) {
            const auto row = co_await db.queryFirst(
                "SELECT COUNT(*) AS c FROM sync_queue sq JOIN local_entities le ON sq.local_id = le.id "
                "WHERE sq.local_id = ? AND sq.type = ? AND sq.action = ? AND sq.status = ? "
                "AND le.server_id IS NOT NULL",
                sqlArgs(toStd(localId), toStd(type), toStd(action), kSynced));
            if (SyncQueueStore::_countOf(row) > 0)
                co_return true;
        }
    } catch (...) {
        // Not logged here: the queue write that follows meets the same database
        // and reports its failure to the caller.
    }
    co_return false;
}

// The key of a queue item's record: its `entity_uuid` when not empty, else its
// `local_id`; "" when the item does not exist.
QCoro::Task<QString> recordKeyOf(DbExecutor db, QString syncId)
{
    const auto row =
        co_await db.queryFirst("SELECT entity_uuid, local_id FROM sync_queue WHERE id = ? LIMIT 1", sqlArgs(toStd(syncId)));
    if (!row)
        co_return QString();
    const QString uuid = toQt(textOr(*row, {"entity_uuid"}));
    co_return uuid.isEmpty() ? toQt(textOr(*row, {"local_id"})) : uuid;
}

// Takes a queue row (as read with kQuarantineSelect) out of the queue, keeping
// a copy in the quarantine.
QCoro::Task<> moveToQuarantine(DbExecutor db, Json row, QString reason, QString now)
{
    const std::string id = textOr(row, {"id"});
    const std::string quarantineId = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    co_await db.execute(
        "INSERT OR IGNORE INTO sync_queue_quarantine (id, original_id, type, action, entity_uuid, payload, "
        "device_id, status, reason, created_at, moved_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        sqlArgs(quarantineId, id, row.value("type", Json()), row.value("action", Json()),
                row.value("entity_uuid", Json()), row.value("payload", Json()), row.value("device_id", Json()),
                row.value("status", Json()), toStd(reason), toStd(now), toStd(now)));
    co_await db.execute("DELETE FROM sync_queue WHERE id = ?", sqlArgs(id));
}

// The record's rows "synced" by the item `syncId`. The payload, with `pending`
// false, goes back only to the row it was read from: rows of other resources
// may share the UUID. Without a readable payload only the columns change, on
// the rows of that UUID, else on the row whose id is the key.
QCoro::Task<> markRecordSynced(DbExecutor db, QString key, QString syncId, QString now)
{
    try {
        const auto row = co_await db.queryFirst("SELECT id, payload FROM local_entities WHERE entity_uuid = ? LIMIT 1",
                                                sqlArgs(toStd(key)));
        std::optional<Json> payload = row ? decodedPayloadMap(*row) : std::nullopt;
        if (payload) {
            (*payload)["pending"] = false;
            co_await db.execute(
                "UPDATE local_entities SET payload = CASE WHEN id = ? THEN ? ELSE payload END, sync_status = ?, "
                "sync_id = ?, synced_at = ?, updated_at = ? WHERE entity_uuid = ?",
                sqlArgs(row->value("id", Json()), payload->dump(), kSynced, toStd(syncId), toStd(now), toStd(now),
                        toStd(key)));
            co_return;
        }
    } catch (...) {
        // Falls back to the columns alone.
    }
    const qint64 changed = co_await db.execute(
        "UPDATE local_entities SET sync_status = ?, sync_id = ?, synced_at = ?, updated_at = ? WHERE entity_uuid = ?",
        sqlArgs(kSynced, toStd(syncId), toStd(now), toStd(now), toStd(key)));
    if (changed == 0)
        co_await db.execute(
            "UPDATE local_entities SET sync_status = ?, sync_id = ?, synced_at = ?, updated_at = ? WHERE id = ?",
            sqlArgs(kSynced, toStd(syncId), toStd(now), toStd(now), toStd(key)));
}

// One resource name per spelling ("factures" and "sale" give "sales").
QString canonicalResource(const QString& word)
{
    return resourceForType(normalizeResourceName(word.trimmed().toLower()));
}

// One server acknowledgement inside the caller's transaction; gives the number
// of queue rows of the UUID marked synced.
// The queue rows an acknowledgement marks synced: every row of the UUID, or,
// when the acknowledgement names the sync id of a queued row, that row and the
// UUID's rows of the same action (a later "update" or "delete" of the record
// still has to go).
QCoro::Task<qint64> markAcknowledgedQueueRows(DbExecutor txn, std::string uuid, std::optional<std::string> syncId,
                                              std::optional<std::string> type, std::string now)
{
    if (!syncId && !type)
        co_return co_await txn.execute("UPDATE sync_queue SET status = ?, synced_at = ?, updated_at = ? WHERE entity_uuid = ?",
                                       sqlArgs(kSynced, now, now, uuid));
    if (!type)
        co_return co_await txn.execute(
            "UPDATE sync_queue SET status = ?, synced_at = ?, updated_at = ? WHERE id = ? OR (entity_uuid = ? AND "
            "(action = (SELECT action FROM sync_queue WHERE id = ?) OR NOT EXISTS (SELECT 1 FROM sync_queue WHERE id = ?)))",
            sqlArgs(kSynced, now, now, *syncId, uuid, *syncId, *syncId));

    // Only rows of the acknowledged type: another record sharing the UUID
    // still has to be sent.
    std::optional<std::string> action;
    bool named = false;
    if (syncId) {
        const auto own = co_await txn.queryFirst("SELECT action FROM sync_queue WHERE id = ?", sqlArgs(*syncId));
        named = own.has_value();
        if (own)
            action = textOr(*own, {"action"});
    }
    const QString wanted = canonicalResource(toQt(*type));
    const std::vector<Json> rows =
        co_await txn.query("SELECT id, type, action FROM sync_queue WHERE entity_uuid = ?", sqlArgs(uuid));
    qint64 marked = 0;
    if (named)
        marked += co_await txn.execute("UPDATE sync_queue SET status = ?, synced_at = ?, updated_at = ? WHERE id = ?",
                                       sqlArgs(kSynced, now, now, *syncId));
    for (const Json& row : rows) {
        const std::string id = textOr(row, {"id"});
        if ((named && id == *syncId) || canonicalResource(toQt(textOr(row, {"type"}))) != wanted)
            continue;
        if (named && textOr(row, {"action"}) != action.value_or(std::string()))
            continue;
        marked += co_await txn.execute("UPDATE sync_queue SET status = ?, synced_at = ?, updated_at = ? WHERE id = ?",
                                       sqlArgs(kSynced, now, now, id));
    }
    co_return marked;
}

// The rows an acknowledgement is about: those of the UUID, else the row of
// that id, and only of the acknowledged type's resource when the mapping names
// one (a register's acknowledgement must not land on a cash movement that
// happens to share its UUID).
QCoro::Task<std::vector<Json>> acknowledgedRows(DbExecutor txn, const std::string& uuid,
                                                const std::optional<std::string>& type)
{
    std::vector<Json> rows = co_await txn.query(
        "SELECT id, resource, payload FROM local_entities WHERE entity_uuid = ? ORDER BY created_at", sqlArgs(uuid));
    if (rows.empty())
        rows = co_await txn.query("SELECT id, resource, payload FROM local_entities WHERE id = ?", sqlArgs(uuid));
    if (!type)
        co_return rows;
    const QString wanted = canonicalResource(toQt(*type));
    std::erase_if(rows, [&wanted](const Json& row) { return canonicalResource(toQt(textOr(row, {"resource"}))) != wanted; });
    co_return rows;
}

QCoro::Task<qint64> applyServerAcknowledgement(DbExecutor txn, std::string uuid, std::string serverId,
                                               std::optional<std::string> syncId, std::optional<std::string> type,
                                               std::string now)
{
    const std::vector<Json> rows = co_await acknowledgedRows(txn, uuid, type);
    bool first = true;
    for (const Json& row : rows) {
        const Json id = row.value("id", Json());
        std::optional<Json> payload;
        if (first) {
            try {
                payload = decodedPayloadMap(row);
            } catch (...) {
                // The columns alone are written.
            }
        }
        first = false;
        if (payload) {
            (*payload)["pending"] = false;
            co_await txn.execute("UPDATE local_entities SET payload = ?, server_id = ?, sync_status = ?, synced_at = ?, "
                                 "updated_at = ? WHERE id = ?",
                                 sqlArgs(payload->dump(), serverId, kSynced, now, now, id));
        } else {
            co_await txn.execute(
                "UPDATE local_entities SET server_id = ?, sync_status = ?, synced_at = ?, updated_at = ? WHERE id = ?",
                sqlArgs(serverId, kSynced, now, now, id));
        }
    }
    co_return co_await markAcknowledgedQueueRows(txn, uuid, syncId, type, now);
}

// A mapping's value as text; none when absent, null or blank.
std::optional<std::string> mappingText(const Json& mapping, const char* key)
{
    const Json* value = mapping.is_object() ? firstNonNull(mapping, {key}) : nullptr;
    if (value == nullptr)
        return std::nullopt;
    std::string text = valueText(*value);
    if (toQt(text).trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

using record_identity::_deriveEntityUuidForWrite;
using record_identity::_ensureEntityUuidForSyncPayload;
using record_identity::_stripLocalIds;

QCoro::Task<> SyncQueueStore::insertSyncItem(QString action, QString syncId, QString localId, Json payload, QString type,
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
    row.deviceId = WriterIdentity::current().deviceId;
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

QCoro::Task<std::vector<SyncQueueEntry>> SyncQueueStore::getPendingSyncItems(int limit, std::optional<QString> type)
{
    const QString now = _nowUtcIso();
    QString sql = QStringLiteral("SELECT * FROM sync_queue WHERE status IN (?, ?) AND ");
    Json args = sqlArgs(kPending, kWaitingDependency);
    if (type) {
        sql += QStringLiteral("type = ? AND ");
        args.push_back(toStd(*type));
    }
    sql += QStringLiteral("(available_at IS NULL OR available_at <= ?) ORDER BY priority DESC, created_at ASC, id ASC "
                          "LIMIT ? OFFSET ?");
    args.push_back(toStd(now));

    // The limit counts readable rows: a corrupt row must not hide a due one
    // behind it, so pages are read until the limit is met or the rows run out.
    std::vector<SyncQueueEntry> out;
    if (limit <= 0)
        co_return out;
    const DbExecutor db = co_await _executor();
    for (qint64 offset = 0;;) {
        const int wanted = limit - int(out.size());
        Json pageArgs = args;
        pageArgs.push_back(wanted);
        pageArgs.push_back(offset);
        const std::vector<Json> rows = co_await db.query(sql, std::move(pageArgs));
        for (SyncQueueEntry& entry : readableRows(rows, &SyncQueueEntry::fromRow))
            out.push_back(std::move(entry));
        offset += qint64(rows.size());
        if (int(rows.size()) < wanted || int(out.size()) >= limit)
            break;
    }
    co_return out;
}

QCoro::Task<> SyncQueueStore::markSyncItemsProcessing(QStringList syncIds)
{
    if (syncIds.isEmpty())
        co_return;
    Json args = sqlArgs(kProcessing, toStd(_nowUtcIso()));
    for (Json& id : textArgs(syncIds))
        args.push_back(std::move(id));
    const DbExecutor db = co_await _executor();
    co_await db.execute("UPDATE sync_queue SET status = ?, updated_at = ? WHERE id IN ("
                            + sqlPlaceholders(int(syncIds.size())) + ")",
                        std::move(args));
}

QCoro::Task<> SyncQueueStore::incrementSyncItemRetry(QString syncId, QDateTime nextRetryAt, qint64 retryCount,
                                                    std::optional<QString> lastError)
{
    const std::string now = toStd(_nowUtcIso());
    const std::string retryAt = toStd(SyncTime::toUtcIso(nextRetryAt));
    const Json error = storedError(lastError);
    const DbExecutor db = co_await _executor();
    // COALESCE keeps the stored error when none is given.
    co_await db.execute("UPDATE sync_queue SET retries = ?, retry_count = ?, status = ?, available_at = ?, "
                        "next_retry_at = ?, last_attempt_at = ?, updated_at = ?, last_error = COALESCE(?, last_error) "
                        "WHERE id = ?",
                        sqlArgs(retryCount, retryCount, kPending, retryAt, retryAt, now, now, error, toStd(syncId)));
}

QCoro::Task<> SyncQueueStore::markSyncItemBlocked(QString syncId, std::optional<QString> reason)
{
    const std::string now = toStd(_nowUtcIso());
    const Json error = storedError(reason);
    const DbExecutor db = co_await _executor();
    co_await db.execute("UPDATE sync_queue SET status = ?, updated_at = ?, last_error = COALESCE(?, last_error) "
                        "WHERE id = ?",
                        sqlArgs(kWaitingDependency, now, error, toStd(syncId)));
    try {
        const std::string key = toStd(co_await recordKeyOf(db, syncId));
        if (key.empty())
            co_return;
        const qint64 changed =
            co_await db.execute("UPDATE local_entities SET sync_status = ?, updated_at = ? WHERE entity_uuid = ?",
                                sqlArgs(kWaitingDependency, now, key));
        if (changed == 0)
            co_await db.execute("UPDATE local_entities SET sync_status = ?, updated_at = ? WHERE id = ?",
                                sqlArgs(kWaitingDependency, now, key));
    } catch (...) {
        // The queue row alone decides what is sent; the record's mark is cosmetic.
    }
}

QCoro::Task<> SyncQueueStore::markSyncItemFailed(QString syncId, std::optional<QString> lastError)
{
    const QString now = _nowUtcIso();
    const Json error = storedError(lastError);
    const DbExecutor db = co_await _executor();
    co_await db.execute("UPDATE sync_queue SET status = ?, updated_at = ?, last_attempt_at = ?, "
                        "last_error = COALESCE(?, last_error) WHERE id = ?",
                        sqlArgs("failed_final", toStd(now), toStd(now), error, toStd(syncId)));
    try {
        const auto row = co_await db.queryFirst(QString::fromLatin1(kQuarantineSelect) + "WHERE id = ? LIMIT 1",
                                                sqlArgs(toStd(syncId)));
        if (!row)
            co_return;
        const QString uuid = toQt(textOr(*row, {"entity_uuid"}));
        if (!uuid.isEmpty()) {
            co_await db.execute("UPDATE local_entities SET sync_status = ?, updated_at = ? WHERE entity_uuid = ?",
                                sqlArgs("rejected", toStd(now), toStd(uuid)));
            co_return;
        }
        // Without a UUID the item can never be matched to its record again.
        co_await moveToQuarantine(db, *row, QStringLiteral("missing_entity_uuid_on_mark_failed"), now);
    } catch (...) {
        // The item is already final; the record's mark and the move are extras.
    }
}

QCoro::Task<> SyncQueueStore::returnProcessingSyncItemToPending(QString syncId)
{
    const std::string now = toStd(_nowUtcIso());
    const DbExecutor db = co_await _executor();
    co_await db.execute("UPDATE sync_queue SET status = ?, updated_at = ? WHERE id = ? AND status = ?",
                        sqlArgs(kPending, now, toStd(syncId), kProcessing));
}

QCoro::Task<> SyncQueueStore::markSyncItemSynced(QString syncId)
{
    const QString now = _nowUtcIso();
    const DbExecutor db = co_await _executor();
    // On failure the item is left as it was; the next push cycle looks at it again.
    bool marked = false;
    std::function<QCoro::Task<>()> mark = [&]() -> QCoro::Task<> {
        const QString key = co_await recordKeyOf(db, syncId);
        co_await db.execute("UPDATE sync_queue SET status = ?, synced_at = ?, updated_at = ? WHERE id = ?",
                            sqlArgs(kSynced, toStd(now), toStd(now), toStd(syncId)));
        if (!key.isEmpty())
            co_await markRecordSynced(db, key, syncId, now);
        marked = true;
    };
    co_await runBestEffortAsync("SYNC_ITEM_MARK_SYNCED_FAILED", std::move(mark));
    if (!marked)
        co_return;
    // The item is synced; an acknowledgement row missing only costs a later check.
    std::function<QCoro::Task<>()> acknowledge = [&]() -> QCoro::Task<> { co_await m_db.ledgers().markSyncAcked(syncId); };
    co_await runBestEffortAsync("SYNC_ITEM_ACK_FAILED", std::move(acknowledge));
}

QCoro::Task<> SyncQueueStore::markEntitiesAndSyncItemsSynced(std::vector<Json> mappings)
{
    const std::string now = toStd(_nowUtcIso());
    auto acknowledge = [&](DbTxn& txn) -> QCoro::Task<> {
        for (const Json& mapping : mappings) {
            const auto uuid = mappingText(mapping, "client_uuid");
            const auto serverId = mappingText(mapping, "server_id");
            // A blank UUID would match every row without one.
            if (!uuid || !serverId)
                continue;
            const qint64 queued =
                co_await applyServerAcknowledgement(txn, *uuid, *serverId, mappingText(mapping, "sync_id"),
                                                    mappingText(mapping, "type"), now);
            if (queued > 0)
                continue;
            try {
                const std::vector<Json> strays = co_await txn.query(
                    QString::fromLatin1(kQuarantineSelect) + "WHERE local_id = ?", sqlArgs(*uuid));
                for (const Json& row : strays)
                    co_await moveToQuarantine(txn, row, QStringLiteral("mapping_missing_entity_uuid_on_sync_complete"),
                                              toQt(now));
            } catch (...) {
                // The acknowledgement itself is recorded; the clean-up can wait.
            }
        }
    };
    co_await transaction(std::move(acknowledge));
}

QCoro::Task<bool> SyncQueueStore::quarantineSyncItem(QString syncId, QStringList statuses, QString reason)
{
    if (statuses.isEmpty())
        co_return false;
    const QString now = _nowUtcIso();
    auto move = [&](DbTxn& txn) -> QCoro::Task<bool> {
        Json args = sqlArgs(toStd(syncId));
        for (const QString& status : statuses)
            args.push_back(toStd(status));
        const auto row = co_await txn.queryFirst(QString::fromLatin1(kQuarantineSelect)
                                                     + QStringLiteral("WHERE id = ? AND status IN (%1) LIMIT 1")
                                                           .arg(sqlPlaceholders(int(statuses.size()))),
                                                 std::move(args));
        if (!row)
            co_return false;
        co_await moveToQuarantine(txn, *row, reason, now);
        co_return true;
    };
    co_return co_await transaction(std::move(move));
}

QCoro::Task<Json> SyncQueueStore::releaseStaleProcessingSyncItems(std::chrono::milliseconds threshold,
                                                                 std::optional<QStringList> types)
{
    const QDateTime moment = Clock::instance().now();
    const std::string now = toStd(SyncTime::toUtcIso(moment));
    const std::string cutoff = toStd(SyncTime::toUtcIso(moment.addMSecs(-threshold.count())));
    QStringList filter;
    for (const QString& type : types.value_or(QStringList())) {
        const QString normalized = type.trimmed().toLower();
        if (!normalized.isEmpty() && !filter.contains(normalized))
            filter << normalized;
    }

    QString sql = QStringLiteral("SELECT id, type, entity_uuid, local_id, updated_at, created_at FROM sync_queue "
                                 "WHERE status = ? AND (updated_at IS NULL OR updated_at <= ?)");
    Json args = sqlArgs(kProcessing, cutoff);
    if (!filter.isEmpty()) {
        sql += QStringLiteral(" AND type IN (") + sqlPlaceholders(int(filter.size())) + QStringLiteral(")");
        for (Json& type : textArgs(filter))
            args.push_back(std::move(type));
    }
    sql += QStringLiteral(" ORDER BY updated_at ASC LIMIT ?");
    args.push_back(kStaleReleaseLimit);

    const DbExecutor db = co_await _executor();
    const std::vector<Json> rows = co_await db.query(sql, std::move(args));
    Json items = Json::array();
    QStringList ids;
    for (const Json& row : rows) {
        const QString id = toQt(textOr(row, {"id"}));
        if (!id.isEmpty())
            ids << id;
        Json item = Json::object();
        item["sync_id"] = row.value("id", Json());
        item["type"] = row.value("type", Json());
        item["entity_uuid"] = row.value("entity_uuid", Json());
        item["local_id"] = row.value("local_id", Json());
        items.push_back(std::move(item));
    }

    qint64 released = 0;
    if (!ids.isEmpty()) {
        Json update = sqlArgs(kPending, now, "RECOVERED_STALE_PROCESSING");
        for (Json& id : textArgs(ids))
            update.push_back(std::move(id));
        update.push_back(kProcessing);
        // Only rows still "processing": one confirmed meanwhile must not be sent again.
        released = co_await db.execute("UPDATE sync_queue SET status = ?, updated_at = ?, last_error = ? WHERE id IN ("
                                           + sqlPlaceholders(int(ids.size())) + ") AND status = ?",
                                       std::move(update));
    }
    if (released > 0)
        SyncFileLogger::logFailure({{"event", "SYNC_STALE_PROCESSING_RELEASED"},
                                    {"released", released},
                                    {"items", items},
                                    {"threshold", cutoff},
                                    {"timestamp", now}});
    Json result = Json::object();
    result["released"] = released;
    result["items"] = std::move(items);
    co_return result;
}

QCoro::Task<Json> SyncQueueStore::getSyncQueueCounts()
{
    const std::string now = toStd(_nowUtcIso());
    const DbExecutor db = co_await _executor();
    Json counts = Json::object();
    for (const StatusCount& count : kStatusCounts) {
        const bool pair = count.second != nullptr;
        const QString sql = pair ? QStringLiteral("SELECT COUNT(*) AS c FROM sync_queue WHERE status IN (?, ?)")
                                 : QStringLiteral("SELECT COUNT(*) AS c FROM sync_queue WHERE status = ?");
        const Json args = pair ? sqlArgs(count.first, count.second) : sqlArgs(count.first);
        counts[count.key] = _countOf(co_await db.queryFirst(sql, args));
    }
    counts["retry_waiting"] = _countOf(co_await db.queryFirst(
        "SELECT COUNT(*) AS c FROM sync_queue WHERE status = ? AND available_at IS NOT NULL AND available_at > ?",
        sqlArgs(kPending, now)));
    co_return counts;
}

QCoro::Task<std::vector<SyncQueueEntry>> SyncQueueStore::getSyncItemsByStatus(QString status, int limit)
{
    const DbExecutor db = co_await _executor();
    const std::vector<Json> rows = co_await db.query(
        "SELECT * FROM sync_queue WHERE status = ? ORDER BY created_at ASC LIMIT ?", sqlArgs(toStd(status), limit));
    co_return readableRows(rows, &shortEntry);
}

QCoro::Task<Json> SyncQueueStore::debugSyncQueueSnapshot()
{
    const DbExecutor db = co_await _executor();
    const std::vector<Json> rows = co_await db.query(
        "SELECT id, type, status, entity_uuid, local_id, last_error, updated_at, created_at FROM sync_queue "
        "WHERE type IN (?, ?) ORDER BY created_at DESC LIMIT ?",
        sqlArgs("depense", "depense_category", kDebugSnapshotLimit));
    Json counts = Json::object();
    Json latest = Json::array();
    for (const Json& row : rows) {
        const std::string key =
            toStd(toQt(textOr(row, {"type"})).toLower() + u':' + toQt(textOr(row, {"status"})).toLower());
        counts[key] = counts.value(key, 0) + 1;
        latest.push_back(row);
    }
    Json snapshot = Json::object();
    snapshot["counts"] = std::move(counts);
    snapshot["latest"] = std::move(latest);
    co_return snapshot;
}

QCoro::Task<Json> SyncQueueStore::_prepareSyncPayload(Json payload, QString type, QString now, DbTxn* txn)
{
    Json copy = co_await _ensureEntityUuidForSyncPayload(std::move(payload), std::move(type), txn);
    if (isAbsent(copy, "updated_at"))
        copy["updated_at"] = toStd(now);
    const Json version = copy.contains("version") ? copy["version"] : Json();
    const std::int64_t current = version.is_number_integer() ? version.get<std::int64_t>() : safeInt(version);
    copy["version"] = current + 1;
    co_return copy;
}

QCoro::Task<> SyncQueueStore::_insertSyncQueueRow(SyncQueueRow row, DbTxn* txn)
{
    const DbExecutor db = co_await _executor(txn);
    const Json dependsOn = row.dependsOn ? Json(row.dependsOn->dump()) : Json(nullptr);
    co_await db.execute(
        "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, retries, "
        "retry_count, priority, synced_at, created_at, updated_at, available_at, depends_on) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 0, 0, ?, NULL, ?, ?, NULL, ?)",
        sqlArgs(toStd(row.id), toStd(row.type), toStd(row.action), toStd(row.localId), toStd(row.entityUuid),
                row.payload.dump(), toStd(row.deviceId), row.priority, toStd(row.now), toStd(row.now), dependsOn));
}

QCoro::Task<> SyncQueueStore::_insertPendingSyncAck(QString syncId, QString type, QString now, DbTxn* txn)
{
    try {
        const DbExecutor db = co_await _executor(txn);
        co_await db.execute("INSERT OR IGNORE INTO sync_ack (sync_id, type, status, created_at, updated_at, "
                            "acknowledged_at) VALUES (?, ?, 'pending', ?, ?, NULL)",
                            sqlArgs(toStd(syncId), toStd(type), toStd(now), toStd(now)));
    } catch (...) {
        // The queue row alone is enough to send the item; a missing
        // acknowledgement row only counts as "not acknowledged".
    }
}
