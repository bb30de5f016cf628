/*
 * Mirrors the local_entities rows of the resources a pull touches, so that matching records needs
 * no further queries. load() reads a resource once and passes each row to add(), which derives the
 * search keys; lookups go from key to entry. m_entries owns the rows and the other maps hold only
 * ids or orders, so add() and remove() must keep them in step. A loaded resource is not read again
 * until clear(), so each later write to its rows must be reported through a note or forget method.
 */
#include "core/sync/pulled_row_index.h"

#include "core/db/db_executor.h"
#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/sql_args.h"
#include "core/sync/pull_batch_writes.h"
#include "core/sync/sync_resource_identity.h"
#include "core/utils/value_text.h"
#include "core/values/sync_vocabulary.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <QCoro/QCoroFuture>

namespace {

constexpr std::size_t kInlineDecodeLimit = 50;

// A null or absent column gives nullopt, not empty text: in the sort keys nullopt comes before
// every string, as NULL does in SQLite's ascending order.
std::optional<std::string> columnText(const Json& row, const char* key)
{
    const Json* value = firstNonNull(row, {key});
    return value != nullptr ? std::optional<std::string>(valueText(*value)) : std::nullopt;
}

bool isIndexedMovementResource(const QString& resource)
{
    return resource == QLatin1String("stock_movements") || resource == QLatin1String("caisse_movements");
}

QString lowered(const std::string& text)
{
    return toQt(text).trimmed().toLower();
}

// Up to 50 texts are decoded on the calling thread; from 51 on the work goes to the Qt thread pool
// and the coroutine waits without blocking.
QCoro::Task<std::vector<Json>> decodeTexts(std::vector<std::string> texts)
{
    if (texts.size() <= kInlineDecodeLimit)
        co_return decodeEntityPayloads(texts);
    QFuture<std::vector<Json>> decoding = QtConcurrent::run(&decodeEntityPayloads, std::move(texts));
    co_return co_await decoding;
}

std::string payloadText(const Json& stored)
{
    const Json* payload = firstNonNull(stored, {"payload"});
    return payload != nullptr && payload->is_string() ? payload->get<std::string>() : std::string();
}

// Gives one text per row, empty when there is no text payload, because indexRows pairs rows and
// payloads by position.
std::vector<std::string> payloadTexts(const std::vector<Json>& rows)
{
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const Json& row : rows)
        texts.push_back(payloadText(row));
    return texts;
}

// The rowid is asked for by name because add() needs it as the last sort key. No ORDER BY is
// needed, since the index sorts the rows itself.
const char* const kResourceRows = "SELECT rowid AS _rowid, * FROM local_entities WHERE resource = ?";

} // namespace

// The demo state is fixed here for the life of the index; rows read after clear() are still judged
// by it.
PulledRowIndex::PulledRowIndex(MovementKey movementKey)
    : m_movementKey(std::move(movementKey))
    , m_demoActive(EntityStore::_isDemoWorkspaceActive())
{
}

QCoro::Task<> PulledRowIndex::preload(QStringList resources, const DbExecutor& db)
{
    for (const QString& resource : resources)
        co_await load(resource, db);
}

QCoro::Task<PulledRowIndex::Resource*> PulledRowIndex::load(QString resource, const DbExecutor& db)
{
    // A resource without rows is found here too once it was read. The pointer stays valid while
    // other resources load, since unordered_map does not move its elements, but not past clear().
    if (const auto it = m_resources.find(resource); it != m_resources.end())
        co_return &it->second;
    std::vector<Json> rows = co_await db.query(kResourceRows, sqlArgs(toStd(resource)));
    std::vector<Json> payloads = co_await decodeTexts(payloadTexts(rows));
    co_return indexRows(resource, std::move(rows), std::move(payloads));
}

// Reading through the batch sends its held writes first, so the rows include them. If the batch
// has no transaction the query throws, but a resource loaded earlier can still be searched.
QCoro::Task<PulledRowIndex::Resource*> PulledRowIndex::load(QString resource, PullBatchWrites& db)
{
    if (const auto it = m_resources.find(resource); it != m_resources.end())
        co_return &it->second;
    std::vector<Json> rows = co_await db.query(kResourceRows, sqlArgs(toStd(resource)));
    std::vector<Json> payloads = co_await decodeTexts(payloadTexts(rows));
    co_return indexRows(resource, std::move(rows), std::move(payloads));
}

