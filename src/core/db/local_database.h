#pragma once

#include "core/db/async_completion.h"
#include "core/utils/async_mutex.h"
#include "core/db/database_worker_host.h"
#include "core/db/db_executor.h"
#include "core/db/guest_pending_item.h"
#include "core/db/sync_queue_row.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

// The per-account SQLite database ("databases/ordamontex_<user>.db") and the one
// connection to it, owned by a worker thread. Every operation is a coroutine
// awaited on the user-interface thread.
//
// Connection rules:
// - The first request opens the file of the current user id (the no-user file
//   when none); `init` switches files, `close` closes. Requests that arrive
//   while a switch or a close is under way wait for its end: they never reach
//   the file being left nor a closing connection.
// - While a transaction runs, statements sent to the connection wait until it
//   ends; inside a transaction every statement goes through its DbTxn.
// - `_dbMutex` (FIFO) is taken only by `runTransaction` and `close`.
//
// Later units add their operations below in sections of their own, each in a
// source file of its own (local_database_<area>.cpp); an operation that may run
// inside a caller's transaction takes `DbTxn* txn = nullptr` and runs its
// statements on `co_await _executor(txn)`.
class LocalDatabase final {
    Q_DISABLE_COPY_MOVE(LocalDatabase)

public:
    // Pause after a close before the file may be opened again.
    static constexpr std::chrono::milliseconds kCloseSettleDelay{300};

    template <typename Action>
    using TxnResult = typename std::invoke_result_t<Action&, DbTxn&>::value_type;

    LocalDatabase();
    ~LocalDatabase();
    static LocalDatabase& instance();

    // ---- File and connection (local_database.cpp) ----

    // Switches to the file of `userId` ("" selects the no-user file); nothing
    // when that file is already open. A failure of the new open reaches the
    // caller and leaves no connection (the next request retries that file).
    QCoro::Task<> init(QString userId);
    // Closes the open file after every transaction and statement already sent
    // to it, then pauses kCloseSettleDelay; never fails.
    QCoro::Task<> close();
    std::optional<QString> currentUserId() const { return m_userId; }
    // The open file's path; empty when none is open.
    QString currentFilePath() const;
    bool isOpen() const { return m_worker != nullptr; }
    // The connection for code that runs SQL of its own; opens the file first when needed.
    QCoro::Task<DbExecutor> databaseSafely();
    // The caller's transaction when given, else the connection.
    QCoro::Task<DbExecutor> _executor(DbTxn* txn = nullptr);

    void setCloseSettleDelayForTesting(std::chrono::milliseconds delay) { m_closeSettleDelay = delay; }

    // ---- Statements on the connection (see DbExecutor) ----

    QCoro::Task<std::vector<Json>> query(QString sql, Json params = Json::array());
    QCoro::Task<std::optional<Json>> queryFirst(QString sql, Json params = Json::array());
    QCoro::Task<qint64> execute(QString sql, Json params = Json::array());
    QCoro::Task<qint64> insert(QString sql, Json params = Json::array());
    template <typename F>
    auto run(F function) -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>;

    // ---- Transactions (local_database.cpp) ----

    // One SQLite transaction ("BEGIN IMMEDIATE"): `action(DbTxn&)` returns a
    // QCoro::Task of any result; commit when it completes, roll back when it
    // throws (the error reaches the caller unchanged).
    template <typename Action>
    auto transaction(Action action) -> QCoro::Task<TxnResult<Action>>;
    // The same under `_dbMutex`, for the work that must run strictly one after
    // another and never overlap a close (pull batches, the sale rollback).
    // The mutex is released in every case. Not re-entrant: the action must not
    // call runTransaction, init or close.
    template <typename Action>
    auto runTransaction(Action action) -> QCoro::Task<TxnResult<Action>>;
    AsyncMutex& _dbMutex() { return m_dbMutex; }

    // ---- Id-reference stripping (local_database_strip.cpp) ----

    // A copy of a payload without the keys that name other records by local or
    // server integer id; such ids mean nothing on another device. Recursive into
    // maps and lists; the input is never changed.
    static Json _stripLocalIds(const Json& map);

