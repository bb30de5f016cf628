/*
 * Repairs disagreements between `local_entities`, `sync_queue` and `sync_ack`, so that records
 * which still have to reach the server are really waiting to be sent. One pass starts from
 * unsynced entity rows and inserts the queue items they lack; the other two start from rows marked
 * synced that lack a server id or are absent from the server's list, and reopen both the row and
 * its queue items. The inserting pass works record by record, while the reopening passes change
 * entity, queue and acknowledgement rows inside a single transaction. All three return their
 * counts and touched records as JSON, and write a summary to the failure log when something
 * changed.
 */
#include "core/db/local_repairs.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/value_text.h"

#include <QUuid>

#include <array>
#include <exception>
#include <string_view>
#include <utility>

namespace {

// At most this many candidates per call of the missing-item repair, the oldest first.
constexpr int kMissingItemCandidateLimit = 500;

// Several resource spellings share one queue type: "products" and "produits" both give "product".
// A resource absent from this table is passed over by the missing-item repair.
constexpr std::array<std::pair<std::string_view, const char*>, 11> kSyncTypeByResource = {{
    {"clients", "client"},
    {"products", "product"},
    {"produits", "product"},
    {"caisses", "caisse"},
    {"sales", "sale"},
    {"factures", "sale"},
    {"stock_movements", "stock_movement"},
    {"caisse_movements", "caisse_movement"},
    {"cash_movements", "caisse_movement"},
    {"depense_categories", "depense_category"},
    {"depenses", "depense"},
}};

// Types that some writers queue instead of the canonical one; an item under
// either spelling is the record's live item.
constexpr std::array<std::pair<const char*, const char*>, 2> kTypeAliases = {{
    {"caisse_movement", "cash_movement"},
    {"client", "clients"},
}};

// The match is exact and case-sensitive. No match gives nullopt, which the caller treats as "not a
// record to queue" rather than as an error.
std::optional<QString> syncTypeForLocalResource(const std::string& resource)
{
    for (const auto& [name, type] : kSyncTypeByResource) {
        if (resource == name)
            return QString::fromLatin1(type);
    }
    return std::nullopt;
}

// The result serves as the first arguments of the live-item count, so its size also sets the
// number of placeholders: "client" gives client and clients, "sale" gives sale alone.
Json typesCountedAs(const QString& type)
{
    Json types = sqlArgs(toStd(type));
    for (const auto& [canonical, alias] : kTypeAliases) {
        if (type == QLatin1String(canonical))
            types.push_back(alias);
    }
    return types;
}

// A null or blank status counts as pending, and case and outer spaces are ignored, so " Failed "
// qualifies. "processing" is included because the caller separately checks that no live queue item
// exists. Other texts, such as "dead_letter", are refused.
bool isLocalPendingStatus(const Json& status)
{
    const QString text = status.is_null() ? QString() : toQt(valueText(status)).trimmed().toLower();
    return text.isEmpty() || text == QLatin1String("pending") || text == QLatin1String("failed")
        || text == QLatin1String("error") || text == QLatin1String("blocked")
        || text == QLatin1String("waiting_dependency") || text == QLatin1String("processing");
}

// Names trimmed, empty ones dropped, duplicates removed; letter case kept.
QStringList cleanedNames(const QStringList& names)
{
    // The first occurrence decides the order: "sales ", "", "clients", "sales" becomes sales,
    // clients.
    QStringList out;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !out.contains(trimmed))
            out << trimmed;
    }
    return out;
}

// A record's key: its `entity_uuid`, else its `id`, as text.
QString recordKey(const Json& row)
{
    // Two lookups are needed because an `entity_uuid` holding an empty string is not null: a
    // single lookup over both keys would stop there and never reach `id`.
    const QString uuid = toQt(textOr(row, {"entity_uuid"}));
    return uuid.isEmpty() ? toQt(textOr(row, {"id"})) : uuid;
}

void logRepair(const char* event, Json context, const QString& now)
{
    // The context is this function's own copy, so its values can be moved out. The timestamp is
    // set last and therefore replaces one supplied in the context.
    Json record = {{"event", event}};
    for (auto& item : context.items())
        record[item.key()] = std::move(item.value());
    record["timestamp"] = toStd(now);
    SyncFileLogger::logFailure(record);
}

