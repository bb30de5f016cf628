#pragma once

#include "core/network/api_response.h"
#include "core/sync_engine/pulled_record_merger.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LocalDatabase;
class PulledRowIndex;

// One pull: asks the server for every change since the stored cursor, applies
// the answer in batches of kBatchSize records (list changes expanded first),
// each batch one transaction merged by a PulledRecordMerger, then moves the
// cursor. The local rows the batches search are read once, before the first
// batch and outside its transaction. The cursor moves only after the whole
// answer was applied; a failed batch leaves the batches before it committed.
// A batch is matched on a worker thread, outside any transaction, against the
// index and the ledgers read with it; its transaction is then one job with its
// writes, and the next batch is matched while it commits. A batch that needed
// the database while matching, or whose transaction failed (another writer
// ran meanwhile, a write failed), is applied again in its transaction, and the
// pull goes on that way: matched there, its writes in its last job; when that
// job fails, the batch is rolled back and applied again change by change, the
// failing change left out.
class SyncPullApplier {
public:
    // Measured against 25, 50 and 200: fewer commits (each one synced to
    // disk) without a longer read wait behind a batch.
    static constexpr int kBatchSize = 100;
    static constexpr const char* kStockSnapshotRefused =
        "SYNC_PULL_BLOCKED_STOCK_RESOURCE: server stock snapshot resource cannot be applied locally";

    struct Stores {
        LocalDatabase& database;
        PulledRecordMerger::Stores merge;
    };
    struct Transport {
        std::function<QCoro::Task<std::optional<ApiResponse>>(Json request)> pull;
        std::function<QCoro::Task<QString>()> deviceId;
    };
    // Caches, stock and point-of-sale data after an applied answer. Never throws.
    using FinalizeStep = std::function<QCoro::Task<>(bool posRelevant, bool stockRelevant)>;

    SyncPullApplier(Stores stores, Transport transport, FinalizeStep finalize = {});
    ~SyncPullApplier();
    static Stores localStores();
    static Transport serverTransport();

    // One pull: {ok, pulled_count, per, body}, or {ok: false, pulled_count: 0}
    // with `message` ("no_response" or the failure's text) or `statusCode`.
    // Never throws.
    QCoro::Task<Json> run();
    // {ok, pulled_count, per, body, pos_relevant, stock_relevant}. Throws
    // kStockSnapshotRefused before any batch for a stock snapshot, and the
    // error of a failed batch (the batches before it stay committed).
    QCoro::Task<Json> apply(Json answer);

    // Called after each batch's commit, outside its transaction, with the
    // batch's changes (the stock counts a batch's movements by their rows).
    // Must not throw.
    using BatchCommitted = std::function<QCoro::Task<>(const Json& batch)>;
    static void setBatchCommitted(BatchCommitted hook);

    // The latest instant of any key containing "updated", at any depth.
    static std::optional<QDateTime> extractMaxUpdatedAt(const Json& answer);
    // Consecutive lists of kBatchSize elements, the last one shorter.
    static std::vector<Json> chunkList(const Json& list);

private:
    struct MatchedBatch;
    // The batch matched and written in its transaction (the rare way, and
    // the way back after a detached batch failed).
    QCoro::Task<> applyBatch(Json batch, int number, const QString& ownDeviceId);
    // The batch matched on a worker thread against the index and m_held.
    QCoro::Task<std::unique_ptr<MatchedBatch>> matchOffThread(Json batch, QString ownDeviceId);
    // Its writes in one job of one transaction, refused when the connection's
    // change count is no longer `expected` (another writer ran since the index
    // was up to date). Gives the change count after them.
    QCoro::Task<qint64> commitMatched(MatchedBatch& matched, qint64 expected);
    // A committed detached batch's duplicates and log lines.
    void publish(const MatchedBatch& matched);
    // Tells the stock what a committed batch brought.
    QCoro::Task<> afterCommit(const Json& batch);

    Stores m_stores;
    Transport m_transport;
    FinalizeStep m_finalize;
    std::unique_ptr<PulledRowIndex> m_rows;
    // The connection's change count after the last batch: another writer
    // between two batches makes what the index read stale.
    qint64 m_changesSeen = -1;
    // What the ledgers hold of the answer's keys, kept by the detached batches.
    SyncLedgers::Held m_held;
};