PulledRowIndex::Resource* PulledRowIndex::indexRows(const QString& resource, std::vector<Json> rows,
                                                    std::vector<Json> payloads)
{
    // Must come before add(), which drops rows of a resource not entered here.
    m_resources.try_emplace(resource);
    for (std::size_t i = 0; i < rows.size(); ++i)
        add(std::move(rows[i]), i < payloads.size() ? std::move(payloads[i]) : Json::object());
    return &m_resources.at(resource);
}

// Files a row under its keys. An unlisted row enters only byServerId and m_idsByUuid, so merges
// and writes still reach it while candidates() and byEntityUuid() do not. When a row is replaced,
// remove() must run first, or its old keys would stay behind.
void PulledRowIndex::add(Json stored, Json payload)
{
    const qint64 rowid = stored.value("_rowid", qint64(0));
    stored.erase("_rowid");
    // Raised even for a row dropped below, so that the next new row in noteRow() still gets a
    // higher number.
    m_lastRowid = std::max(m_lastRowid, rowid);
    Entry entry;
    const QString id = toQt(columnText(stored, "id").value_or(std::string()));
    entry.resource = toQt(columnText(stored, "resource").value_or(std::string()));
    const auto resourceIt = m_resources.find(entry.resource);
    if (id.isEmpty() || resourceIt == m_resources.end())
        return;
    Resource& resource = resourceIt->second;

    const std::optional<std::string> uuid = columnText(stored, "entity_uuid");
    entry.entityUuid = uuid ? std::optional<QString>(toQt(*uuid)) : std::nullopt;
    entry.order = Order{columnText(stored, "created_at").value_or(std::string()), uuid, rowid};
    entry.serverId = toQt(columnText(stored, "server_id").value_or(std::string()));
    const std::optional<std::string> status = columnText(stored, "sync_status");
    // An equality, so it works both ways: the demo state hides ordinary rows just as the normal
    // state hides demo rows.
    entry.listed = EntityStore::_isDemoPayload(payload, status) == m_demoActive;

    if (entry.listed) {
        if (uuid)
            entry.lowerUuids.push_back(lowered(*uuid));
        for (const std::string& key : SyncResourceIdentity::businessUuidKeys(entry.resource)) {
            if (const Json* value = firstNonNull(payload, {key.c_str()}))
                entry.lowerUuids.push_back(lowered(valueText(*value)));
        }
        if (isIndexedMovementResource(entry.resource)) {
            for (const char* key : {"mouvement_uuid", "mouvementUuid"}) {
                if (const Json* value = firstNonNull(payload, {key}))
                    entry.lowerUuids.push_back(lowered(valueText(*value)));
            }
            entry.movementKey = m_movementKey(payload);
        }
    }
    // The payload is moved away here, so its keys must have been read before; `stored` is still
    // needed and moves only afterwards.
    entry.rowMap = entityRowMap(stored, std::move(payload));
    entry.stored = std::move(stored);

    if (entry.listed) {
        resource.listedIds.emplace(entry.order, id);
        // A UUID may stand under several payload keys; the set keeps the row once. Blank keys are
        // left out, or unrelated rows would meet under the empty key.
        for (const QString& key : entry.lowerUuids) {
            if (!key.isEmpty())
                resource.byLowerUuid[key].insert(entry.order);
        }
        if (!entry.movementKey.isEmpty())
            resource.byMovementKey[entry.movementKey].insert(entry.order);
        if (entry.entityUuid)
            resource.byExactUuid.emplace(*entry.entityUuid, id);
    }
    // The creation date is not part of this key, so the first row need not be the oldest: (null,
    // 9) comes before ("a", 2).
    if (!entry.serverId.isEmpty())
        resource.byServerId[entry.serverId].emplace(std::tuple{uuid, rowid}, id);
    if (entry.entityUuid)
        m_idsByUuid[*entry.entityUuid].insert(id);
    m_entries[id] = std::move(entry);
}

