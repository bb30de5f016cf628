/*
 * Decides what becomes of a queue item whose send failed: another try later, or a final failure
 * that is logged and announced on the event bus.
 */
#include "core/sync_engine/sync_engine.h"

#include "core/db/local_database.h"
#include "core/logging/sync_file_logger.h"
#include "core/sync/retry_policy.h"
#include "core/sync/sync_event_bus.h"
#include "core/sync_engine/sync_transport.h"

namespace {
constexpr qint64 kMaxAttempts = 5;
}

QCoro::Task<> SyncEngine::_handleFailure(SyncItem item, QString error)
{
    // Counts this failure too: an item with retries 3 makes attempt 4 and is rescheduled if the
    // error is retryable, while retries 4 makes attempt 5, which fails the check and ends the item
    // whatever the error.
    const qint64 attempt = item.retries + 1;
    if (RetryPolicy::isRetryable(error) && attempt < kMaxAttempts) {
        co_await LocalDatabase::instance().syncQueue().incrementSyncItemRetry(
            item.id, RetryPolicy::computeNextRetry(int(attempt)), attempt, error);
        co_return;
    }
    co_await LocalDatabase::instance().syncQueue().markSyncItemFailed(item.id, error);
    const Json itemMap = item.toMap();
    SyncFileLogger::logFailure({{"endpoint", toStd(SyncTransport::kChunkPath)},
                                {"item", itemMap},
                                {"reason", toStd(error)},
                                {"retries", attempt}});
    SyncEventBus::emitError(QStringLiteral("Sync failed for %1 (local %2): %3").arg(item.type, item.localId, error),
                            Json{{"item", itemMap}});
}
