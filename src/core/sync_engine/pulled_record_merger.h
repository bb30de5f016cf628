#pragma once

#include "core/db/sync_ledgers.h"
#include "core/sync/safe_upsert.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <optional>
#include <utility>
#include <vector>

class DbTxn;
class PullBatchWrites;
class SqliteConnection;
class EntityStore;
class PulledRowIndex;
class SyncIdempotencyService;

// Matches each pulled change of a batch against the local rows and merges it:
// what the change is about, an operation or movement already applied, the
// server's echo of a movement made here, deletes, a record known by its server
// id, by its business UUID, or new here. An older copy never wins and an empty
// value never erases a stored one, whichever path matched. Rows are looked up
// in the pull's PulledRowIndex and every statement runs on the batch's
// transaction. A change whose own steps fail is skipped (the next pull brings
// it again); other errors reach the caller, who rolls the batch back.
class PulledRecordMerger {
public:
    struct Stores {
        EntityStore& entities;
        SyncLedgers& ledgers;
        SyncIdempotencyService& idempotency;
    };
    // The account's stores.
    static Stores localStores();

    // `rows` outlives the merger; `ownDeviceId` tells this device's movements
    // from another device's.
    PulledRecordMerger(Stores stores, PulledRowIndex& rows, QString ownDeviceId);

    // The changes, already expanded by expandListChanges, in order. The rows
    // index follows the batch's writes itself, so the writes are held and sent
    // in the batch's last job; the first reads the ledgers. `changesSeen` is
    // the connection's change count when the index was last up to date:
    // another count at the batch's start means another writer ran, and the
    // index is read again. `carefully` sends each change's writes at its end,
    // so that a change whose write fails is skipped alone. Gives the change
    // count once the batch's last write ran (-1 when unknown).
    QCoro::Task<qint64> applyBatch(Json changes, DbTxn& txn, qint64 changesSeen, bool carefully = false);

    // The batch matched with no database at hand, on whichever thread runs
    // it: the ledgers are `held` (the batch's entries added to them), the
    // batch's writes and ledger entries end held in `writes` (made without a
    // transaction), its log lines in `logs` and its duplicates counted in
    // `duplicates`, for the caller to send, write and record. `matched` false
    // when a change needed the database: what was done, the rows index
    // included, must then be thrown away and done again in a transaction.
    QCoro::Task<> matchDetached(Json changes, PullBatchWrites& writes, SyncLedgers::Held& held, std::vector<Json>& logs,
                                int& duplicates, bool& matched);
    // The operation UUIDs and plain movement keys the changes name, as the ledgers are asked.
    static std::pair<QStringList, QStringList> ledgerKeysOf(const Json& changes);
    // The connection's change count and what the ledgers hold of these keys, as one job.
    static std::function<std::pair<qint64, SyncLedgers::Held>(SqliteConnection&)>
    changeCountAndLedgers(const QStringList& operations, const QStringList& movements);

    // One change per record: a change whose `payload` (else `data`) is a list
    // becomes one copy of it per element, in order; anything else stays.
    static Json expandListChanges(Json changes);

    // The local movement row the pulled movement echoes: same UUID, same
    // client UUID, or the same correlation key on a row still pending whose
    // pulled device (`pulledDeviceId`) is empty or this device's (`ownDeviceId`).
    // `rows` are the resource's rows, oldest first.
    static std::optional<Json> findLocalMovementForServerPull(const QString& resource, const Json& record,
                                                              const std::vector<Json>& rows,
                                                              const QString& pulledDeviceId,
                                                              const QString& ownDeviceId);
    // "product|IMPACT|quantity with six decimals[|sale:key]"; "" without a
    // product or with a zero quantity.
    static QString movementCorrelationKey(const Json& payload);
    static QString saleKeyFromMovementPayload(const Json& payload);
    static QString canonicalProductUuidFromMovementPayload(const Json& payload);
    // "ENTREE", "AJUSTEMENT" or "SORTIE".
    static QString normalizeMovementImpactTypeForPull(const Json& type);
    // The first row (oldest first) of `rows` holding that business UUID.
    static std::optional<Json> findLocalByClientAlias(const QString& resource, const QString& uuid,
                                                      const std::vector<Json>& rows);

private:
    QCoro::Task<> applyChange(Json change, PullBatchWrites& writes);
    // Tells the index of the row it writes; later writes are the caller's to tell.
    QCoro::Task<SyncMergeResult> merge(Json record, QString resource, PullBatchWrites& writes,
                                       std::optional<QString> providedId = std::nullopt,
                                       std::optional<QString> providedEntityUuid = std::nullopt);

    // The ledger entries of the batch's operations and movements and the
    // connection's change count, read in one job.
    QCoro::Task<> readLedgers(const Json& changes, qint64 changesSeen);
    QCoro::Task<bool> operationApplied(const QString& operationId);
    QCoro::Task<bool> movementApplied(const QString& movementId);
    // Held until the batch ends ("server:" keys go through the idempotency service now).
    QCoro::Task<> markMovementApplied(const QString& movementId);
    void markOperationApplied(const QString& operationId, const QString& deviceId, const QString& resource,
                              std::optional<qint64> syncVersion);
    // A write held for the batch, the row index told of it (no read-back).
    void updatePayload(const QString& uuidOrId, const Json& payload);
    void markSynced(const QString& uuidOrId, const Json& serverId);
    // Routine outcomes are counted and logged once per batch (SYNC_PULL_BATCH_MERGED).
    void count(const char* event);
    void recordDuplicate();
    void countMovementPersisted(const QString& resource);
    void logSummary();

    Stores m_stores;
    PulledRowIndex& m_rows;
    QString m_ownDeviceId;
    PullBatchWrites* m_writes = nullptr;
    int* m_duplicates = nullptr;
    bool m_ledgersRead = false;
    std::set<QString> m_appliedOperations;
    std::set<QString> m_appliedMovements;
    std::vector<std::function<void(SqliteConnection&)>> m_ledgerEntries;
    std::map<std::string, qint64> m_counts;
};