    // ---- Entity store (local_database_entities.cpp) ----
    //
    // Every business record is one row of `local_entities`, its fields one JSON
    // object in `payload`. Rows handed out are entity row maps (entity_row_map.h).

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
    // Replaces the payload of the rows with that `entity_uuid`, else of the row
    // with that `id`; `updated_at` becomes the local time.
    QCoro::Task<> updateEntityPayload(QString uuidOrId, Json payload, DbTxn* txn = nullptr);
    // Marks the rows with that `entity_uuid` (else the row with that `id`)
    // synced under `serverId` (an integer or a text; null is refused with
    // "MISSING_SERVER_ID"). The payload is not touched.
    QCoro::Task<> markEntitySynced(QString uuidOrId, Json serverId, DbTxn* txn = nullptr);
    // Rows of the resource neither "synced" nor "sandbox_only", oldest first, as
    // short row maps (`id`, `resource`, `payload`, `server_id`, `sync_status`,
    // `created_at`, `updated_at`). A payload that is not a JSON object reads as an
    // empty map and is logged ("ENTITY_PAYLOAD_NOT_A_MAP").
    QCoro::Task<std::vector<Json>> getEntitiesNotSynced(QString resource);
    QCoro::Task<qint64> countEntitiesNotSynced(QString resource);
    // Removes a sale that failed half-way, its queue rows, and the stock and cash
    // movements it wrote with theirs, under the database mutex. Acknowledgement
    // rows and applied-movement marks stay.
    QCoro::Task<> rollbackLocalSaleCreation(std::optional<QString> cashMovementUuid, QString saleLocalId,
                                            QString saleUuid, QStringList stockMovementUuids);

    // Inserts or updates one full entity row (a map of column name to value;
    // `payload` as JSON text): by (`resource`, `entity_uuid`) first, then by `id`
    // (keeping the stored UUID), else a new row. A failed write is logged
    // ("DB_UPSERT_FAILED") and reaches the caller.
    QCoro::Task<> _upsertLocalEntity(Json row, DbTxn* txn = nullptr);
    // The demo test: a "sandbox_only" or "demo_only" status (the payload's
    // `sync_status` only when `status` is none) or a demo mark in the payload.
    static bool _isDemoPayload(const Json& payload, const std::optional<std::string>& status);
    // True, 1, and the texts "1", "true", "yes", "oui" in any case and with blanks around.
    static bool _truthy(const Json& value);
    // The preference "tiravend_sandbox_active"; false when missing or unreadable.
    static bool _isDemoWorkspaceActive();
    static QString _nowUtcIso();

    // ---- Record identity on write (local_database_identity.cpp) ----

    // The payload with the record's canonical (trimmed, lower-case) UUID under
    // `entity_uuid` (and `produit_uuid` or `mouvement_uuid` for products and
    // movements). Without a valid UUID, the server id that the payload names (a
    // movement names its product's or its register's) is resolved to the local
    // row's UUID through `txn`; a record naming neither gets a new UUID. Fails
    // with "unresolved_product_key" (a server id the local store does not hold)
    // or "unresolved_product_key_no_canonical_uuid" (a product with neither).
    QCoro::Task<Json> _ensureEntityUuidForSyncPayload(Json payload, QString type, DbTxn* txn = nullptr);
    // The UUID stored in the `entity_uuid` column of the entity and queue rows:
    // the first non-empty UUID key of the record's kind, the local id when none.
    static QString _deriveEntityUuidForWrite(const QString& localId, const Json& payload, const QString& resource,
                                             const QString& type);
    // The first of `keys` that the payload holds with a non-blank text form, trimmed.
    static std::optional<QString> _firstNonEmpty(const Json& payload, std::span<const char* const> keys);
    static bool _isMovementWrite(const QString& resource, const QString& type);
    // The first non-empty value of the own UUID keys of a product, client, cash
    // register, sale, expense or expense category resource; none for any other
    // resource or when those keys give nothing.
    static std::optional<QString> _kindUuidOfResource(const Json& payload, const QString& resource);

    // ---- Queue and acknowledgement rows of a write (local_database_sync_rows.cpp) ----

