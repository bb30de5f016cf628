#include "core/db/guest_transfer.h"

#include "core/db/database_factory_service.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <unordered_set>

namespace {

// The guest's not-synced queue items, read on the calling (background) thread
// through a read-only connection of their own, closed on return.
std::vector<GuestPendingItem> readGuestItems(const QString& path)
{
    try {
        // A read-only open of a missing file fails anyway; this spares the attempt.
        if (!QFileInfo::exists(path))
            return {};
        SqliteConnection connection;
        connection.open(toStd(path), SqliteConnection::Access::ReadOnly);
        const std::vector<Json> rows = connection.query("SELECT * FROM sync_queue WHERE status != ?", sqlArgs("synced"));
        std::vector<GuestPendingItem> items;
        items.reserve(rows.size());
        for (const Json& row : rows) {
            std::optional<Json> record;
            try {
                record = connection.queryFirst("SELECT * FROM local_entities WHERE id = ? LIMIT 1",
                                               sqlArgs(textOr(row, {"local_id"})));
            } catch (...) {
                // Without its record the item still carries its queued payload.
            }
            items.push_back(GuestPendingItem::fromRows(row, record));
        }
        return items;
    } catch (...) {
        // No guest file, or one without a queue, is the usual case: nothing to carry over.
        return {};
    }
}

std::string loweredStatus(const Json& row, const char* column)
{
    return toStd(toQt(textOr(row, {column})).trimmed().toLower());
}

// A stored payload as a map; empty, unreadable or not a map gives an empty map.
Json payloadMap(const Json& row)
{
    const Json* column = firstNonNull(row, {"payload"});
    if (column == nullptr || !column->is_string())
        return Json::object();
    Json parsed = parseJsonLenient(column->get<std::string>());
    return parsed.is_object() ? parsed : Json::object();
}

// A demo row by its own status or by the demo marks of its payload (the
// payload's `sync_status` is not consulted).
bool isDemoRow(const Json& row, const char* statusColumn)
{
    return EntityStore::_isDemoPayload(payloadMap(row), loweredStatus(row, statusColumn));
}

struct DemoRecords {
    std::vector<Json> ids; // as stored, to bind them unchanged
    std::unordered_set<std::string> idTexts;
    std::unordered_set<std::string> uuids;
};

DemoRecords findDemoRecords(SqliteConnection& connection)
{
    DemoRecords demo;
    for (const Json& row :
         connection.query("SELECT id, entity_uuid, resource, payload, sync_status FROM local_entities")) {
        if (!isDemoRow(row, "sync_status"))
            continue;
        if (const Json* id = firstNonNull(row, {"id"})) {
            demo.ids.push_back(*id);
            demo.idTexts.insert(valueText(*id));
        }
        const std::string uuid = textOr(row, {"entity_uuid"});
        if (!uuid.empty())
            demo.uuids.insert(uuid);
    }
    return demo;
}

// One DELETE per chunk of at most kDeleteChunkSize bound ids; null ids are
// dropped. Returns the number of rows deleted.
qint64 deleteByIds(SqliteConnection& connection, const std::string& table, const std::vector<Json>& ids)
{
    std::vector<Json> kept;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept), [](const Json& id) { return !id.is_null(); });
    qint64 deleted = 0;
    const std::size_t chunk = GuestTransfer::kDeleteChunkSize;
    for (std::size_t start = 0; start < kept.size(); start += chunk) {
        const std::size_t end = std::min(kept.size(), start + chunk);
        Json params = Json::array();
        for (std::size_t i = start; i < end; ++i)
            params.push_back(kept[i]);
        const std::string sql =
            "DELETE FROM " + table + " WHERE id IN (" + toStd(sqlPlaceholders(int(end - start))) + ")";
        deleted += connection.execute(sql, params);
    }
    return deleted;
}

// Queue rows that are demo rows themselves or belong to a deleted record. A
// real record's item is kept even when a demo record names that record.
qint64 deleteDemoQueueRows(SqliteConnection& connection, const DemoRecords& demo)
{
    std::vector<Json> doomed;
    for (const Json& row : connection.query("SELECT id, local_id, entity_uuid, payload, status FROM sync_queue")) {
        const std::string uuid = textOr(row, {"entity_uuid"});
        if (isDemoRow(row, "status") || demo.idTexts.contains(textOr(row, {"local_id"}))
            || (!uuid.empty() && demo.uuids.contains(uuid)))
            doomed.push_back(row.value("id", Json()));
    }
    return deleteByIds(connection, "sync_queue", doomed);
}

