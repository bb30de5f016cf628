#pragma once

#include "core/db/local_store.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <string>

class SqliteConnection;

// `sync_ack` says whether a queue item counts as acknowledged; the
// acknowledgement is strong only when the record is "synced" with a server id
// above 0. `applied_operations` and `applied_movements` keep what the pull and
// the stock already applied.
class SyncLedgers final : public LocalStore {
public:
    using LocalStore::LocalStore;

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
    // acknowledgements "acknowledged"; its queued "update" items stay as they
    // are (a change made after the creation). Gives {`confirmed`, `sync_ids`};
    // `confirmed` false and nothing touched for a blank UUID or a server id below 1.
    QCoro::Task<Json> confirmEntityFromServerEcho(QString entityUuid, QString localId, QString resource,
                                                  qint64 serverId, DbTxn txn);
    // The same as work for the database thread at `now`, for a caller that
    // sends it with its other writes in one job.
    static std::function<Json(SqliteConnection&)> serverEchoEntry(QString entityUuid, QString localId,
                                                                  QString resource, qint64 serverId, std::string now);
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
    // Of these operation UUIDs and movement keys, those the ledgers hold, read
    // in one job. Database errors reach the caller.
    struct Held {
        std::set<QString> operations;
        std::set<QString> movements;
    };
    QCoro::Task<Held> heldAmong(QStringList operationUuids, QStringList movementKeys, DbTxn* txn = nullptr);
    // The same read as work for the database thread, for a caller that sends it with other work in one job.
    static std::function<Held(SqliteConnection&)> heldReader(const QStringList& operationUuids,
                                                             const QStringList& movementKeys);
    // The statements of markOperationApplied and markMovementApplied (without
    // their log line) as work for the database thread, for a caller that sends
    // a batch's ledger entries in one job. Keys must not be "".
    static std::function<void(SqliteConnection&)> operationEntry(QString operationUuid, QString deviceId,
                                                                 QString resource, std::optional<qint64> syncVersion);
    static std::function<void(SqliteConnection&)> movementEntry(QString movementKey);
    // Forgets a movement key; nothing for "", and a failure is ignored.
    QCoro::Task<> removeAppliedMovement(QString movementKey, DbTxn* txn = nullptr);

private:
    // Whether a ledger count ("SELECT COUNT(*) AS c ... WHERE key = ?") finds
    // `key`; "" never is there.
    QCoro::Task<bool> ledgerHolds(const char* sql, QString key, DbTxn* txn);
};
