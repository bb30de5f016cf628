#pragma once

#include "core/db/database_job.h"
#include "core/db/db_future.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

class DatabaseWorkerHost;
class QThread;

// One dedicated thread that owns the SQLite connection of one open file and runs
// every job on it in arrival order. While a transaction is open, only the jobs of
// that transaction's lane run; jobs of the connection and of other transactions
// wait until it commits or rolls back. The worker runs every queued job before
// it stops; a job queued after the connection closed fails with "DATABASE_CLOSED".
// Once the file has been quiet for kIdleCheckpointDelay, the worker copies the
// write-ahead log into it, so that a commit (a sale) does not wait for that copy.
class DatabaseWorker final {
    Q_DISABLE_COPY_MOVE(DatabaseWorker)

public:
    using Lane = DatabaseJob::Lane;

    static constexpr std::chrono::milliseconds kIdleCheckpointDelay{250};

    // Starts the thread. Results are delivered through `host`, which must outlive
    // the thread (it stops every attached worker when destroyed).
    static std::shared_ptr<DatabaseWorker> start(DatabaseWorkerHost& host, QString filePath);
    DatabaseWorker(DatabaseWorkerHost& host, QString filePath);
    ~DatabaseWorker();

    // A number that tells connections apart (diagnostics, tests).
    quint64 id() const { return m_id; }
    const QString& filePath() const { return m_filePath; }

    // Queues `function(SqliteConnection&)` in `lane`; never blocks.
    template <typename F>
    auto submit(Lane lane, F function) -> DbFuture<std::invoke_result_t<F&, SqliteConnection&>>
    {
        return submitAs(lane, DatabaseJob::Kind::Statement, std::move(function));
    }

    Lane newTransactionLane();
    // Transaction control. `begin` opens the lane once the connection is free;
    // a failed begin fails every later job of the lane with the same error.
    DbFuture<void> begin(Lane lane, const char* beginSql);
    DbFuture<void> commit(Lane lane);
    // Ends the lane whatever happened; never fails.
    DbFuture<void> rollback(Lane lane);
    // Closes the connection after every job queued before it (and after any open transaction).
    DbFuture<void> closeConnection();

    // Runs what is left, rolls back a transaction that can no longer finish,
    // closes the connection and joins the thread. Called on the host's thread.
    void stop();

private:
    template <typename F>
    auto submitAs(Lane lane, DatabaseJob::Kind kind, F function) -> DbFuture<std::invoke_result_t<F&, SqliteConnection&>>
    {
        using R = std::invoke_result_t<F&, SqliteConnection&>;
        auto completion = std::make_shared<dbdetail::Completion<R>>(m_host);
        enqueue(std::make_unique<FunctionJob<R, F>>(lane, kind, std::move(function), completion));
        return DbFuture<R>(std::move(completion));
    }

    void enqueue(std::unique_ptr<DatabaseJob> job);
    void run();
    std::unique_ptr<DatabaseJob> takeRunnable();
    void process(DatabaseJob& job);
    std::exception_ptr refusal(const DatabaseJob& job) const;
    void abandonOpenTransaction();
    // A passive copy of the log into the file, between jobs, outside any transaction.
    void checkpointQuietFile();

    DatabaseWorkerHost* m_host;
    const QString m_filePath;
    const quint64 m_id;
    std::unique_ptr<QThread> m_thread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::unique_ptr<DatabaseJob>> m_queue;
    bool m_stopping = false;
    Lane m_nextLane = 1;

    // Worker-thread state.
    SqliteConnection m_connection;
    Lane m_openLane = DatabaseJob::kConnectionLane;
    std::map<Lane, std::exception_ptr> m_failedBegins;
    bool m_closed = false;
    bool m_ranSinceCheckpoint = false;
};