void PulledRowIndex::remove(const QString& id)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    const Entry& entry = it->second;
    const auto resourceIt = m_resources.find(entry.resource);
    if (resourceIt != m_resources.end()) {
        Resource& resource = resourceIt->second;
        // A UUID listed twice in lowerUuids may already be gone on the second pass, hence the
        // early return.
        const auto eraseFrom = [&entry](auto& map, const QString& key) {
            const auto found = map.find(key);
            if (found == map.end())
                return;
            found->second.erase(entry.order);
            if (found->second.empty())
                map.erase(found);
        };
        if (entry.listed) {
            resource.listedIds.erase(entry.order);
            for (const QString& key : entry.lowerUuids)
                eraseFrom(resource.byLowerUuid, key);
            if (!entry.movementKey.isEmpty())
                eraseFrom(resource.byMovementKey, entry.movementKey);
            if (entry.entityUuid) {
                // emplace in add() does not replace an id already filed, so the slot is emptied
                // only by the row that holds it.
                const auto exact = resource.byExactUuid.find(*entry.entityUuid);
                if (exact != resource.byExactUuid.end() && exact->second == id)
                    resource.byExactUuid.erase(exact);
            }
        }
        if (!entry.serverId.isEmpty()) {
            auto found = resource.byServerId.find(entry.serverId);
            if (found != resource.byServerId.end()) {
                found->second.erase(std::tuple{std::get<1>(entry.order), std::get<2>(entry.order)});
                // byServerId() and storedRowForMerge() take begin() of what they find, so an empty
                // map must not stay.
                if (found->second.empty())
                    resource.byServerId.erase(found);
            }
        }
    }
    if (entry.entityUuid) {
        const auto ids = m_idsByUuid.find(*entry.entityUuid);
        if (ids != m_idsByUuid.end()) {
            ids->second.erase(id);
            if (ids->second.empty())
                m_idsByUuid.erase(ids);
        }
    }
    // Comes last, because `entry` refers to the element erased here.
    m_entries.erase(it);
}

// Unites the matches of all three keys in one ordered set: a row found by both UUID and movement
// key comes once, and the oldest comes first. The UUIDs must arrive trimmed and in lower case, as
// the index stores them; an empty key matches nothing.
QCoro::Task<std::vector<Json>> PulledRowIndex::candidates(QString resource, QString lowerUuid, QString clientUuid,
                                                          QString movementKey, PullBatchWrites& db)
{
    Resource* rows = co_await load(resource, db);
    std::set<Order> orders;
    const auto take = [&orders](const auto& map, const QString& key) {
        if (key.isEmpty())
            return;
        if (const auto it = map.find(key); it != map.end())
            orders.insert(it->second.begin(), it->second.end());
    };
    take(rows->byLowerUuid, lowerUuid);
    take(rows->byLowerUuid, clientUuid);
    take(rows->byMovementKey, movementKey);
    std::vector<Json> found;
    // at() finds each order because only listed rows enter the two maps searched above.
    for (const Order& order : orders)
        found.push_back(m_entries.at(rows->listedIds.at(order)).rowMap);
    co_return found;
}

QCoro::Task<std::optional<Json>> PulledRowIndex::byEntityUuid(QString resource, QString uuid, PullBatchWrites& db)
{
    Resource* rows = co_await load(resource, db);
    const auto it = rows->byExactUuid.find(uuid);
    if (it == rows->byExactUuid.end())
        co_return std::nullopt;
    co_return m_entries.at(it->second).rowMap;
}

// An empty server id returns before anything is loaded. Unlike the other lookups, this one
// normalizes the resource name first.
QCoro::Task<std::optional<Json>> PulledRowIndex::byServerId(QString resource, QString serverId, PullBatchWrites& db)
{
    if (serverId.isEmpty())
        co_return std::nullopt;
    Resource* rows = co_await load(normalizeResourceName(resource), db);
    const auto it = rows->byServerId.find(serverId);
    if (it == rows->byServerId.end())
        co_return std::nullopt;
    co_return m_entries.at(it->second.begin()->second).rowMap;
}

QCoro::Task<std::optional<Json>> PulledRowIndex::storedRowForMerge(QString resource, std::optional<QString> entityUuid,
                                                                   std::optional<QString> serverId, PullBatchWrites& db)
{
    Resource* rows = co_await load(resource, db);
    if (entityUuid && !entityUuid->isEmpty()) {
        // Unique per resource, listed or not.
        if (const auto ids = m_idsByUuid.find(*entityUuid); ids != m_idsByUuid.end()) {
            // m_idsByUuid spans all loaded resources, so a row of another resource with the same
            // UUID is passed over.
            for (const QString& id : ids->second) {
                const Entry& entry = m_entries.at(id);
                if (entry.resource == resource)
                    co_return entry.stored;
            }
        }
    }
    if (serverId && !serverId->isEmpty()) {
        if (const auto it = rows->byServerId.find(*serverId); it != rows->byServerId.end())
            co_return m_entries.at(it->second.begin()->second).stored;
    }
    co_return std::nullopt;
}

