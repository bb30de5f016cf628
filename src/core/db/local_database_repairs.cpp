/*
 * Finds records marked synced that the server does not seem to hold, and puts them and their queue
 * rows back to pending. One repair looks for a missing server id, the other compares depenses with
 * the server's list. Each makes its changes in a single transaction: first the entity, then its
 * queue rows, then their acknowledgements. Both return the count and the items reset, and log them
 * only when there are some.
 */
#include "core/db/local_database.h"

#include "core/db/entity_row_map.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/value_text.h"

#include <utility>

namespace {

// Names trimmed, empty ones dropped, duplicates removed; letter case kept.
QStringList cleanedNames(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !out.contains(trimmed))
            out << trimmed;
    }
    return out;
}

// Yields one argument per name, in order, to match the placeholders built from the same list.
Json namesAsArgs(const QStringList& names)
{
    Json args = Json::array();
    for (const QString& name : names)
        args.push_back(toStd(name));
    return args;
}

// A record's key: its `entity_uuid`, else its `id`, as text.
QString recordKey(const Json& row)
{
    const QString uuid = toQt(textOr(row, {"entity_uuid"}));
    return uuid.isEmpty() ? toQt(textOr(row, {"id"})) : uuid;
}

// `context` is taken by value because its items are moved out. The timestamp is set last, so it
// replaces a context entry of that name.
void logRepair(const char* event, Json context, const QString& now)
{
    Json record = {{"event", event}};
    for (auto& item : context.items())
        record[item.key()] = std::move(item.value());
    record["timestamp"] = toStd(now);
    SyncFileLogger::logFailure(record);
}

// Withdraws an acknowledgement; the queue row alone already says "send again".
QCoro::Task<> deleteAck(DbTxn& txn, std::string syncId)
{
    // Caught here so that a failed delete does not leave the action as an error and roll back the
    // whole repair.
    try {
        co_await txn.execute("DELETE FROM sync_ack WHERE sync_id = ?", sqlArgs(std::move(syncId)));
    } catch (...) {
        // An acknowledgement left behind only reads as "not yet confirmed".
    }
}

} // namespace

QStringList LocalDatabase::falseSyncedRepairResources()
{
    // The query compares whole names, so each spelling has to be listed by itself, as with
    // "products" and "produits".
    return {"clients", "products",         "produits",         "caisses",           "sales",   "factures",
            "stock_movements", "caisse_movements", "cash_movements", "depense_categories", "depenses"};
}

