#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <optional>
#include <string>

class DbTxn;

// Keeps pulled changes from being applied twice. For now: whether a pulled
// payload is the one already stored, and the count of payloads a pull batch
// skipped. The bookkeeping lives in memory; the session's runtime reset clears it.
class SyncIdempotencyService final {
    Q_DISABLE_COPY_MOVE(SyncIdempotencyService)

public:
    SyncIdempotencyService();
    static SyncIdempotencyService& instance();

    // Whether the stored row of the record (by `entityUuid`, else by `serverId`,
    // read through `txn`) holds the same payload, local identifiers aside. Keys
    // count in their order. False when no row is found; never throws.
    QCoro::Task<bool> isIdenticalPayload(QString resource, Json payload, std::optional<QString> entityUuid,
                                         std::optional<QString> serverId, DbTxn* txn = nullptr);

    // Opens the pull batch whose counters the calls below add to.
    void startBatch(QString batchId);
    // Counts one payload the merge left alone; nothing outside a batch.
    void recordSkippedPayload();
    // Forgets the open batch and every counter (the runtime reset).
    void resetForTesting();

    const std::optional<QString>& currentBatchId() const { return m_currentBatchId; }
    // The counters of the open batch by name; empty outside a batch.
    const std::map<std::string, qint64>& batchMetrics() const { return m_batchMetrics; }

    // The keys that name a record on one device only; they never make two payloads differ.
    static Json withoutLocalIdentifiers(const Json& payload);

private:
    std::optional<QString> m_currentBatchId;
    std::map<std::string, qint64> m_batchMetrics;
};