    // A copy of the payload ready to queue: canonical UUID ensured (may fail as
    // _ensureEntityUuidForSyncPayload), `updated_at` set to `now` when missing
    // or null, `version` one higher (read leniently, 0 when unreadable).
    QCoro::Task<Json> _prepareSyncPayload(Json payload, QString type, QString now, DbTxn* txn = nullptr);
    // Inserts the queue row without a conflict clause: a second row with the
    // same sync id, or the same UUID, type and action, fails with the database error.
    QCoro::Task<> _insertSyncQueueRow(SyncQueueRow row, DbTxn* txn = nullptr);
    // Inserts the "pending" acknowledgement row of a queue item, keeping an
    // existing one; never fails.
    QCoro::Task<> _insertPendingSyncAck(QString syncId, QString type, QString now, DbTxn* txn = nullptr);

    // ---- Sync queue store (local_database_queue.cpp) ----
    //
    // One `sync_queue` row per outgoing change. Times are UTC text of one fixed
    // width (SyncTime::nowUtcIso) and are compared as text. Each operation reads
    // the clock once. None takes `_dbMutex`; only markEntitiesAndSyncItemsSynced
    // is one transaction, the others are separate statements.

    // Rows handed out by one getPendingSyncItems call unless the caller says otherwise.
    static constexpr int kDefaultPendingLimit = 50;
    // At most this many "processing" rows are released per call.
    static constexpr int kStaleReleaseLimit = 200;
    // Rows listed by the diagnostic snapshot of expense items.
    static constexpr int kDebugSnapshotLimit = 20;

    // Queues a change of a record whose entity row is already written: the
    // payload gets its canonical UUID (may fail with "unresolved_product_key" or
    // "unresolved_product_key_no_canonical_uuid", writing nothing), `updated_at`
    // when missing and `version` + 1, and loses its id-reference keys. Nothing is
    // written when the record already has a server id and a "synced" queue row.
    // A second row with the same sync id, or the same UUID, type and action,
    // fails with the database error. Then the pending acknowledgement row.
    QCoro::Task<> insertSyncItem(QString action, QString syncId, QString localId, Json payload, QString type,
                                 int priority = 0);
    // Due "pending" and "waiting_dependency" rows (`available_at` null or not
    // after now), highest priority first, then oldest, as queue row maps with the
    // payload decoded. A row whose payload is not a JSON object is skipped and
    // logged ("SYNC_ITEM_PAYLOAD_NOT_A_MAP"). Database errors reach the caller.
    QCoro::Task<std::vector<Json>> getPendingSyncItems(int limit = kDefaultPendingLimit,
                                                       std::optional<QString> type = std::nullopt);
    // One UPDATE to "processing"; no statement at all for an empty list.
    QCoro::Task<> markSyncItemsProcessing(QStringList syncIds);
    // Back to "pending", not due before `nextRetryAt`, with that retry count;
    // `last_error` changes only when `lastError` is given.
    QCoro::Task<> incrementSyncItemRetry(QString syncId, QDateTime nextRetryAt, qint64 retryCount,
                                         std::optional<QString> lastError = std::nullopt);
    // "waiting_dependency" (with `reason` as `last_error` when given), and the
    // record's entity rows too. Only the queue update can fail.
    QCoro::Task<> markSyncItemBlocked(QString syncId, std::optional<QString> reason = std::nullopt);
    // "failed_final", the record "rejected"; an item without UUID is moved to
    // `sync_queue_quarantine`. Only the queue update can fail.
    QCoro::Task<> markSyncItemFailed(QString syncId, std::optional<QString> lastError);
    // The item and its record "synced" (payload `pending` false), then the
    // acknowledgement marked. Never fails once the file is open.
    QCoro::Task<> markSyncItemSynced(QString syncId);
    // The server's explicit acknowledgements ({`client_uuid`, `server_id`} maps),
    // in one transaction: each record gets its server id and "synced", and so do
    // its queue rows; rows of the UUID queued only under its local id move to the
    // quarantine. Mappings with a null or blank UUID or server id are skipped.
    QCoro::Task<> markEntitiesAndSyncItemsSynced(std::vector<Json> mappings);
    // "processing" rows not changed since `threshold` ago (null `updated_at`
    // first, at most kStaleReleaseLimit) back to "pending", optionally only of
    // `types` (trimmed, lower-cased). Gives {`released`, `items`}.
    QCoro::Task<Json> releaseStaleProcessingSyncItems(std::chrono::milliseconds threshold,
                                                      std::optional<QStringList> types = std::nullopt);
    // {`pending`, `failed`, `synced`, `waiting_dependency`, `syncing`,
    // `failed_final`, `retry_waiting`} in that order.
    QCoro::Task<Json> getSyncQueueCounts();
    // Rows of one status, oldest first, as short row maps; corrupt payloads are
    // skipped as in getPendingSyncItems.
    QCoro::Task<std::vector<Json>> getSyncItemsByStatus(QString status, int limit);
    // The latest expense and expense category rows: {`counts` by "type:status", `latest`}.
    QCoro::Task<Json> debugSyncQueueSnapshot();

