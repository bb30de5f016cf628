/*
 * Turns the two synced tables, local_entities and sync_queue, into one JSON document and writes
 * such a document back over them. Export reads both tables, decodes the payload texts, off the
 * calling thread when there are many, and wraps the rows in a header that restore checks. Restore
 * works in two phases: it first checks the document and builds the bound values of its rows in
 * memory, then hands them to a single transaction that empties the tables and fills them again. A
 * refused document therefore costs no data.
 */
#include "core/db/local_backup_document.h"

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/db/sqlite_connection.h"
#include "core/db/writer_identity.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace {

// A stored payload text as its JSON value; text that does not decode gives an empty map.
std::vector<Json> withDecodedPayloads(std::vector<Json> rows)
{
    for (Json& row : rows) {
        // The iterator points into the row, so the decoded value takes the place of the text under
        // the same key. A payload that is missing or not a text stays as it is.
        const auto it = row.find("payload");
        if (it == row.end() || !it->is_string())
            continue;
        Json parsed = parseJsonLenient(it->get<std::string>());
        *it = parsed.is_discarded() ? Json::object() : std::move(parsed);
    }
    return rows;
}

QCoro::Task<std::vector<Json>> decodePayloads(std::vector<Json> rows)
{
    // The limit itself still counts as small: a list of exactly that many rows is decoded on the
    // calling thread, one more goes to the thread pool.
    if (rows.size() <= EntityStore::kInlineDecodeLimit)
        co_return withDecodedPayloads(std::move(rows));
    // The rows are moved into the job, which then owns them; nothing is shared with the waiting
    // coroutine.
    QFuture<std::vector<Json>> decoding = QtConcurrent::run(&withDecodedPayloads, std::move(rows));
    co_return co_await decoding;
}

Json asArray(std::vector<Json> rows)
{
    Json out = Json::array();
    for (Json& row : rows)
        out.push_back(std::move(row));
    return out;
}

// A value as text; a missing or null value gives null.
Json textOrNull(const Json& map, const char* key)
{
    const auto text = optionalText(map, {key});
    return text ? Json(*text) : Json(nullptr);
}

std::string encodedPayload(const Json& map)
{
    // Only an object is written back as JSON text. A missing payload, a list or a plain text is
    // stored as {}, so the column receives an object in every case.
    const auto it = map.find("payload");
    return it != map.end() && it->is_object() ? it->dump() : std::string("{}");
}

std::int64_t integerOf(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() ? safeInt(*it) : 0;
}

// What a restored row gets where its element lacks a value. One set serves the whole restore, so
// the rows without dates share the same instant.
struct RestoreDefaults {
    std::string tenantId;
    std::string deviceId;
    std::string now;
};

// The bound values of an entity row, in the order of kEntityInsert; none when
// the element has no id or no resource.
std::optional<Json> entityValues(const Json& element, const RestoreDefaults& defaults)
{
    const std::string id = textOr(element, {"id"});
    const std::string resource = textOr(element, {"resource"});
    if (id.empty() || resource.empty())
        return std::nullopt;
    // A missing version reads as 0 and is stored as 1, as is a written 0; a version of 7 stays 7.
    const std::int64_t version = integerOf(element, "sync_version");
    return sqlArgs(id, resource, encodedPayload(element), textOrNull(element, "server_id"),
                   textOrNull(element, "entity_uuid"), textOr(element, {"tenant_id"}, defaults.tenantId),
                   textOr(element, {"device_id"}, defaults.deviceId), version == 0 ? 1 : version,
                   textOr(element, {"sync_status"}, "synced"), textOrNull(element, "sync_id"),
                   textOrNull(element, "synced_at"), integerOf(element, "is_server_confirmed"),
                   textOr(element, {"created_at"}, defaults.now), textOr(element, {"updated_at"}, defaults.now));
}

// The bound values of a queue row, in the order of kQueueInsert; none without an id.
std::optional<Json> queueValues(const Json& element, const RestoreDefaults& defaults)
{
    const std::string id = textOr(element, {"id"});
    if (id.empty())
        return std::nullopt;
    return sqlArgs(id, textOr(element, {"type"}, "local"), textOr(element, {"action"}, "restore"),
                   textOr(element, {"local_id"}), textOrNull(element, "entity_uuid"), encodedPayload(element),
                   textOr(element, {"device_id"}, defaults.deviceId), textOr(element, {"status"}, "pending"),
                   integerOf(element, "retries"), integerOf(element, "retry_count"), integerOf(element, "priority"),
                   textOrNull(element, "synced_at"), textOr(element, {"created_at"}, defaults.now),
                   textOr(element, {"updated_at"}, defaults.now), textOrNull(element, "last_attempt_at"),
                   textOrNull(element, "available_at"), textOrNull(element, "last_error"),
                   textOrNull(element, "next_retry_at"), textOrNull(element, "depends_on"));
}

