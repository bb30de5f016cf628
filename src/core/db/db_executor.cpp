/*
 * Turns each statement into a job that runs on the worker thread in this executor's lane, then
 * awaits its outcome. The jobs own their SQL text and parameters, so they hold nothing that
 * belongs to the calling coroutine. Rows, counts and errors come back through the DbFuture.
 */
#include "core/db/db_executor.h"

#include <utility>

// Each job is named before the co_await: g++ 12 destroys a capturing lambda
// written inside a co_await expression twice.

DbExecutor::DbExecutor(std::shared_ptr<DatabaseWorker> worker, DatabaseWorker::Lane lane)
    : m_worker(std::move(worker)), m_lane(lane)
{
}

QCoro::Task<std::vector<Json>> DbExecutor::query(QString sql, Json params) const
{
    auto job = [sql = toStd(sql), params = std::move(params)](SqliteConnection& c) { return c.query(sql, params); };
    co_return co_await m_worker->submit(m_lane, std::move(job));
}

QCoro::Task<std::optional<Json>> DbExecutor::queryFirst(QString sql, Json params) const
{
    auto job = [sql = toStd(sql), params = std::move(params)](SqliteConnection& c) { return c.queryFirst(sql, params); };
    co_return co_await m_worker->submit(m_lane, std::move(job));
}

QCoro::Task<qint64> DbExecutor::execute(QString sql, Json params) const
{
    auto job = [sql = toStd(sql), params = std::move(params)](SqliteConnection& c) { return c.execute(sql, params); };
    co_return co_await m_worker->submit(m_lane, std::move(job));
}

QCoro::Task<qint64> DbExecutor::insert(QString sql, Json params) const
{
    // Both calls share one job: with two, another insert queued between them could change the
    // rowid that is read.
    auto job = [sql = toStd(sql), params = std::move(params)](SqliteConnection& c) {
        c.execute(sql, params);
        return c.lastInsertRowId();
    };
    co_return co_await m_worker->submit(m_lane, std::move(job));
}
