#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <string>

class DbTxn;

// Keeps pulled and pushed changes from being applied twice: the operation
// ledger (`applied_operations`), the movement ledger (`applied_movements`,
// one canonical key per movement) and the test of a pulled payload against the
// stored record. A pull batch is bracketed by startBatch / endBatch, whose
// bookkeeping only serves diagnostics. Every database step runs through the
// caller's transaction when one is given. The session's runtime reset clears
// the memory, the server key cache included.
//
// Movement keys: a movement's lower-case UUID when known, otherwise "server:"
// followed by the server's id of the movement. Keys may arrive as a UUID in any
// case, "uuid:<UUID>", "server:<id>[:more]", or "legacy-..." (never recorded).
class SyncIdempotencyService final {
    Q_DISABLE_COPY_MOVE(SyncIdempotencyService)

public:
    SyncIdempotencyService();
    static SyncIdempotencyService& instance();

    // Opens the pull batch whose bookkeeping the calls below add to.
    void startBatch(QString batchId);
    // Closes the open batch and forgets its bookkeeping; the server key cache stays.
    void endBatch();
    // As endBatch, and the server key cache is emptied too (the runtime reset).
    void resetForTesting();

    // Whether the server operation was already applied; false for "" (without a
    // read) and on any failure.
    QCoro::Task<bool> operationAlreadyApplied(QString operationUuid, DbTxn* txn = nullptr);
    // Records the operation once; nothing for "". A failed write reaches the caller.
    QCoro::Task<> markOperationApplied(QString operationUuid, QString deviceId, QString resource,
                                       std::optional<qint64> syncVersion, DbTxn* txn);

    // The written form of a movement key brought to one form: trimmed, "uuid:"
    // dropped, "server:<id>:more" cut to "server:<id>", otherwise lower-cased;
    // "" for "" and "legacy-" keys.
    static QString normalizeMovementKey(const QString& key);
    // The ledger key of the movement: a UUID as it is; a "server:" key as the
    // UUID of the stored movement (stock or cash movement, stock, sale) with that
    // server id, cached for the life of the process, or itself when none is found.
    QCoro::Task<QString> resolveCanonicalMovementKey(QString key, DbTxn* txn = nullptr);
    // Whether the movement is in the ledger. An entry kept under its "server:"
    // key is moved to the movement's UUID. False on any failure.
    QCoro::Task<bool> movementAlreadyApplied(QString key, DbTxn* txn = nullptr);
    // Records the movement under its canonical key ("MARK_MOVEMENT_APPLIED") and
    // drops the entry of its "server:" key once the UUID is known. Nothing for a
    // key without a canonical form. A failed ledger write reaches the caller.
    QCoro::Task<> markMovementApplied(QString key, DbTxn* txn);

    // Whether the stored row of the record (findLocalEntity) holds the same
    // payload, local identifiers aside. Keys count in their order. False when
    // no row is found; never throws.
    QCoro::Task<bool> isIdenticalPayload(QString resource, Json payload, std::optional<QString> entityUuid,
                                         std::optional<QString> serverId, DbTxn* txn = nullptr);
    // The entity row map of the record by `entityUuid`, else by `serverId`;
    // none when neither finds it or a lookup fails.
    QCoro::Task<std::optional<Json>> findLocalEntity(QString resource, std::optional<QString> entityUuid,
                                                     std::optional<QString> serverId, DbTxn* txn = nullptr);

    // Counts one payload the merge left alone; nothing outside a batch.
    void recordSkippedPayload();
    // Counts one pulled change skipped as already applied; nothing outside a batch.
    void recordDuplicate();

    const std::optional<QString>& currentBatchId() const { return m_currentBatchId; }
    // The counters of the open batch by name; empty outside a batch.
    const std::map<std::string, qint64>& batchMetrics() const { return m_batchMetrics; }
    // Canonical movement keys met as applied in the open batch.
    const std::set<QString>& seenMovementKeys() const { return m_seenMovementKeys; }
    // Per canonical key, how many more times the open batch met it.
    const std::map<QString, qint64>& movementHitCounts() const { return m_movementHitCounts; }
    // "server:<id>" to the movement UUID found for it.
    const std::map<QString, QString>& serverKeyCache() const { return m_serverKeyCache; }

    // The keys that name a record on one device only; they never make two payloads differ.
    static Json withoutLocalIdentifiers(const Json& payload);

private:
    // Adds 1 to a counter of the open batch; nothing outside a batch.
    void countMetric(const char* name);
    // Notes a canonical key met as applied in the open batch; true when it was met before.
    bool noteSeenMovement(const QString& canonical);

    std::optional<QString> m_currentBatchId;
    std::set<QString> m_seenMovementKeys;
    std::map<QString, qint64> m_movementHitCounts;
    std::map<std::string, qint64> m_batchMetrics;
    std::map<QString, QString> m_serverKeyCache;
};