// The UUID wins: if a text is the UUID of one row and the id of another, only the first is given.
// The ids are copies, since callers rewrite rows while looping and that changes the set.
std::vector<QString> PulledRowIndex::rowsAddressedBy(const QString& uuidOrId) const
{
    if (const auto it = m_idsByUuid.find(uuidOrId); it != m_idsByUuid.end())
        return {it->second.begin(), it->second.end()};
    if (m_entries.count(uuidOrId) > 0)
        return {uuidOrId};
    return {};
}

// Takes the row out and files it again, because new columns or a new payload can change its server
// id, UUID keys and listed state. A row not in the index is ignored.
void PulledRowIndex::rewrite(const QString& id, const Json& columns, const Json* payload)
{
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    // Taken out of the entry, not copied: remove() reads only its keys.
    Json stored = std::move(it->second.stored);
    for (const auto& [column, value] : columns.items())
        stored[column] = value;
    // add() reads the rowid from this key and erases it; without it the row would sort as rowid 0.
    stored["_rowid"] = std::get<2>(it->second.order);
    Json decoded = Json::object();
    // Without a new payload the decoded one is taken back from the row map, which spares decoding
    // the text again.
    if (payload != nullptr)
        decoded = *payload;
    else if (auto held = it->second.rowMap.find("payload"); held != it->second.rowMap.end())
        decoded = std::move(*held);
    // The old entry must still hold its order and keys here, since remove() finds the map slots
    // through them.
    remove(id);
    add(std::move(stored), std::move(decoded));
}

void PulledRowIndex::notePayloadUpdate(const QString& uuidOrId, const Json& payload, const std::string& now)
{
    const Json columns{{"payload", payload.dump()}, {"updated_at", now}};
    for (const QString& id : rowsAddressedBy(uuidOrId))
        rewrite(id, columns, &payload);
}

void PulledRowIndex::noteSyncedMark(const QString& uuidOrId, const std::string& serverId, const std::string& now)
{
    const Json columns{{"server_id", serverId}, {"sync_status", "synced"}, {"synced_at", now}, {"updated_at", now}};
    for (const QString& id : rowsAddressedBy(uuidOrId))
        rewrite(id, columns, nullptr);
}

void PulledRowIndex::noteServerEcho(const QString& uuid, const QString& localId, qint64 serverId, const std::string& now)
{
    const QString trimmed = uuid.trimmed();
    if (trimmed.isEmpty() || serverId < 1)
        return;
    // Unlike rowsAddressedBy(), this joins the UUID matches and the local id; the set keeps a row
    // matched by both from being rewritten twice.
    std::set<QString> touched;
    if (const auto it = m_idsByUuid.find(trimmed); it != m_idsByUuid.end())
        touched.insert(it->second.begin(), it->second.end());
    if (!localId.isEmpty() && m_entries.count(localId) > 0)
        touched.insert(localId);
    const std::string server = std::to_string(serverId);
    for (const QString& id : touched) {
        // Decoded from the stored text, as the database thread does.
        Json payload = decodeEntityPayload(m_entries.at(id).stored.value("payload", Json()));
        // The payload holds the server id as a number and the column holds it as text: 57 is
        // stored as 57 in the one and "57" in the other.
        payload["sync_status"] = "synced";
        payload["pending"] = false;
        payload["server_id"] = serverId;
        const Json columns{{"payload", payload.dump()}, {"server_id", server}, {"sync_status", "synced"},
                           {"synced_at", now}, {"updated_at", now}};
        rewrite(id, columns, &payload);
    }
}

void PulledRowIndex::noteRow(Json stored, Json payload)
{
    const QString id = toQt(columnText(stored, "id").value_or(std::string()));
    if (id.isEmpty())
        return;
    const auto it = m_entries.find(id);
    // A known row keeps its rowid and so its place among ties; a new one goes after the highest
    // seen. If that is 40, two new rows get 41 and 42.
    stored["_rowid"] = it != m_entries.end() ? std::get<2>(it->second.order) : m_lastRowid + 1;
    remove(id);
    add(std::move(stored), std::move(payload));
}

void PulledRowIndex::forgetUuid(const QString& uuid)
{
    const auto it = m_idsByUuid.find(uuid);
    if (it == m_idsByUuid.end())
        return;
    // A copy, because remove() erases from the set in m_idsByUuid and drops it once empty.
    const std::set<QString> ids = it->second;
    for (const QString& id : ids)
        remove(id);
}

void PulledRowIndex::forgetId(const QString& id)
{
    remove(id);
}

// m_lastRowid is kept, so rows noted later are still numbered after those read before.
void PulledRowIndex::clear()
{
    m_resources.clear();
    m_entries.clear();
    m_idsByUuid.clear();
}