// Withdraws an acknowledgement; the queue row alone already says "send again".
QCoro::Task<> deleteAck(DbTxn& txn, std::string syncId)
{
    // Swallowing the error keeps it from leaving the caller's transaction callback, where it would
    // interrupt the reset of the remaining records.
    try {
        co_await txn.execute("DELETE FROM sync_ack WHERE sync_id = ?", sqlArgs(std::move(syncId)));
    } catch (...) {
        // An acknowledgement left behind only reads as "not yet confirmed".
    }
}

} // namespace

QStringList LocalRepairs::falseSyncedRepairResources()
{
    // These are the same names as in `kSyncTypeByResource`, but nothing links the two lists: a
    // resource added to one must be added to the other by hand.
    return {"clients", "products",         "produits",         "caisses",           "sales",   "factures",
            "stock_movements", "caisse_movements", "cash_movements", "depense_categories", "depenses"};
}

// Works in three steps: select unsynced rows, drop those that have no sync type, no pending status
// or already have a live item, then insert an item for the rest. Inserts are not grouped in a
// transaction, so items queued before a later failure are not undone here.
QCoro::Task<Json> LocalRepairs::repairMissingSyncItemsForPendingEntities(std::optional<QStringList> resources)
{
    const QString now = _nowUtcIso();
    // No list and a list that cleans down to nothing both mean "no resource filter", unlike in the
    // false-synced repair, where an empty list means no work.
    const QStringList names = resources ? cleanedNames(*resources) : QStringList();
    // The null test is needed because in SQL a comparison with NULL is not true, so `sync_status
    // != ?` alone would miss rows that never received a status.
    QString sql = QStringLiteral("SELECT id, resource, payload, server_id, entity_uuid, sync_status, created_at, "
                                 "updated_at FROM local_entities WHERE (sync_status IS NULL OR sync_status != ?) ");
    // Arguments are bound by position: "synced" first, then the resource names in the order of
    // their placeholders.
    Json args = sqlArgs("synced");
    if (!names.isEmpty()) {
        sql += QStringLiteral("AND resource IN (") + sqlPlaceholders(int(names.size())) + QStringLiteral(")");
        for (const QString& name : names)
            args.push_back(toStd(name));
    }
    // The limit applies before the type and status checks below, so rows skipped there still use
    // up part of it.
    sql += QStringLiteral(" ORDER BY created_at ASC LIMIT ") + QString::number(kMissingItemCandidateLimit);

    const DbExecutor db = co_await _executor();
    const std::vector<Json> candidates = co_await db.query(sql, std::move(args));
    qint64 scanned = 0;
    qint64 repaired = 0;
    Json items = Json::array();
    for (const Json& row : candidates) {
        const std::string resource = textOr(row, {"resource"});
        const std::optional<QString> type = syncTypeForLocalResource(resource);
        // The SQL comparison with "synced" is case-sensitive, so a row marked "Synced" gets this
        // far and is dropped here.
        if (!type || !isLocalPendingStatus(row.value("sync_status", Json())))
            continue;
        const QString uuid = recordKey(row);
        const QString idText = toQt(textOr(row, {"id"}));
        const QString localId = idText.isEmpty() ? uuid : idText;

        Json countArgs = typesCountedAs(*type);
        // The placeholders must be counted before the two keys are appended. For "client" the list
        // has 2 placeholders, while the finished arguments number 4: two types, the UUID and the
        // local id.
        const QString typeList = sqlPlaceholders(int(countArgs.size()));
        countArgs.push_back(toStd(uuid));
        countArgs.push_back(toStd(localId));
        // Either key is enough to recognise the record's item. Items in the three closed statuses
        // do not count as live, so a record whose only item is "dead_letter" receives a new one.
        const auto live = co_await db.queryFirst(
            "SELECT COUNT(*) AS c FROM sync_queue WHERE type IN (" + typeList
                + ") AND status NOT IN ('synced','dead_letter','failed_final') AND ((entity_uuid IS NOT NULL AND "
                  "entity_uuid <> '' AND entity_uuid = ?) OR (local_id IS NOT NULL AND local_id <> '' AND "
                  "local_id = ?))",
            std::move(countArgs));
        // Counts the records checked against the queue, not the rows fetched: those dropped by
        // type or status are left out.
        ++scanned;
        if (_countOf(live) > 0)
            continue;
        // A record whose payload decodes to nothing has no content to send. It remains in
        // `scanned` but not in `repaired`.
        Json payload = decodeEntityPayload(row.value("payload", Json()));
        if (payload.empty())
            continue;

        const QString action = textOr(row, {"server_id"}).empty() ? QStringLiteral("create") : QStringLiteral("update");
        // The id is random, so it cannot reveal a duplicate by itself; the live-item count above
        // is what stops a second call from queueing the record again.
        const QString syncId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        const int priority = *type == QLatin1String("depense") ? 10 : 0;
        try {
            co_await m_db.syncQueue().insertSyncItem(action, syncId, localId, std::move(payload), *type, priority);
        } catch (const std::exception& error) {
            // One record the queue refuses must not keep every later one
            // unqueued on every sync run.
            logRepair("SYNC_QUEUE_REPAIR_ITEM_FAILED",
                      {{"resource", resource}, {"type", toStd(*type)}, {"entity_uuid", toStd(uuid)},
                       {"local_id", toStd(localId)}, {"error", error.what()}},
                      now);
            // The record still has no live item, so a later call can try it again.
            continue;
        }
        items.push_back(Json{{"resource", resource}, {"type", toStd(*type)}, {"entity_uuid", toStd(uuid)},
                              {"sync_id", toStd(syncId)}});
        ++repaired;
    }

    // A pass that queues nothing writes no summary. The log entry takes a copy of `items`, which
    // is why the list is moved only in the return below.
    if (repaired > 0)
        logRepair("SYNC_QUEUE_REPAIRED_MISSING_ITEMS", {{"scanned", scanned}, {"repaired", repaired}, {"items", items}},
                  now);
    co_return Json{{"scanned", scanned}, {"repaired", repaired}, {"items", std::move(items)}};
}

