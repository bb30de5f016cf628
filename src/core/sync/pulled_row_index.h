#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

class DbExecutor;
class PullBatchWrites;

// The local rows a pull searches, read once per resource and kept up to date
// as the pull writes, so that a search costs a lookup instead of a pass over
// every row (the schema has no index on `server_id`, and the movement and
// alias searches read payload keys). Every lookup gives the row the table
// scan would give first. Only rows of resources already read are kept: a
// resource read later is read as it stands then.
class PulledRowIndex {
public:
    // The movement correlation key of a payload ("" for none).
    using MovementKey = std::function<QString(const Json& payload)>;

    explicit PulledRowIndex(MovementKey movementKey);

    // The resource's rows as the entity store lists them (entity row maps,
    // oldest first, demo rows only in the demo workspace), narrowed to those
    // that may hold `lowerUuid` (entity UUID, a business or movement UUID key,
    // any letter case) or, for movements, the correlation key `movementKey`.
    QCoro::Task<std::vector<Json>> candidates(QString resource, QString lowerUuid, QString clientUuid,
                                              QString movementKey, PullBatchWrites& db);
    // The first listed row whose `entity_uuid` is exactly `uuid`.
    QCoro::Task<std::optional<Json>> byEntityUuid(QString resource, QString uuid, PullBatchWrites& db);
    // As EntityResolver::findByServerId: every row of the resource, listed or not.
    QCoro::Task<std::optional<Json>> byServerId(QString resource, QString serverId, PullBatchWrites& db);
    // The stored row (every column, payload as text) SafeUpsert would merge
    // into: by UUID, else by server id.
    QCoro::Task<std::optional<Json>> storedRowForMerge(QString resource, std::optional<QString> entityUuid,
                                                       std::optional<QString> serverId, PullBatchWrites& db);

    // Reads the rows of these resources now, through `db` (the connection,
    // outside any transaction, so that a screen's reads are not held behind
    // the reading and decoding of thousands of rows).
    QCoro::Task<> preload(QStringList resources, const DbExecutor& db);

    // The batch's own writes, followed here as the database will apply them,
    // so that a write needs no read-back. Same `now` as the write itself.
    // EntityStore::payloadUpdate: the rows holding `uuidOrId` as entity_uuid,
    // else the row with that id.
    void notePayloadUpdate(const QString& uuidOrId, const Json& payload, const std::string& now);
    // EntityStore::syncedMark, on the same rows.
    void noteSyncedMark(const QString& uuidOrId, const std::string& serverId, const std::string& now);
    // SyncLedgers::serverEchoEntry: the rows whose `entity_uuid` is `uuid`
    // (trimmed) or whose id is `localId`, synced under `serverId`. Nothing for
    // a blank UUID or a server id below 1.
    void noteServerEcho(const QString& uuid, const QString& localId, qint64 serverId, const std::string& now);
    // A row inserted or rewritten whole: every column as stored (payload as
    // text) and its decoded payload.
    void noteRow(Json stored, Json payload);
    // Forgets the rows deleted by `entity_uuid` or by id.
    void forgetUuid(const QString& uuid);
    void forgetId(const QString& id);
    // Forgets every row read (they are read again when next asked for).
    void clear();

private:
    // (created_at, entity_uuid with null first, rowid): the scan order.
    using Order = std::tuple<std::string, std::optional<std::string>, qint64>;
    struct Entry {
        QString resource;
        Order order;
        Json stored;   // every column as stored
        Json rowMap;   // the entity row map (its payload decoded)
        bool listed = false;
        std::optional<QString> entityUuid;
        QString serverId;
        std::vector<QString> lowerUuids;
        QString movementKey;
    };
    struct Resource {
        std::map<Order, QString> listedIds;
        std::unordered_map<QString, std::set<Order>> byLowerUuid;
        std::unordered_map<QString, std::set<Order>> byMovementKey;
        // Server id -> (entity_uuid with null first, rowid) of every row.
        std::unordered_map<QString, std::map<std::tuple<std::optional<std::string>, qint64>, QString>> byServerId;
        std::unordered_map<QString, QString> byExactUuid;
    };

    QCoro::Task<Resource*> load(QString resource, const DbExecutor& db);
    QCoro::Task<Resource*> load(QString resource, PullBatchWrites& db);
    Resource* indexRows(const QString& resource, std::vector<Json> rows, std::vector<Json> payloads);
    void add(Json stored, Json payload);
    void remove(const QString& id);
    // The ids a write addressed by entity_uuid, else by id, reaches.
    std::vector<QString> rowsAddressedBy(const QString& uuidOrId) const;
    // Replaces the row's columns by `columns` (and its payload, when given).
    void rewrite(const QString& id, const Json& columns, const Json* payload);

    MovementKey m_movementKey;
    // Read once, where the index is made: a batch may be matched on another thread.
    bool m_demoActive = false;
    std::unordered_map<QString, Resource> m_resources;
    std::unordered_map<QString, Entry> m_entries;
    // Exact `entity_uuid` -> ids, across the resources read.
    std::unordered_map<QString, std::set<QString>> m_idsByUuid;
    // The highest rowid read: a row inserted by the batch comes after it, as in the table.
    qint64 m_lastRowid = 0;
};