QCoro::Task<Json> LocalDatabase::repairFalseSyncedEntitiesWithoutServerId(QStringList resources)
{
    const QString now = _nowUtcIso();
    const QStringList names = cleanedNames(resources);
    // Returns the same shape as a full run, before any connection is asked for.
    if (names.isEmpty())
        co_return Json{{"reset", 0}, {"items", Json::array()}};

    const DbExecutor db = co_await _executor();
    // Picks synced records whose server id is null or blank, and only those with a queue row that
    // can send them again. A queue row is matched by `local_id` only when it has no `entity_uuid`,
    // so one that names another record is not taken.
    const std::vector<Json> rows = co_await db.query(
        "SELECT le.id, le.resource, le.entity_uuid, le.payload FROM local_entities le WHERE le.resource IN ("
            + sqlPlaceholders(int(names.size()))
            + ") AND LOWER(COALESCE(le.sync_status, '')) = 'synced' AND (le.server_id IS NULL OR "
              "TRIM(CAST(le.server_id AS TEXT)) = '') AND EXISTS (SELECT 1 FROM sync_queue sq WHERE sq.entity_uuid = "
              "le.entity_uuid OR ((sq.entity_uuid IS NULL OR sq.entity_uuid = '') AND sq.local_id = le.id))",
        namesAsArgs(names));

    Json items = Json::array();
    // The coroutine uses these captures after each suspension. They stay valid because the lambda
    // is kept for the whole transaction, which this function awaits before its locals go.
    auto reset = [&](DbTxn& txn) -> QCoro::Task<> {
        for (const Json& row : rows) {
            const std::string key = toStd(recordKey(row));
            // The payload carries its own copy of the status, so it changes together with the
            // column.
            Json payload = decodeEntityPayload(row.value("payload", Json()));
            payload["sync_status"] = "pending";
            payload["pending"] = true;
            co_await txn.execute("UPDATE local_entities SET payload = ?, sync_status = 'pending', synced_at = NULL, "
                                 "updated_at = ? WHERE id = ?",
                                 sqlArgs(payload.dump(), toStd(now), row.value("id", Json())));

            // Holds two placeholders, so the key is bound twice. The OR stands at the top level:
            // put the text in brackets before joining it to another condition with AND.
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
    // Reached only after the commit, since an error leaves the function earlier. The log gets a
    // copy of `items`, which is moved out just below.
    if (count > 0)
        logRepair("SYNC_FALSE_SYNCED_ENTITY_RESET", {{"reset", count}, {"items", items}}, now);
    co_return Json{{"reset", count}, {"items", std::move(items)}};
}

// `serverUuids` must be the full list. With {A} on the server and A and B synced here, B is reset;
// an empty set resets every synced depense that has a queue row and a key.
QCoro::Task<Json> LocalDatabase::resetLocalDepensesMissingFromCompleteServerList(QSet<QString> serverUuids)
{
    const QString now = _nowUtcIso();
    QSet<QString> onServer;
    for (const QString& uuid : serverUuids) {
        // Both sides are trimmed and lowercased before comparing, so " AB-1 " matches "ab-1".
        const QString key = uuid.trimmed().toLower();
        if (!key.isEmpty())
            onServer.insert(key);
    }

    Json items = Json::array();
    auto reset = [&](DbTxn& txn) -> QCoro::Task<> {
        // Read inside the transaction, so the rows cannot change between this query and the
        // updates below.
        const std::vector<Json> rows = co_await txn.query(
            "SELECT le.id, le.entity_uuid, le.payload FROM local_entities le WHERE le.resource = ? AND "
            "LOWER(COALESCE(le.sync_status, '')) = 'synced' AND EXISTS (SELECT 1 FROM sync_queue sq WHERE sq.type = ? "
            "AND (sq.entity_uuid = le.entity_uuid OR sq.local_id = le.id))",
            sqlArgs("depenses", "depense"));
        for (const Json& row : rows) {
            const QString key = recordKey(row).trimmed().toLower();
            // A record with no key cannot be compared with the list, so it is left as it is.
            if (key.isEmpty() || onServer.contains(key))
                continue;
            const Json id = row.value("id", Json());
            Json payload = decodeEntityPayload(row.value("payload", Json()));
            payload["sync_status"] = "pending";
            payload["pending"] = true;
            // Removed from the payload as well as the column, so neither still points to a server
            // record.
            payload.erase("server_id");
            co_await txn.execute("UPDATE local_entities SET payload = ?, server_id = NULL, sync_status = 'pending', "
                                 "synced_at = NULL, updated_at = ? WHERE id = ?",
                                 sqlArgs(payload.dump(), toStd(now), id));

            const std::vector<Json> queued =
                co_await txn.query("SELECT id FROM sync_queue WHERE type = ? AND (entity_uuid = ? OR local_id = ?)",
                                   sqlArgs("depense", toStd(key), id));
            // Updated one by one by id, so the acknowledgements withdrawn are those of exactly
            // these rows.
            for (const Json& item : queued) {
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

    const auto count = qint64(items.size());
    if (count > 0)
        logRepair("DEPENSE_SERVER_LIST_RECONCILIATION_RESET", {{"reset", count}, {"items", items}}, now);
    co_return Json{{"reset", count}, {"items", std::move(items)}};
}