// Rows are selected first and the transaction is opened only if there are some. For each one, the
// entity row, its queue rows and their acknowledgements are then changed together.
QCoro::Task<Json> LocalRepairs::repairFalseSyncedEntitiesWithoutServerId(QStringList resources)
{
    const QString now = _nowUtcIso();
    const QStringList names = cleanedNames(resources);
    // An empty list returns early instead of building a query with an empty IN list.
    if (names.isEmpty())
        co_return Json{{"reset", 0}, {"items", Json::array()}};

    const DbExecutor db = co_await _executor();
    // A server id made only of spaces counts as missing. The EXISTS test leaves alone records with
    // no queue row to reopen. A queue row's `local_id` is considered only when it has no
    // `entity_uuid`, so a row already tied to another UUID is not claimed through its local id.
    const std::vector<Json> rows = co_await db.query(
        "SELECT le.id, le.resource, le.entity_uuid, le.payload FROM local_entities le WHERE le.resource IN ("
            + sqlPlaceholders(int(names.size()))
            + ") AND LOWER(COALESCE(le.sync_status, '')) = 'synced' AND (le.server_id IS NULL OR "
              "TRIM(CAST(le.server_id AS TEXT)) = '') AND EXISTS (SELECT 1 FROM sync_queue sq WHERE sq.entity_uuid = "
              "le.entity_uuid OR ((sq.entity_uuid IS NULL OR sq.entity_uuid = '') AND sq.local_id = le.id))",
        sqlTextArgs(names));

    Json items = Json::array();
    // The callback fills `items` and reads `rows` and `now` by reference; they stay alive because
    // this coroutine awaits the transaction before returning.
    auto reset = [&](DbTxn& txn) -> QCoro::Task<> {
        for (const Json& row : rows) {
            const std::string key = toStd(recordKey(row));
            Json payload = decodeEntityPayload(row.value("payload", Json()));
            // The status is held both in the payload and in the column, so both are changed to
            // keep them in agreement.
            payload["sync_status"] = "pending";
            payload["pending"] = true;
            co_await txn.execute("UPDATE local_entities SET payload = ?, sync_status = 'pending', synced_at = NULL, "
                                 "updated_at = ? WHERE id = ?",
                                 sqlArgs(payload.dump(), toStd(now), row.value("id", Json())));

            // Shared by the SELECT and the UPDATE so that the withdrawn acknowledgements belong to
            // exactly the rows reopened. It has two placeholders, hence the key passed twice.
            static const QString kRowsOfKey =
                QStringLiteral("entity_uuid = ? OR ((entity_uuid IS NULL OR entity_uuid = '') AND local_id = ?)");
            Json syncIds = Json::array();
            const std::vector<Json> queued =
                co_await txn.query("SELECT id FROM sync_queue WHERE " + kRowsOfKey, sqlArgs(key, key));
            for (const Json& item : queued) {
                const std::string id = textOr(item, {"id"});
                if (!id.empty())
                    syncIds.push_back(id);
            }
            // There is no status condition: finished and failed items are reopened as well.
            // `last_error` receives a marker giving the reason for the reset instead of being
            // cleared.
            co_await txn.execute("UPDATE sync_queue SET status = 'pending', synced_at = NULL, available_at = NULL, "
                                 "last_error = ?, updated_at = ? WHERE "
                                     + kRowsOfKey,
                                 sqlArgs("LOCAL_SYNC_RESET_NO_SERVER_ID", toStd(now), key, key));
            for (const Json& id : syncIds)
                co_await deleteAck(txn, id.get<std::string>());
            items.push_back(
                Json{{"resource", textOr(row, {"resource"})}, {"entity_uuid", key}, {"sync_ids", std::move(syncIds)}});
        }
    };
    if (!rows.empty())
        co_await transaction(std::move(reset));

    const auto count = qint64(items.size());
    if (count > 0)
        logRepair("SYNC_FALSE_SYNCED_ENTITY_RESET", {{"reset", count}, {"items", items}}, now);
    co_return Json{{"reset", count}, {"items", std::move(items)}};
}

