#pragma once

#include "core/db/local_store.h"
#include "core/db/writer_identity.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SqliteConnection;

// Every business record is one row of `local_entities`, its fields one JSON
// object in `payload`. Rows handed out are entity row maps (entity_row_map.h).
class EntityStore final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // At and below this many rows a read decodes payloads on the calling task;
    // above it in a background worker.
    static constexpr std::size_t kInlineDecodeLimit = 50;
    // The product snapshot log lists at most this many rows.
    static constexpr std::size_t kProductSnapshotLimit = 200;

    // Rows of exactly `resource`, oldest first. While the demo workspace is
    // active only demo rows, otherwise only the others. A failing query reaches
    // the caller; a payload that is not a JSON object reads as an empty map.
    QCoro::Task<std::vector<Json>> getEntitiesByResource(QString resource, DbTxn* txn = nullptr);
    // Writes a record without a queue item (demo rows, copies of server or
    // memory records). Nothing is written when a row of the resource already has
    // the record's UUID, or when the movement is already applied to stock
    // ("APPLY_SKIPPED_ALREADY_EXISTS"). Not from inside a transaction.
    QCoro::Task<> insertEntity(QString localId, Json payload, QString resource, QString syncStatus = "pending");
    // Writes a local change, its queue row and its pending acknowledgement in one
    // transaction: all or nothing. The stored payload's `version` goes up by one
    // and the queued one by two; the queued payload carries no id-reference key.
    // Fails with "unresolved_product_key" or
    // "unresolved_product_key_no_canonical_uuid" when the record cannot be
    // identified, or with the database error when the queue refuses the row (same
    // sync id, or the record already queued for that action). Not from inside a
    // transaction.
    QCoro::Task<> insertEntityWithSyncItem(QString action, QString entityId, Json payload, QString localId,
                                           QString resource, QString syncId, QString type,
                                           std::optional<QStringList> dependsOn = std::nullopt);
    // One record of a batch written together.
    struct NewRecord {
        QString localId;
        Json payload;
        QString resource;
        // Its queue type; none for a demo row, stored "sandbox_only" alone.
        std::optional<QString> queueType;
        std::optional<QStringList> dependsOn;
        // The record's own UUID: a demo row's entity UUID, and the key of the
        // check below.
        QString entityUuid;
        // Skipped when a row of the resource already has `entityUuid` (a
        // movement written before under the same identity is never doubled).
        bool skipWhenExists = false;
    };
    // Writes every record of `records`, each with its queue row and pending
    // acknowledgement as insertEntityWithSyncItem does, in ONE transaction: a
    // process stopped at any moment leaves all of them or none. Answers, per
    // record, whether it was written (false: skipped as already stored). Not
    // from inside a transaction. `reached`, when given, holds the index of the
    // record being written, so that a caller can tell which one failed.
    QCoro::Task<std::vector<bool>> insertRecordsWithSyncItems(std::vector<NewRecord> records,
                                                              std::size_t* reached = nullptr);
    // Replaces the payload of the rows with that `entity_uuid`, else of the row
    // with that `id`; `updated_at` becomes the local time.
    QCoro::Task<> updateEntityPayload(QString uuidOrId, Json payload, DbTxn* txn = nullptr);
    // Marks the rows with that `entity_uuid` (else the row with that `id`)
    // synced under `serverId` (an integer or a text; null is refused with
    // "MISSING_SERVER_ID"). The payload is not touched.
    QCoro::Task<> markEntitySynced(QString uuidOrId, Json serverId, DbTxn* txn = nullptr);
    // The statements of the two writes above as work for the database thread,
    // for a caller that sends several writes in one job (a pull batch). Each
    // owns its values; the time is `now`, else taken now (a caller that keeps
    // its own copy of the row passes the time it writes there too).
    static std::function<void(SqliteConnection&)> payloadUpdate(QString uuidOrId, const Json& payload,
                                                                std::string now = {});
    static std::function<void(SqliteConnection&)> syncedMark(QString uuidOrId, const Json& serverId,
                                                             std::string now = {});
    // Rows of the resource neither "synced" nor "sandbox_only", oldest first, as
    // short row maps (`id`, `resource`, `payload`, `server_id`, `sync_status`,
    // `created_at`, `updated_at`). A payload that is not a JSON object reads as an
    // empty map and is logged ("ENTITY_PAYLOAD_NOT_A_MAP").
    QCoro::Task<std::vector<Json>> getEntitiesNotSynced(QString resource);
    QCoro::Task<qint64> countEntitiesNotSynced(QString resource);
    // The same count for several resources in one query, by resource (each one
    // asked is present).
    QCoro::Task<std::map<QString, qint64>> countEntitiesNotSyncedByResource(QStringList resources);
    // Removes a sale that failed half-way, its queue rows, and the stock and cash
    // movements it wrote with theirs, under the database mutex. Acknowledgement
    // rows and applied-movement marks stay.
    QCoro::Task<> rollbackLocalSaleCreation(std::optional<QString> cashMovementUuid, QString saleLocalId,
                                            QString saleUuid, QStringList stockMovementUuids);
    // Stores a record read from the server as the "synced" row of that UUID,
    // replacing any local row of it whole (`created_at` included, nothing merged).
    // The server id is `serverId`, else the payload's `server_id`, else its `id`.
    // A failed write is logged ("DB_UPSERT_FAILED") and reaches the caller. Not
    // from inside a transaction.
    QCoro::Task<> upsertServerEntity(QString entityUuid, Json payload, QString resource,
                                     std::optional<QString> serverId = std::nullopt);

    // The entity row map of the first row of the resource (folded by
    // normalizeResourceName) with that `entity_uuid`, read through `txn` when
    // given; none for an empty UUID or no match. A database error reaches the
    // caller: "not found" would let it create the record twice.
    QCoro::Task<std::optional<Json>> findByEntityUuid(QString resource, QString uuid, DbTxn* txn = nullptr);
    // The same by `server_id`; none for an empty server id.
    QCoro::Task<std::optional<Json>> findByServerId(QString resource, QString serverId, DbTxn* txn = nullptr);

    // Inserts or updates one full entity row (a map of column name to value;
    // `payload` as JSON text): by (`resource`, `entity_uuid`) first, then by `id`
    // (keeping the stored UUID), else a new row. A failed write is logged
    // ("DB_UPSERT_FAILED") and reaches the caller. A written row is logged
    // ("INSERT_ENTITY_COMMIT"); inside a caller's transaction that line is given
    // back instead, for the caller to log once its transaction has committed.
    QCoro::Task<Json> _upsertLocalEntity(Json row, DbTxn* txn = nullptr);
    // The demo test: a "sandbox_only" or "demo_only" status (the payload's
    // `sync_status` only when `status` is none) or a demo mark in the payload.
    static bool _isDemoPayload(const Json& payload, const std::optional<std::string>& status);
    // Logs "SQL_PRODUCTS_SNAPSHOT" of the first rows (entity row maps) a read
    // of a product resource kept; never fails.
    static void _logProductsSnapshot(const QString& resource, const std::vector<Json>& rows, bool demo);
    // True, 1, and the texts "1", "true", "yes", "oui" in any case and with blanks around.
    static bool _truthy(const Json& value);
    // The preference "tiravend_sandbox_active"; false when missing or unreadable.
    static bool _isDemoWorkspaceActive();

private:
    // One record with its queue row and pending acknowledgement, inside `txn`.
    struct QueuedWrite {
        QString action;
        QString rowId;
        QString localId;
        QString resource;
        QString syncId;
        QString type;
        Json payload;
        std::optional<QStringList> dependsOn;
    };
    // Answers the written row's log line, for the caller to log once committed.
    QCoro::Task<Json> writeQueued(DbTxn& txn, QueuedWrite write, WriterIdentity stamp, QString now);
    QCoro::Task<std::optional<Json>> findOne(QString sql, QString resource, QString key, DbTxn* txn);
};