void logFallback(const GuestPendingItem& item, const QString& syncId, const char* error)
{
    Json record = Json::object();
    record["event"] = "GUEST_IMPORT_FALLBACK";
    record["sync_id"] = toStd(syncId);
    record["local_id"] = toStd(item.localId);
    record["type"] = toStd(item.type);
    record["error"] = error;
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

} // namespace

QCoro::Task<std::vector<GuestPendingItem>> GuestTransfer::exportGuestPendingSyncItems()
{
    try {
        const QString path = DatabaseFactoryService::getDatabaseFilePath(QString());
        QFuture<std::vector<GuestPendingItem>> reading = QtConcurrent::run(&readGuestItems, path);
        co_return co_await reading;
    } catch (...) {
        // As in readGuestItems: nothing to carry over.
        co_return std::vector<GuestPendingItem>();
    }
}

QCoro::Task<> GuestTransfer::importPendingFromGuest(std::vector<GuestPendingItem> items)
{
    for (const GuestPendingItem& item : items) {
        if (item.localId.isEmpty())
            continue;
        const QString syncId = item.id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : item.id;
        const QString action = item.action.isEmpty() ? QStringLiteral("create") : item.action;
        const QString resource = item.importResource();
        const Json payload = item.importPayload();
        const QStringList dependencies = item.dependencies();
        const auto dependsOn = dependencies.isEmpty() ? std::nullopt : std::optional<QStringList>(dependencies);

        std::string failure;
        try {
            co_await m_db.entities().insertEntityWithSyncItem(action, item.localId, payload, item.localId, resource,
                                                              syncId, item.type, dependsOn);
            continue;
        } catch (const std::exception& error) {
            // Logged below with the item, by logFallback.
            failure = error.what();
        } catch (...) {
            // Logged below with the item, by logFallback.
            failure = "unknown";
        }
        logFallback(item, syncId, failure.c_str());
        // A failed record write leaves the queue item still worth writing; a
        // failed queue write (already queued under that sync id, or not
        // identifiable) leaves nothing more to try.
        std::function<QCoro::Task<>()> writeRecord = [&]() -> QCoro::Task<> {
            co_await m_db.entities().insertEntity(item.localId, payload, resource);
        };
        co_await runBestEffortAsync("GUEST_IMPORT_RECORD_FAILED", std::move(writeRecord));
        std::function<QCoro::Task<>()> queueItem = [&]() -> QCoro::Task<> {
            co_await m_db.syncQueue().insertSyncItem(action, syncId, item.localId, payload, item.type);
        };
        co_await runBestEffortAsync("GUEST_IMPORT_QUEUE_FAILED", std::move(queueItem));
    }
}

QCoro::Task<qint64> GuestTransfer::deleteAllLocalUserData()
{
    auto wipe = [](DbTxn& txn) -> QCoro::Task<qint64> {
        qint64 deleted = co_await txn.execute("DELETE FROM sync_queue");
        try {
            co_await txn.execute("DELETE FROM sync_queue_quarantine");
        } catch (...) {
            // Bookkeeping only: the user's data is in the two counted tables.
        }
        try {
            co_await txn.execute("DELETE FROM sync_ack");
        } catch (...) {
            // As above.
        }
        deleted += co_await txn.execute("DELETE FROM local_entities");
        co_return deleted;
    };
    co_return co_await transaction(std::move(wipe));
}

QCoro::Task<qint64> GuestTransfer::deleteSandboxEntities()
{
    auto wipe = [](DbTxn& txn) -> QCoro::Task<qint64> {
        // Reading and matching run on the database worker: a file can hold many thousand rows.
        auto find = [](SqliteConnection& connection) { return findDemoRecords(connection); };
        const DemoRecords demo = co_await txn.run(std::move(find));
        qint64 deleted = 0;
        try {
            auto queue = [&demo](SqliteConnection& connection) { return deleteDemoQueueRows(connection, demo); };
            deleted += co_await txn.run(std::move(queue));
        } catch (...) {
            // A queue that cannot be read or cleaned must not keep the demo
            // records in place.
        }
        auto records = [&demo](SqliteConnection& connection) {
            return deleteByIds(connection, "local_entities", demo.ids);
        };
        deleted += co_await txn.run(std::move(records));
        co_return deleted;
    };
    co_return co_await transaction(std::move(wipe));
}
