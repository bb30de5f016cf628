/*
 * Stores a newly created record and tells the rest of the application about it. A payload is
 * completed with stampNewRecord, then goes to create, which runs the write, the cache update, the
 * notice and the sync request in that order. A failed row write ends the chain before the other
 * steps, while the cache update and the sync request swallow their own failures, because by then
 * the record is stored.
 */
#include "repositories/local_record_writer.h"

#include "core/db/local_database.h"
#include "core/logging/sync_file_logger.h"
#include "core/network/network_service.h"
#include "core/notifications/notification_sync_service.h"
#include "core/session/session_manager.h"
#include "core/sync/entity_resolver.h"
#include "core/sync_engine/sync_requests.h"
#include "core/utils/exception_text.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QUuid>

#include <exception>

namespace {

// Later keys win: a log key named `resource` replaces the value set first, while `error` is set
// last and replaces a log key of that name.
Json fallbackRecord(const LocalRecordWriter::Write& write, const std::string& error)
{
    Json fields = {{"resource", toStd(write.resource)}, {"local_id", toStd(write.localId)}};
    for (const auto& [key, value] : write.logKeys.items())
        fields[key] = value;
    fields["error"] = error;
    return fields;
}

} // namespace

QCoro::Task<> LocalRecordWriter::write(Write write)
{
    LocalDatabase& db = LocalDatabase::instance();
    // co_await is not allowed inside a catch handler, so the error is kept here and the fallback
    // runs once the handler has ended.
    std::exception_ptr combinedError;
    try {
        if (write.demo)
            co_await db.entities().insertEntity(write.localId, write.payload, write.resource,
                                                QStringLiteral("sandbox_only"));
        else
            co_await db.entities().insertEntityWithSyncItem(QStringLiteral("create"), write.localId, write.payload,
                                                            write.localId, write.resource, newUuid(), write.queueType);
        co_return;
    } catch (...) { // logged just below, then written in two steps
        combinedError = std::current_exception();
    }
    // Logged before the fallback writes, so the first failure is traced even when the next write
    // throws.
    log("FALLBACK_INSERT_USED", fallbackRecord(write, exceptionMessage(combinedError).toStdString()));
    // Named first: g++ 12 mishandles temporaries of a conditional inside co_await.
    const QString status = write.demo ? QStringLiteral("sandbox_only") : QStringLiteral("pending");
    co_await db.entities().insertEntity(write.localId, write.payload, write.resource, status);
    if (write.demo)
        co_return;
    // The row is stored from here on, so a queue failure is kept for the log and the caller still
    // sees a finished write.
    std::exception_ptr queueError;
    try {
        co_await db.syncQueue().insertSyncItem(QStringLiteral("create"), newUuid(), write.localId, write.payload,
                                               write.queueType);
    } catch (...) { // logged just below
        queueError = std::current_exception();
    }
    if (queueError)
        log("FALLBACK_INSERT_SYNCITEM_FAILED", fallbackRecord(write, exceptionMessage(queueError).toStdString()));
}

QCoro::Task<Json> LocalRecordWriter::create(Write write, QString entityUuid, CacheUpdate updateCache)
{
    // Copied before `write` is moved away, because the steps after the write still need them.
    const QString resource = write.resource;
    const QString localId = write.localId;
    const Json payload = write.payload;
    co_await LocalRecordWriter::write(std::move(write));
    try {
        // The negative id goes on a copy, so the payload returned to the caller does not carry it.
        Json cached = payload;
        if (isAbsent(cached, "id"))
            cached["id"] = EntityResolver::localNegativeIdFromUuid(localId);
        updateCache(std::move(cached));
    } catch (...) {
        // The record is stored; the cache catches up at its next local refresh.
    }
    // Announced after the write, so whoever reacts to the notice can already find the row.
    announceCreate(resource, entityUuid, localId);
    co_await requestSyncWhenOnline();
    co_return Json{{"local_id", toStd(localId)}, {"payload", payload}};
}

void LocalRecordWriter::announceCreate(const QString& resource, const QString& entityUuid, const QString& localId)
{
    try {
        NotificationSyncService::instance().notify(
            QStringLiteral("local_create"),
            Json{{"resource", toStd(resource)}, {"entity_uuid", toStd(entityUuid)}, {"local_id", toStd(localId)}});
    } catch (const std::exception& e) {
        try {
            SyncFileLogger::logFailure(
                Json{{"event", "notify_local_create_failed"}, {"resource", toStd(resource)}, {"error", e.what()}});
        } catch (...) {
            // The notice and its trace both failed; the record is written, nothing more to do.
        }
    }
}

QCoro::Task<> LocalRecordWriter::requestSyncWhenOnline()
{
    try {
        if (SessionManager::isGuest())
            co_return;
        if (!co_await NetworkService::instance().isOnline())
            co_return;
        SyncRequests::scheduleSync(QStringLiteral("scheduled"));
    } catch (...) {
        // A missed request is made up by the next trigger of the engine.
    }
}

void LocalRecordWriter::log(const char* event, const Json& fields)
{
    try {
        Json record = {{"event", event}};
        // A field named `event` would replace the argument; `timestamp` is set after the loop and
        // wins over one in `fields`.
        for (const auto& [key, value] : fields.items())
            record[key] = value;
        record["timestamp"] = toStd(SyncTime::nowLocalIso());
        SyncFileLogger::logFailure(record);
    } catch (...) {
        // A failure to log never stops the write it describes.
    }
}

QString LocalRecordWriter::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// With `uuidKey` "produit_uuid", `localId` "L1" and an empty payload, all three UUID keys become
// "L1". With "A" given under `uuidKey` and "C" as `client_uuid`, `entity_uuid` becomes "A", even
// over another value, and "C" stays.
std::string LocalRecordWriter::stampNewRecord(Json& payload, const char* uuidKey, const QString& localId)
{
    if (!payload.is_object())
        payload = Json::object();
    const auto textOf = [&payload](const char* key) {
        const Json* value = firstNonNull(payload, {key});
        return value != nullptr ? valueText(*value) : std::string();
    };
    // Read once, so a record given neither time has equal `created_at` and `updated_at`.
    const std::string now = toStd(SyncTime::nowLocalIso());
    const std::string given = textOf(uuidKey);
    const std::string uuid = given.empty() ? toStd(localId) : given;
    payload[uuidKey] = uuid;
    payload["entity_uuid"] = uuid;
    const std::string clientUuid = textOf("client_uuid");
    payload["client_uuid"] = clientUuid.empty() ? uuid : clientUuid;
    if (isAbsent(payload, "updated_at"))
        payload["updated_at"] = now;
    if (isAbsent(payload, "created_at"))
        payload["created_at"] = now;
    if (isAbsent(payload, "version"))
        payload["version"] = 0;
    if (isAbsent(payload, "device_id"))
        payload["device_id"] = toStd(SessionManager::deviceId().value_or(QString()));
    // Set whatever the payload held. DemoPayloadMarks::markIfNeeded sets `pending` to false, so
    // for a demo record it has to run after this method, or its value is lost.
    payload["pending"] = true;
    return uuid;
}