    // The value of a "SELECT COUNT(*) AS c" row; 0 when absent or unreadable.
    static qint64 _countOf(const std::optional<Json>& row);

    // ---- Acknowledgement and idempotency ledgers (local_database_ledgers.cpp) ----
    //
    // `sync_ack` says whether a queue item counts as acknowledged; the
    // acknowledgement is strong only when the record is "synced" with a server
    // id above 0. `applied_operations` and `applied_movements` keep what the
    // pull and the stock already applied.

    // Marks the item acknowledged, creating its row (type null) when missing.
    // Never fails once the file is open.
    QCoro::Task<> markSyncAcked(QString syncId);
    // "acknowledged" or "ack" in any case; false on any error.
    QCoro::Task<bool> isSyncAcknowledged(QString syncId);
    // Whether the item's record is "synced" with a server id above 0. Database
    // errors reach the caller.
    QCoro::Task<bool> hasStrongServerConfirmationForSyncItem(QString syncId);
    // In one transaction: the acknowledgement deleted, the item "pending" again
    // ("ACK_LOCAL_SANS_PREUVE_SERVEUR"), and its records without a server id
    // "pending" too. Errors undo it all and reach the caller.
    QCoro::Task<> invalidateWeakSyncAcknowledgement(QString syncId);
    // Inside the pull's transaction: the local rows of the record (by UUID or
    // local row id) and its queue items become "synced" under `serverId`, their
    // acknowledgements "acknowledged". Gives {`confirmed`, `sync_ids`};
    // `confirmed` false and nothing touched for a blank UUID or a server id below 1.
    QCoro::Task<Json> confirmEntityFromServerEcho(QString entityUuid, QString localId, QString resource,
                                                  qint64 serverId, DbTxn txn);
    // Records a pulled operation once; a second record of it is ignored.
    // Nothing for "". Database errors reach the caller.
    QCoro::Task<> markOperationApplied(QString operationUuid, QString deviceId, QString resource,
                                       std::optional<qint64> syncVersion, DbTxn* txn = nullptr);
    QCoro::Task<bool> hasAppliedOperation(QString operationUuid, DbTxn* txn = nullptr);
    // Records a movement as applied to stock once; nothing for "". Database
    // errors reach the caller.
    QCoro::Task<> markMovementApplied(QString movementKey, DbTxn* txn = nullptr);
    // Whether the movement key is recorded as applied to stock; false for "".
    // Database errors reach the caller.
    QCoro::Task<bool> hasAppliedMovement(QString movementKey, DbTxn* txn = nullptr);
    // Forgets a movement key; nothing for "", and a failure is ignored.
    QCoro::Task<> removeAppliedMovement(QString movementKey, DbTxn* txn = nullptr);

    // ---- Product identity passes (local_database_product_identity.cpp, local_database_movement_repair.cpp) ----
    //
    // Run by the stock computation before every rebuild. Each repair works in one
    // plain transaction (not under `_dbMutex`), reads rows in rowid order, keeps
    // its changes on the device (no queue row written, no `sync_status` touched)
    // and never fails: errors are confined to a row or a group, or end the pass.

