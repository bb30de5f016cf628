/*
 * Puts one sync_queue row back to pending, but only while it is still processing, so a row in
 * another status is left alone.
 */
#include "core/db/local_database.h"

#include "core/db/sql_args.h"
#include "core/values/sync_time.h"

QCoro::Task<> LocalDatabase::returnProcessingSyncItemToPending(QString syncId)
{
    const std::string now = toStd(SyncTime::nowUtcIso());
    const DbExecutor db = co_await _executor();
    co_await db.execute("UPDATE sync_queue SET status = 'pending', updated_at = ? WHERE id = ? AND status = 'processing'",
                        sqlArgs(now, toStd(syncId)));
}
