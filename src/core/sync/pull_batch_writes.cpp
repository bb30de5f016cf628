/*
 * Queues SQL writes as closures and runs them, in the order they were added, within the next job
 * sent to the transaction. A query puts its own statement at the end of that job, while flush
 * sends the closures alone. Without a transaction both throw, and takeHeld hands the queue to the
 * caller.
 */
#include "core/sync/pull_batch_writes.h"

#include "core/db/db_executor.h"

#include <stdexcept>

PullBatchWrites::PullBatchWrites(DbTxn& txn)
    : m_txn(&txn)
{
}

PullBatchWrites::PullBatchWrites() = default;

DbTxn& PullBatchWrites::txn()
{
    if (m_txn == nullptr) {
        m_neededDatabase = true;
        throw std::logic_error("PULL_BATCH_WITHOUT_TRANSACTION");
    }
    return *m_txn;
}

std::vector<PullBatchWrites::Write> PullBatchWrites::takeHeld()
{
    std::vector<Write> held = std::move(m_held);
    m_held.clear();
    return held;
}

PullBatchWrites::~PullBatchWrites() = default;

void PullBatchWrites::add(Write write)
{
    m_held.push_back(std::move(write));
}

void PullBatchWrites::execute(std::string sql, Json params)
{
    m_held.push_back([sql = std::move(sql), params = std::move(params)](SqliteConnection& connection) {
        connection.execute(sql, params);
    });
}

QCoro::Task<std::vector<Json>> PullBatchWrites::query(std::string sql, Json params)
{
    // Asked for before the queue is emptied, so that when this throws the held writes are still
    // there for takeHeld.
    DbTxn& transaction = txn();
    // Moved out before the job runs: if the job fails, these writes are no longer held and a later
    // flush does not send them again.
    std::vector<Write> held = std::move(m_held);
    m_held.clear();
    auto job = [held = std::move(held), sql = std::move(sql), params = std::move(params)](SqliteConnection& connection) {
        for (const Write& write : held)
            write(connection);
        return connection.query(sql, params);
    };
    co_return co_await transaction.run(std::move(job));
}

QCoro::Task<std::optional<Json>> PullBatchWrites::queryFirst(std::string sql, Json params)
{
    std::vector<Json> rows = co_await query(std::move(sql), std::move(params));
    if (rows.empty())
        co_return std::nullopt;
    co_return std::move(rows.front());
}

QCoro::Task<> PullBatchWrites::flush()
{
    DbTxn& transaction = txn();
    if (m_held.empty())
        co_return;
    std::vector<Write> held = std::move(m_held);
    m_held.clear();
    auto job = [held = std::move(held)](SqliteConnection& connection) {
        for (const Write& write : held)
            write(connection);
    };
    co_await transaction.run(std::move(job));
}