// Values are bound by position: the 14 columns here must keep the order of entityValues, and the
// 19 of kQueueInsert that of queueValues. With OR REPLACE, the later of two elements that conflict
// on a unique key is the one kept.
constexpr const char* kEntityInsert =
    "INSERT OR REPLACE INTO local_entities (id, resource, payload, server_id, entity_uuid, tenant_id, device_id, "
    "sync_version, sync_status, sync_id, synced_at, is_server_confirmed, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kQueueInsert =
    "INSERT OR REPLACE INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, "
    "retries, retry_count, priority, synced_at, created_at, updated_at, last_attempt_at, available_at, last_error, "
    "next_retry_at, depends_on) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

} // namespace

QCoro::Task<Json> LocalBackupDocument::exportLocalBackup()
{
    const QString generatedAt = SyncTime::nowUtcIso();
    const DbExecutor db = co_await _executor();
    // Every column of the table becomes a key of the element. A column added later is thus
    // exported without a change here, but restored only once the insert and its value list name
    // it.
    std::vector<Json> entities = co_await db.query("SELECT * FROM local_entities ORDER BY created_at ASC");
    std::vector<Json> queue = co_await db.query("SELECT * FROM sync_queue ORDER BY created_at ASC");

    std::vector<Json> decodedEntities = co_await decodePayloads(std::move(entities));
    // `depends_on` stays the stored JSON text; only payloads are decoded.
    std::vector<Json> decodedQueue = co_await decodePayloads(std::move(queue));

    Json document = Json::object();
    document["app"] = "TiraVend";
    // Format and version must stay equal to kFormat and kVersion, which restore compares, or it
    // refuses the export.
    document["format"] = "tiravend_local_backup";
    document["version"] = 1;
    document["generated_at"] = toStd(generatedAt);
    document["local_entities"] = asArray(std::move(decodedEntities));
    document["sync_queue"] = asArray(std::move(decodedQueue));
    co_return document;
}

// The object test comes first because value() throws its own error on any other JSON type. A
// missing format or version reads as null, which differs from the expected value and is refused
// too.
QCoro::Task<LocalBackupDocument::RestoreOutcome> LocalBackupDocument::restoreLocalBackup(Json backup)
{
    // A file of another format or version is never half understood.
    if (!backup.is_object() || backup.value("format", Json()) != kFormat || backup.value("version", Json()) != kVersion)
        throw std::runtime_error(kUnknownFormatMessage);
    const auto entitiesIt = backup.find("local_entities");
    if (entitiesIt == backup.end() || !entitiesIt->is_array())
        throw std::runtime_error(kInvalidBackupMessage);

    const WriterIdentity writer = WriterIdentity::current();
    const RestoreDefaults defaults{toStd(writer.tenantId), toStd(writer.deviceId), toStd(SyncTime::nowUtcIso())};

    // Rows are built here and written by one job on the database worker: a
    // backup can hold many thousand rows.
    std::vector<Json> entityRows;
    bool ownAccount = true;
    for (const Json& element : *entitiesIt) {
        if (!element.is_object())
            continue;
        const std::string tenant = textOr(element, {"tenant_id"});
        // One foreign tenant settles it for the whole file: with tenants A, none and B restored
        // under A, the flag ends false. An element that gives no row, lacking an id or a resource,
        // still counts here.
        ownAccount = ownAccount && (tenant.empty() || tenant == defaults.tenantId);
        if (auto values = entityValues(element, defaults))
            entityRows.push_back(std::move(*values));
    }
    RestoreOutcome outcome;
    outcome.records = static_cast<qint64>(entityRows.size());
    std::vector<Json> queueRows;
    const auto queueIt = backup.find("sync_queue");
    if (queueIt != backup.end() && queueIt->is_array()) {
        for (const Json& element : *queueIt) {
            if (!element.is_object())
                continue;
            // Built before the device test, so that an element without an id is skipped without
            // being counted as left out.
            auto values = queueValues(element, defaults);
            if (!values)
                continue;
            // Sent later under the signed-in account: nothing another device or account wrote.
            const std::string device = textOr(element, {"device_id"});
            // An element that names no device passes, and its row takes this writer's device.
            if (!ownAccount || (!device.empty() && device != defaults.deviceId)) {
                ++outcome.queueRowsLeftOut;
                continue;
            }
            queueRows.push_back(std::move(*values));
        }
    }
    outcome.queueRows = static_cast<qint64>(queueRows.size());

    // The lambda owns both lists, since it runs on the database worker and not in this coroutine.
    auto replaceAll = [entityRows = std::move(entityRows), queueRows = std::move(queueRows)](SqliteConnection& c) {
        c.execute("DELETE FROM sync_queue");
        c.execute("DELETE FROM local_entities");
        // What the ledgers say was applied is no longer in the file.
        c.execute("DELETE FROM applied_movements");
        c.execute("DELETE FROM applied_operations");
        for (const Json& values : entityRows)
            c.execute(kEntityInsert, values);
        for (const Json& values : queueRows)
            c.execute(kQueueInsert, values);
    };
    // The reference stays valid because replaceAll lives in this coroutine until the transaction
    // ends. The body moves it away, so it can run only once.
    auto write = [&replaceAll](DbTxn& txn) -> QCoro::Task<> { co_await txn.run(std::move(replaceAll)); };
    co_await transaction(std::move(write));
    co_return outcome;
}
