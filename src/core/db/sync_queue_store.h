#pragma once

#include <cstddef>

#include "core/db/local_store.h"
#include "core/db/sync_queue_entry.h"
#include "core/db/sync_queue_row.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// One `sync_queue` row per outgoing change. Times are UTC text of one fixed
// width (SyncTime::nowUtcIso) and are compared as text. Each operation reads
// the clock once. None takes `_dbMutex`; only markEntitiesAndSyncItemsSynced
// is one transaction, the others are separate statements.
class SyncQueueStore final : public LocalStore {
public:
    using LocalStore::LocalStore;

    // Rows handed out by one getPendingSyncItems call unless the caller says otherwise.
    static constexpr int kDefaultPendingLimit = 50;
    // At most this many "processing" rows are released per call.
    static constexpr int kStaleReleaseLimit = 200;
    // Rows listed by the diagnostic snapshot of expense items.
    static constexpr int kDebugSnapshotLimit = 20;
    // A row keeps at most this many bytes of its last error (UTF-8): an error
    // may carry a whole server answer, and the row is read on every pass.
    static constexpr std::size_t kMaxLastErrorBytes = 2048;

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
    // after now), highest priority first, then oldest, as queue entries with the
    // payload decoded. A row whose payload is not a JSON object is skipped and
    // logged ("SYNC_ITEM_PAYLOAD_NOT_A_MAP"). Database errors reach the caller.
    QCoro::Task<std::vector<SyncQueueEntry>> getPendingSyncItems(int limit = kDefaultPendingLimit,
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
    // A row still "processing" goes back to "pending" with a new `updated_at`,
    // nothing else: used when its request never left the device or the session
    // expired, so the item spends no attempt.
    QCoro::Task<> returnProcessingSyncItemToPending(QString syncId);
    // The item and its record "synced" (payload `pending` false), then the
    // acknowledgement marked. Never fails once the file is open.
    QCoro::Task<> markSyncItemSynced(QString syncId);
    // The server's explicit acknowledgements ({`client_uuid`, `server_id`} maps),
    // in one transaction: each record gets its server id and "synced", and so do
    // its queue rows; rows of the UUID queued only under its local id move to the
    // quarantine. Mappings with a null or blank UUID or server id are skipped.
    QCoro::Task<> markEntitiesAndSyncItemsSynced(std::vector<Json> mappings);
    // Moves the item to `sync_queue_quarantine` under `reason` while it is in
    // one of `statuses`: it is neither sent nor counted as synced. True when
    // it was moved. Database errors reach the caller.
    QCoro::Task<bool> quarantineSyncItem(QString syncId, QStringList statuses, QString reason);
    // "processing" rows not changed since `threshold` ago (null `updated_at`
    // first, at most kStaleReleaseLimit) back to "pending", optionally only of
    // `types` (trimmed, lower-cased). Gives {`released`, `items`}.
    QCoro::Task<Json> releaseStaleProcessingSyncItems(std::chrono::milliseconds threshold,
                                                      std::optional<QStringList> types = std::nullopt);
    // {`pending`, `failed`, `synced`, `waiting_dependency`, `syncing`,
    // `failed_final`, `retry_waiting`} in that order.
    QCoro::Task<Json> getSyncQueueCounts();
    // Rows of one status, oldest first, in their short form; corrupt payloads are
    // skipped as in getPendingSyncItems.
    QCoro::Task<std::vector<SyncQueueEntry>> getSyncItemsByStatus(QString status, int limit);
    // The latest expense and expense category rows: {`counts` by "type:status", `latest`}.
    QCoro::Task<Json> debugSyncQueueSnapshot();

    // ---- Queue and acknowledgement rows of a write ----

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
};
