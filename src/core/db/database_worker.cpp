#include "core/db/database_worker.h"

#include "core/db/database_error.h"
#include "core/db/database_worker_host.h"

#include <QDebug>
#include <QThread>

#include <sqlite3.h>

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<quint64> g_nextWorkerId{1};

std::exception_ptr errorOf(const char* code)
{
    return std::make_exception_ptr(DatabaseError(code, SQLITE_MISUSE));
}

// Rows read here (a rebuild's year of movements) are freed later on other
// threads, into this thread's allocator arena. With fast bins, those millions
// of small blocks wait there unmerged, and the next large allocation of this
// thread merges them all at once: the first write after a rebuild stood still
// for that pass (a tenth of a second per 100,000 movements). Without them,
// each block is merged as it is freed, on the thread that frees it.
void mergeFreedBlocksAtOnce()
{
    static std::once_flag set;
    std::call_once(set, [] {
        if (mallopt(M_MXFAST, 0) == 0)
            qWarning().noquote() << "DB_ALLOCATOR_SETTING_REFUSED";
    });
}

} // namespace

std::shared_ptr<DatabaseWorker> DatabaseWorker::start(DatabaseWorkerHost& host, QString filePath)
{
    mergeFreedBlocksAtOnce();
    auto worker = std::make_shared<DatabaseWorker>(host, std::move(filePath));
    host.attach(worker);
    return worker;
}

DatabaseWorker::DatabaseWorker(DatabaseWorkerHost& host, QString filePath)
    : m_host(&host), m_filePath(std::move(filePath)), m_id(g_nextWorkerId.fetch_add(1))
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("tiravend-db-%1").arg(m_id));
    m_thread->start();
}

DatabaseWorker::~DatabaseWorker()
{
    stop();
}

DatabaseWorker::Lane DatabaseWorker::newTransactionLane()
{
    std::lock_guard lock(m_mutex);
    return m_nextLane++;
}

DbFuture<void> DatabaseWorker::begin(Lane lane, const char* beginSql)
{
    return submitAs(lane, DatabaseJob::Kind::Begin, [beginSql](SqliteConnection& c) { c.execute(beginSql); });
}

DbFuture<void> DatabaseWorker::commit(Lane lane)
{
    return submitAs(lane, DatabaseJob::Kind::Commit, [](SqliteConnection& c) { c.execute("COMMIT"); });
}

DbFuture<void> DatabaseWorker::rollback(Lane lane)
{
    return submitAs(lane, DatabaseJob::Kind::Rollback, [](SqliteConnection& c) {
        // SQLite may have rolled back already (a failed COMMIT, a full disk).
        if (c.inTransaction())
            c.execute("ROLLBACK");
    });
}

DbFuture<void> DatabaseWorker::closeConnection()
{
    return submitAs(DatabaseJob::kConnectionLane, DatabaseJob::Kind::Close,
                    [](SqliteConnection& c) { c.close(); });
}

void DatabaseWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread)
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

void DatabaseWorker::enqueue(std::unique_ptr<DatabaseJob> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_queue.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        // The thread is gone: nothing will ever run this job.
        job->finish(errorOf("DATABASE_CLOSED"));
        return;
    }
    m_wake.notify_one();
}

void DatabaseWorker::run()
{
    for (;;) {
        std::unique_ptr<DatabaseJob> job;
        bool quiet = false;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [&] { return (job = takeRunnable()) != nullptr || m_stopping; };
            if (m_ranSinceCheckpoint && m_openLane == DatabaseJob::kConnectionLane)
                quiet = !m_wake.wait_for(lock, kIdleCheckpointDelay, ready);
            else
                m_wake.wait(lock, ready);
            if (!quiet && !job && m_queue.empty())
                break;
        }
        if (quiet) {
            checkpointQuietFile();
        } else if (job) {
            process(*job);
        } else {
            // Stopping with jobs held behind a transaction whose owner will never end it.
            abandonOpenTransaction();
        }
    }
    m_connection.close();
}

void DatabaseWorker::checkpointQuietFile()
{
    m_ranSinceCheckpoint = false;
    if (m_closed || !m_connection.isOpen() || m_connection.inTransaction())
        return;
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(m_connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                             &copiedFrames);
    // Busy or read-only: the next quiet moment, or the commit past the log limit, copies it.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED && (rc & 0xff) != SQLITE_READONLY)
        qWarning().noquote() << "DB_IDLE_CHECKPOINT_FAILED:" << rc;
}

std::unique_ptr<DatabaseJob> DatabaseWorker::takeRunnable()
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (m_openLane == DatabaseJob::kConnectionLane || (*it)->lane() == m_openLane) {
            auto job = std::move(*it);
            m_queue.erase(it);
            return job;
        }
    }
    return nullptr;
}

std::exception_ptr DatabaseWorker::refusal(const DatabaseJob& job) const
{
    if (m_closed)
        return job.kind() == DatabaseJob::Kind::Close ? nullptr : errorOf("DATABASE_CLOSED");
    const bool laneJob = job.lane() != DatabaseJob::kConnectionLane && job.kind() != DatabaseJob::Kind::Begin;
    if (!laneJob || job.lane() == m_openLane || job.kind() == DatabaseJob::Kind::Rollback)
        return nullptr;
    // The transaction never began or has already ended.
    const auto failed = m_failedBegins.find(job.lane());
    return failed != m_failedBegins.end() ? failed->second : errorOf("DB_TRANSACTION_NOT_OPEN");
}

void DatabaseWorker::process(DatabaseJob& job)
{
    m_ranSinceCheckpoint = true;
    std::exception_ptr error = refusal(job);
    const bool laneOpen = job.lane() == m_openLane && m_openLane != DatabaseJob::kConnectionLane;
    const bool skipRollback = job.kind() == DatabaseJob::Kind::Rollback && !laneOpen;
    if (!error && !skipRollback) {
        try {
            job.execute(m_connection);
        } catch (...) {
            // Reaches the job's waiter through finish() below.
            error = std::current_exception();
        }
    }
    switch (job.kind()) {
    case DatabaseJob::Kind::Begin:
        if (error)
            m_failedBegins[job.lane()] = error;
        else
            m_openLane = job.lane();
        break;
    case DatabaseJob::Kind::Commit:
        if (!error)
            m_openLane = DatabaseJob::kConnectionLane;
        break;
    case DatabaseJob::Kind::Rollback:
        if (error)
            qWarning().noquote() << "DB_ROLLBACK_FAILED";
        if (laneOpen)
            m_openLane = DatabaseJob::kConnectionLane;
        m_failedBegins.erase(job.lane());
        error = nullptr;
        break;
    case DatabaseJob::Kind::Close:
        m_closed = true;
        break;
    case DatabaseJob::Kind::Statement:
        break;
    }
    job.finish(error);
}

void DatabaseWorker::abandonOpenTransaction()
{
    qWarning().noquote() << "DB_TRANSACTION_ABANDONED: rolled back while the database stops";
    if (m_connection.inTransaction()) {
        try {
            m_connection.execute("ROLLBACK");
        } catch (const std::exception& error) {
            qWarning().noquote() << "DB_ROLLBACK_FAILED:" << error.what();
        }
    }
    m_failedBegins.erase(m_openLane);
    m_openLane = DatabaseJob::kConnectionLane;
}
