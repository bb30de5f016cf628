/*
 * Applies caller-supplied changes to the JSON payloads in `local_entities` and `sync_queue`. The
 * two pass methods scan rows, try the callback on a copy, and hand each row it would change to the
 * matching single-row method, which reads the row again and applies the callback inside a
 * transaction. A callback can therefore run twice for one row, so its result should depend on its
 * arguments and not on how often it was called. A row whose write throws is logged and the pass
 * goes on.
 */
#include "core/db/alias_repair_store.h"

#include "core/db/entity_row_map.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

namespace {

// A stored queue payload as a map; null when it is not one ("{}" when none is stored).
Json decodeQueuePayload(const Json& column)
{
    if (column.is_null())
        return Json::object();
    if (!column.is_string())
        return nullptr;
    Json payload = parseJsonLenient(column.get_ref<const std::string&>());
    return payload.is_object() ? payload : Json(nullptr);
}

// Under the first rule "SYNCED" is written back as "synced", and null becomes "pending". Under the
// second the match is exact, and any other stored value, null included, is returned untouched.
Json nextStatus(const Json& stored, AliasRepairStore::StatusRule rule)
{
    const QString status = stored.is_null() ? QString() : toQt(valueText(stored));
    if (rule == AliasRepairStore::StatusRule::SyncedStaysElsePending)
        return status.toLower() == QLatin1String("synced") ? "synced" : "pending";
    return status == QLatin1String("waiting_dependency") ? Json("pending") : stored;
}

} // namespace

QCoro::Task<bool> AliasRepairStore::rewriteEntity(QString resource, QString id, PayloadRewrite rewrite,
                                                  StatusRule rule)
{
    // Captures by reference: the parameters live in this coroutine's frame, which stays suspended
    // until the transaction has ended.
    auto rewriteRow = [&](DbTxn& txn) -> QCoro::Task<bool> {
        const auto row = co_await txn.queryFirst(
            "SELECT payload, sync_status FROM local_entities WHERE resource = ? AND id = ? LIMIT 1",
            sqlArgs(toStd(resource), toStd(id)));
        if (!row)
            co_return false;
        const Json& column = row->at("payload");
        // A column that is not text becomes a null value, which the object check below turns away
        // before the callback sees it.
        Json payload = column.is_string() ? parseJsonLenient(column.get_ref<const std::string&>()) : Json();
        if (!payload.is_object() || !rewrite(payload))
            co_return false;
        // Derived from the status read in this transaction, not from the earlier scan.
        const Json status = nextStatus(row->at("sync_status"), rule);
        co_await txn.execute("UPDATE local_entities SET payload = ?, sync_status = ?, updated_at = ? "
                             "WHERE resource = ? AND id = ?",
                             sqlArgs(payload.dump(), status, toStd(SyncTime::nowLocalIso()), toStd(resource),
                                     toStd(id)));
        co_return true;
    };
    co_return co_await LocalDatabase::instance().transaction(std::move(rewriteRow));
}

QCoro::Task<std::vector<AliasRepairStore::QueueItem>> AliasRepairStore::queueItems(QStringList statuses,
                                                                                   QStringList types,
                                                                                   QStringList exceptTypes)
{
    // Values are bound by position, so they must be appended in the order of the clauses:
    // statuses, then types, then excluded types. Two statuses and one type bind three values.
    QString sql = QStringLiteral("SELECT id, payload, depends_on, type FROM sync_queue WHERE status IN (%1)")
                      .arg(sqlPlaceholders(int(statuses.size())));
    Json args = sqlTextArgs(statuses);
    if (!types.isEmpty()) {
        sql += QStringLiteral(" AND type IN (%1)").arg(sqlPlaceholders(int(types.size())));
        for (const QString& type : types)
            args.push_back(toStd(type));
    }
    if (!exceptTypes.isEmpty()) {
        // In SQL, NULL NOT IN (...) is not true, so without the IS NULL test items with no type
        // would be dropped.
        sql += QStringLiteral(" AND (type IS NULL OR type NOT IN (%1))").arg(sqlPlaceholders(int(exceptTypes.size())));
        for (const QString& type : exceptTypes)
            args.push_back(toStd(type));
    }
    sql += QStringLiteral(" ORDER BY rowid");
    const DbExecutor db = co_await LocalDatabase::instance()._executor();
    const std::vector<Json> rows = co_await db.query(sql, std::move(args));
    std::vector<QueueItem> items;
    for (const Json& row : rows) {
        Json payload = decodeQueuePayload(row.at("payload"));
        if (payload.is_null())
            continue;
        const Json& type = row.at("type");
        items.push_back({valueText(row.at("id")), std::move(payload), row.at("depends_on"),
                         type.is_null() ? std::string() : valueText(type)});
    }
    co_return items;
}

