#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

class DbTxn;
class PullBatchWrites;

// What the merge of one pulled record did to its local row.
struct SyncMergeResult {
    QString localId;  // the row inserted, updated or left alone
    bool isSkipped = false;
    // The log event naming the outcome ("SAFE_UPSERT_INSERTED", ...).
    const char* event = "";
    // The row as written (every column, payload as text) when the merge wrote
    // one, and its payload decoded, for a caller that keeps its own copy of the rows.
    std::optional<Json> stored;
    Json storedPayload;

    static SyncMergeResult inserted(QString localId) { return {std::move(localId), false, "SAFE_UPSERT_INSERTED"}; }
    static SyncMergeResult skipped(QString localId, const char* event) { return {std::move(localId), true, event}; }
};

// Merges records pulled from the server into local_entities without losing
// local edits and without rewriting what has not changed. Every statement runs
// on the caller's transaction, so that a pulled batch commits or rolls back as
// one.
class SafeUpsert {
public:
    // Finds the local row by UUID (`providedEntityUuid`, else the payload's
    // canonical UUID), else by server id (the payload's `id`, else `server_id`).
    // An identical record, an older `sync_version`, or an equal version whose
    // `updated_at` is not later is skipped; otherwise the payloads are merged
    // key by key and the row becomes "synced" with a raised version. Without a
    // local row the record is inserted as "synced" under `providedId` or a new
    // UUID. Database errors reach the caller (and fail its batch).
    static QCoro::Task<SyncMergeResult> safeUpsertEntity(Json payload, QString resource, DbTxn& txn,
                                                         std::optional<QString> providedId = std::nullopt,
                                                         std::optional<QString> providedEntityUuid = std::nullopt);
    // The same for a pull batch, with the local row already found by the
    // caller the way the merge finds it (`lookupKeys` gives the UUID and server
    // id it uses): `row` holds every column as stored, none when there is no
    // such row. The write is held in `writes`; nothing is logged (the batch
    // counts `event` in its summary line).
    static QCoro::Task<SyncMergeResult> safeUpsertEntityWithRow(Json payload, QString resource, PullBatchWrites& writes,
                                                                std::optional<Json> row,
                                                                std::optional<QString> providedId = std::nullopt,
                                                                std::optional<QString> providedEntityUuid = std::nullopt);
    struct LookupKeys {
        std::optional<QString> entityUuid;
        std::optional<QString> serverId;
    };
    static LookupKeys lookupKeys(const Json& payload, const QString& resource,
                                 const std::optional<QString>& providedEntityUuid);

    struct PayloadMergeResult {
        Json merged;
        bool changed = false;
        std::vector<std::string> overwritten;  // keys taken from the incoming payload, in its order
        std::vector<std::string> preserved;    // keys whose local value was kept, in incoming order
    };

    // The local payload with the incoming values applied: a protected key the
    // local payload holds stays, an empty incoming value never erases a local
    // one, and keys only the local payload holds stay.
    static PayloadMergeResult _mergePayload(const QString& resource, const Json& local, const Json& incoming);
    // Keys a local payload keeps whatever the server sends; movements and
    // registers also keep their `mouvement_uuid`.
    static std::set<std::string> _protectedFieldsForResource(const QString& resource);

private:
    // Where the merge writes, and whether each outcome is logged as it happens.
    struct Target {
        PullBatchWrites& writes;
        bool logEach;
    };
    static QCoro::Task<SyncMergeResult> mergeOrInsert(Target target, QString resource, Json payload,
                                                      std::optional<Json> row, std::optional<QString> entityUuid,
                                                      std::optional<QString> providedId,
                                                      std::optional<QString> serverId, QString now);
    static QCoro::Task<SyncMergeResult> mergeIntoRow(Target target, QString resource, Json row, Json incoming,
                                                     std::optional<QString> entityUuid,
                                                     std::optional<QString> serverId, QString now);
    static SyncMergeResult insertRow(Target target, QString resource, Json incoming,
                                     std::optional<QString> entityUuid, std::optional<QString> providedId,
                                     std::optional<QString> serverId, QString now);
};