    // Every server id held by several product UUIDs gets one canonical UUID; the
    // stock movements and queue rows of the others are pointed at it and their
    // product rows deleted. Logs "REPAIR_DUPLICATE_PRODUCT_RESOLUTION" per group.
    QCoro::Task<> repairDuplicateProductResolution();
    // One query outside any transaction. Fails with ProductResolutionDivergence
    // ("FATAL_PRODUCT_RESOLUTION_DIVERGENCE", logged first) when a server id is
    // held by several product UUIDs (letter case aside); a database error
    // reaches the caller.
    QCoro::Task<> assertUniqueProductResolution();
    // Checks the resolved product reference of every stock and cash movement
    // against the stored products and repairs, clears or keeps it.
    QCoro::Task<> repairCorruptedStockMovementProductUuids();
    // Gives every stock movement its movement UUID (deleting those without any or
    // with a "legacy-" one), makes the row's `entity_uuid` follow it, and sets,
    // corrects or clears `product_uuid_resolved` through ProductKeyResolver.
    QCoro::Task<> enforceUuidOnlyForStockMovements();

    // ---- Server copies of records (local_database_merge.cpp) ----

    // Stores a record read from the server as the "synced" row of that UUID,
    // replacing any local row of it whole (`created_at` included, nothing merged).
    // The server id is `serverId`, else the payload's `server_id`, else its `id`.
    // A failed write is logged ("DB_UPSERT_FAILED") and reaches the caller. Not
    // from inside a transaction.
    QCoro::Task<> upsertServerEntity(QString entityUuid, Json payload, QString resource,
                                     std::optional<QString> serverId = std::nullopt);

    // ---- Queue repair passes (local_database_repairs.cpp) ----
    //
    // They bring entity rows, queue rows and acknowledgements back into
    // agreement. None takes `_dbMutex`; none may run inside a transaction.

    // The oldest 500 rows not "synced" of `resources` (every resource when none)
    // are examined; a record with a local pending status, a sync type and no
    // live queue item is queued again ("update" when it has a server id, else
    // "create"; priority 10 for expenses). A record that cannot be queued is
    // logged and the pass goes on. Result: `scanned`, `repaired`, `items`.
    QCoro::Task<Json> repairMissingSyncItemsForPendingEntities(std::optional<QStringList> resources = std::nullopt);
    // Records of `resources` marked synced (any letter case) without a server
    // id but with a queue row go back to "pending" with every queue row of
    // theirs, whose acknowledgements are withdrawn; one transaction. Result:
    // `reset`, `items`.
    QCoro::Task<Json> repairFalseSyncedEntitiesWithoutServerId(QStringList resources = falseSyncedRepairResources());
    // Synced expenses with an expense queue item whose UUID the server's
    // complete list (`serverUuids`, any letter case) lacks go back to "pending"
    // without server id; one transaction. Result: `reset`, `items`.
    QCoro::Task<Json> resetLocalDepensesMissingFromCompleteServerList(QSet<QString> serverUuids);
    // The eleven business resources, in the order the false-synced repair takes them.
    static QStringList falseSyncedRepairResources();

    // ---- Local backup document (local_database_backup.cpp) ----

    // The restore's message for a document without a list of records.
    static constexpr const char* kInvalidBackupMessage = "Sauvegarde TiraVend invalide.";

    // Every record and queue row of the open file, oldest first, under the
    // header `app`, `format`, `version`, `generated_at`. Stored payloads come back
    // decoded (text that does not decode gives an empty map). Two plain reads,
    // no transaction; a database error reaches the caller.
    QCoro::Task<Json> exportLocalBackup();
    // Replaces every record and queue row of the open file with those of the
    // document, in one transaction (missing values take the defaults of a
    // restored row and the session's tenant and device). Fails with
    // kInvalidBackupMessage, before touching the file, when `local_entities` is
    // not a list; any database error rolls both tables back and reaches the caller.
    QCoro::Task<> restoreLocalBackup(Json backup);

    // ---- Guest transfer and bulk deletion (local_database_guest.cpp) ----