QCoro::Task<bool> AliasRepairStore::rewriteQueueItem(QString id, QStringList statuses, QueueRewrite rewrite)
{
    auto rewriteItem = [&](DbTxn& txn) -> QCoro::Task<bool> {
        // The id comes first because its placeholder precedes the status list.
        Json args = sqlArgs(toStd(id));
        for (const QString& status : statuses)
            args.push_back(toStd(status));
        // The status is tested again because the item may have left these states since the scan;
        // it is then left alone.
        const auto row = co_await txn.queryFirst(
            QStringLiteral("SELECT payload, depends_on FROM sync_queue WHERE id = ? AND status IN (%1) LIMIT 1")
                .arg(sqlPlaceholders(int(statuses.size()))),
            std::move(args));
        if (!row)
            co_return false;
        Json payload = decodeQueuePayload(row->at("payload"));
        Json dependsOn = row->at("depends_on");
        if (payload.is_null() || !rewrite(payload, dependsOn))
            co_return false;
        // The id is enough here, since the status was checked in the same transaction. Returning
        // the item to "pending" also clears the error of its earlier attempt.
        co_await txn.execute("UPDATE sync_queue SET payload = ?, status = 'pending', last_error = NULL, "
                             "depends_on = ?, updated_at = ? WHERE id = ?",
                             sqlArgs(payload.dump(), dependsOn, toStd(SyncTime::nowLocalIso()), toStd(id)));
        co_return true;
    };
    co_return co_await LocalDatabase::instance().transaction(std::move(rewriteItem));
}

QCoro::Task<qint64> AliasRepairStore::rewriteEntities(QStringList resources, PayloadRewrite rewrite, StatusRule rule,
                                                      const char* failureEvent)
{
    qint64 repaired = 0;
    for (const QString& resource : resources) {
        const std::vector<Json> rows = co_await LocalDatabase::instance().entities().getEntitiesByResource(resource);
        for (const Json& row : rows) {
            // This copy only decides whether the row deserves a transaction; its changed content
            // is thrown away.
            Json copy = row.at("payload");
            const QString id = toQt(textOr(row, {"id"}));
            // Without an id the row could not be addressed by the update, so it is skipped before
            // the callback runs.
            if (!copy.is_object() || id.isEmpty() || !rewrite(copy))
                continue;
            // The references to loop variables stay valid because the write is awaited before the
            // next row. `rewriteEntity` gets its own copy of the callback, so state held by value
            // there does not carry over.
            std::function<QCoro::Task<>()> write = [&]() -> QCoro::Task<> {
                // Counts actual writes: a row that has vanished or no longer needs the change adds
                // nothing.
                if (co_await rewriteEntity(resource, id, rewrite, rule))
                    ++repaired;
            };
            co_await runBestEffortAsync(failureEvent, std::move(write));
        }
    }
    co_return repaired;
}

QCoro::Task<qint64> AliasRepairStore::rewriteQueue(QStringList statuses, QStringList types, QueueRewrite rewrite,
                                                   const char* failureEvent, QStringList exceptTypes)
{
    qint64 repaired = 0;
    const std::vector<QueueItem> items = co_await queueItems(statuses, types, exceptTypes);
    for (const QueueItem& item : items) {
        // Copied because the callback edits in place while the scanned item is const.
        Json payload = item.payload;
        Json dependsOn = item.dependsOn;
        if (!rewrite(payload, dependsOn))
            continue;
        std::function<QCoro::Task<>()> write = [&]() -> QCoro::Task<> {
            // The statuses of the scan are passed on so that the item is checked against them
            // again.
            if (co_await rewriteQueueItem(toQt(item.id), statuses, rewrite))
                ++repaired;
        };
        co_await runBestEffortAsync(failureEvent, std::move(write));
    }
    co_return repaired;
}