// The given list must be complete, since absence from it is the only evidence used: with an empty
// set, every expense the query below selects and that has a key is reset.
QCoro::Task<Json> LocalRepairs::resetLocalDepensesMissingFromCompleteServerList(QSet<QString> serverUuids)
{
    const QString now = _nowUtcIso();
    QSet<QString> onServer;
    for (const QString& uuid : serverUuids) {
        // Both sides are trimmed and lower-cased before comparison, so " AB-1 " from the server
        // matches a local "ab-1". Blank entries are dropped.
        const QString key = uuid.trimmed().toLower();
        if (!key.isEmpty())
            onServer.insert(key);
    }

    Json items = Json::array();
    auto reset = [&](DbTxn& txn) -> QCoro::Task<> {
        // The rows are read inside the transaction, so selection and reset work on the same state.
        // Synced expenses without an expense queue item are not selected.
        const std::vector<Json> rows = co_await txn.query(
            "SELECT le.id, le.entity_uuid, le.payload FROM local_entities le WHERE le.resource = ? AND "
            "LOWER(COALESCE(le.sync_status, '')) = 'synced' AND EXISTS (SELECT 1 FROM sync_queue sq WHERE sq.type = ? "
            "AND (sq.entity_uuid = le.entity_uuid OR sq.local_id = le.id))",
            sqlArgs("depenses", "depense"));
        for (const Json& row : rows) {
            const QString key = recordKey(row).trimmed().toLower();
            // A record without a key cannot be compared with the list, so it is left unchanged
            // instead of being taken for absent.
            if (key.isEmpty() || onServer.contains(key))
                continue;
            const Json id = row.value("id", Json());
            Json payload = decodeEntityPayload(row.value("payload", Json()));
            payload["sync_status"] = "pending";
            payload["pending"] = true;
            // The server id goes from both payload and column. A leftover one in the column would
            // make the missing-item repair choose "update" for a record the server does not hold.
            payload.erase("server_id");
            co_await txn.execute("UPDATE local_entities SET payload = ?, server_id = NULL, sync_status = 'pending', "
                                 "synced_at = NULL, updated_at = ? WHERE id = ?",
                                 sqlArgs(payload.dump(), toStd(now), id));

            const std::vector<Json> queued =
                co_await txn.query("SELECT id FROM sync_queue WHERE type = ? AND (entity_uuid = ? OR local_id = ?)",
                                   sqlArgs("depense", toStd(key), id));
            for (const Json& item : queued) {
                // The id stays a JSON value for the UPDATE and is turned into text only for the
                // acknowledgement lookup.
                const Json syncId = item.value("id", Json());
                co_await txn.execute("UPDATE sync_queue SET status = 'pending', synced_at = NULL, available_at = NULL, "
                                     "last_error = ?, updated_at = ? WHERE id = ?",
                                     sqlArgs("DEPENSE_ABSENTE_DU_SERVEUR_REMISE_EN_ATTENTE", toStd(now), syncId));
                co_await deleteAck(txn, valueText(syncId));
            }
            items.push_back(Json{{"entity_uuid", toStd(key)}});
        }
    };
    co_await transaction(std::move(reset));

    // The count is taken before `items` is moved into the result.
    const auto count = qint64(items.size());
    if (count > 0)
        logRepair("DEPENSE_SERVER_LIST_RECONCILIATION_RESET", {{"reset", count}, {"items", items}}, now);
    co_return Json{{"reset", count}, {"items", std::move(items)}};
}