    // At most this many ids are bound in one DELETE.
    static constexpr int kDeleteChunkSize = 500;

    // The not-synced queue items of the no-user file, read through a read-only
    // connection of their own off the database worker (which waits up to the
    // connection's busy timeout for a writer), whatever file is open. Never
    // fails: no file, no table or any error gives an empty list.
    QCoro::Task<std::vector<GuestPendingItem>> exportGuestPendingSyncItems();
    // Writes each item as a pending record with its queue item in the open file,
    // stamped for its session. Items without a local id are skipped; a failing
    // item falls back to separate record and queue writes whose failures are
    // swallowed. Never fails because of one item.
    QCoro::Task<> importPendingFromGuest(std::vector<GuestPendingItem> items);
    // Empties the records, the queue, its quarantine and the acknowledgements in
    // one transaction; the stock and pull ledgers stay. Returns the number of
    // records and queue rows deleted. A failure deletes nothing and reaches the caller.
    QCoro::Task<qint64> deleteAllLocalUserData();
    // Deletes the demo records and the queue rows that are demo rows or belong to
    // a deleted record (by local id or UUID), in one transaction. A real record's
    // queue row stays even when a demo record names it. Returns the number of
    // rows deleted. A failure on the records reaches the caller; one on the queue
    // is swallowed.
    QCoro::Task<qint64> deleteSandboxEntities();

private:
    using TxnBody = std::function<QCoro::Task<>(DbTxn&)>;

    template <typename Action>
    auto inTransaction(Action action, bool underDbMutex) -> QCoro::Task<TxnResult<Action>>;
    QCoro::Task<> runInTransaction(TxnBody body, bool underDbMutex);
    // The open connection, opening it when needed. A holder of `_dbMutex` does not
    // wait for a switch or close queued behind it on the mutex.
    QCoro::Task<std::shared_ptr<DatabaseWorker>> _safeDatabase(bool holdsDbMutex = false);
    // Single flight: concurrent callers share one opening and its outcome.
    QCoro::Task<std::shared_ptr<DatabaseWorker>> _initDatabase();

    struct Opening {
        AsyncCompletion done;
        std::shared_ptr<DatabaseWorker> worker;
    };

    // First member, so destroyed last: it stops every worker before the rest goes,
    // and it carries the timers and resumptions that must die with this object.
    DatabaseWorkerHost m_host;
    std::shared_ptr<DatabaseWorker> m_worker;
    std::optional<QString> m_userId;
    std::shared_ptr<Opening> m_opening;
    std::shared_ptr<AsyncCompletion> m_closing;
    std::shared_ptr<AsyncCompletion> m_switching;
    AsyncMutex m_dbMutex;
    std::chrono::milliseconds m_closeSettleDelay = kCloseSettleDelay;
};

// ---- Template definitions ----

template <typename F>
auto LocalDatabase::run(F function) -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.run(std::move(function));
}

template <typename Action>
auto LocalDatabase::transaction(Action action) -> QCoro::Task<TxnResult<Action>>
{
    co_return co_await inTransaction(std::move(action), false);
}

template <typename Action>
auto LocalDatabase::runTransaction(Action action) -> QCoro::Task<TxnResult<Action>>
{
    co_return co_await inTransaction(std::move(action), true);
}

template <typename Action>
auto LocalDatabase::inTransaction(Action action, bool underDbMutex) -> QCoro::Task<TxnResult<Action>>
{
    // The bodies are named before the co_await: g++ 12 destroys a capturing
    // lambda written inside a co_await expression twice.
    using Result = TxnResult<Action>;
    if constexpr (std::is_void_v<Result>) {
        TxnBody body = [&action](DbTxn& txn) -> QCoro::Task<> { co_await action(txn); };
        co_await runInTransaction(std::move(body), underDbMutex);
    } else {
        std::optional<Result> result;
        TxnBody body = [&action, &result](DbTxn& txn) -> QCoro::Task<> { result.emplace(co_await action(txn)); };
        co_await runInTransaction(std::move(body), underDbMutex);
        co_return std::move(*result);
    }
}
