#include "core/db/local_database.h"

#include "core/db/database_factory_service.h"
#include "core/db/database_file_events.h"
#include "core/db/local_database_schema.h"
#include "core/utils/singleton_registry.h"

#include <QDebug>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <exception>

// QCoro 0.8 moves from a non-const lvalue given to co_return, so members and
// shared state are returned as explicit copies here.

namespace {

// Resumes after `delay`, through a timer owned by `context`: when the context is
// destroyed first, the coroutine is simply never resumed.
class PauseOn {
public:
    PauseOn(QObject* context, std::chrono::milliseconds delay) : m_context(context), m_delay(delay) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QTimer::singleShot(m_delay, m_context, [waiter] { waiter.resume(); });
    }
    void await_resume() const {}

private:
    QObject* m_context;
    std::chrono::milliseconds m_delay;
};

DatabaseFactoryService::OpenOptions schemaOptions()
{
    DatabaseFactoryService::OpenOptions options;
    options.version = LocalDatabaseSchema::kVersion;
    options.onCreate = &LocalDatabaseSchema::create;
    options.onUpgrade = &LocalDatabaseSchema::upgrade;
    return options;
}

} // namespace

LocalDatabase::LocalDatabase() = default;

LocalDatabase::~LocalDatabase() = default;

LocalDatabase& LocalDatabase::instance()
{
    return processInstance<LocalDatabase>();
}

QString LocalDatabase::currentFilePath() const
{
    return m_worker ? m_worker->filePath() : QString();
}

QCoro::Task<> LocalDatabase::init(QString userId)
{
    // One switch at a time; the last caller's file is the one left open.
    while (const auto earlier = m_switching) {
        try {
            co_await earlier->wait();
        } catch (...) {
            // That switch's failure belongs to its own caller.
        }
    }
    if (m_worker && !m_closing && m_userId == userId)
        co_return;

    const auto switching = std::make_shared<AsyncCompletion>();
    m_switching = switching;
    co_await close();
    m_userId = userId;
    std::exception_ptr failure;
    try {
        co_await _initDatabase();
    } catch (...) {
        // Rethrown below, once the waiters of this switch are told.
        failure = std::current_exception();
    }
    m_switching.reset();
    if (failure) {
        switching->fail(failure);
        std::rethrow_exception(failure);
    }
    switching->complete();
}

QCoro::Task<> LocalDatabase::close()
{
    if (const auto running = m_closing) {
        co_await running->wait();
        co_return;
    }
    const auto closing = std::make_shared<AsyncCompletion>();
    m_closing = closing;
    co_await m_dbMutex.acquire();
    if (const auto opening = m_opening) {
        try {
            co_await opening->done.wait();
        } catch (...) {
            // Nothing was opened, so there is nothing to close.
        }
    }
    if (const auto worker = std::exchange(m_worker, nullptr)) {
        m_userId.reset();
        try {
            co_await worker->closeConnection();
        } catch (const std::exception& error) {
            qWarning().noquote() << "DB_CLOSE_FAILED:" << error.what();
        }
        worker->stop();
        co_await PauseOn(&m_host, m_closeSettleDelay);
    }
    m_dbMutex.release();
    m_closing.reset();
    closing->complete();
}

QCoro::Task<DbExecutor> LocalDatabase::databaseSafely()
{
    co_return co_await _executor();
}

QCoro::Task<DbExecutor> LocalDatabase::_executor(DbTxn* txn)
{
    if (txn != nullptr)
        co_return DbExecutor(*txn);
    co_return DbExecutor(co_await _safeDatabase(), DatabaseJob::kConnectionLane);
}

QCoro::Task<std::shared_ptr<DatabaseWorker>> LocalDatabase::_safeDatabase(bool holdsDbMutex)
{
    for (;;) {
        if (!holdsDbMutex) {
            if (const auto switching = m_switching) {
                co_await switching->wait();
                continue;
            }
            if (const auto closing = m_closing) {
                co_await closing->wait();
                continue;
            }
        }
        if (m_worker)
            co_return std::shared_ptr<DatabaseWorker>(m_worker);
        auto worker = co_await _initDatabase();
        // A close that began meanwhile owns that connection now.
        if (!holdsDbMutex && (m_switching || m_closing))
            continue;
        co_return worker;
    }
}

QCoro::Task<std::shared_ptr<DatabaseWorker>> LocalDatabase::_initDatabase()
{
    if (const auto running = m_opening) {
        co_await running->done.wait();
        co_return std::shared_ptr<DatabaseWorker>(running->worker);
    }
    const auto opening = std::make_shared<Opening>();
    m_opening = opening;
    std::exception_ptr failure;
    try {
        const QString path = DatabaseFactoryService::getDatabaseFilePath(m_userId.value_or(QString()));
        opening->worker = co_await DatabaseFactoryService::openDatabaseFile(path, schemaOptions(), m_host);
    } catch (...) {
        // Rethrown below, once the callers sharing this opening are told.
        failure = std::current_exception();
    }
    m_opening.reset();
    if (failure) {
        opening->done.fail(failure);
        std::rethrow_exception(failure);
    }
    m_worker = opening->worker;
    DatabaseFileEvents::instance().noteOpened(m_worker->filePath());
    opening->done.complete();
    co_return std::shared_ptr<DatabaseWorker>(opening->worker);
}

QCoro::Task<std::vector<Json>> LocalDatabase::query(QString sql, Json params)
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.query(std::move(sql), std::move(params));
}

QCoro::Task<std::optional<Json>> LocalDatabase::queryFirst(QString sql, Json params)
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.queryFirst(std::move(sql), std::move(params));
}

QCoro::Task<qint64> LocalDatabase::execute(QString sql, Json params)
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.execute(std::move(sql), std::move(params));
}

QCoro::Task<qint64> LocalDatabase::insert(QString sql, Json params)
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.insert(std::move(sql), std::move(params));
}

QCoro::Task<> LocalDatabase::runInTransaction(TxnBody body, bool underDbMutex)
{
    // The action may outlive this object (a test tearing down mid-transaction):
    // after it, touch members only while the object still exists. The host is
    // the last member to go, so it tells.
    const QPointer<DatabaseWorkerHost> alive(&m_host);
    if (underDbMutex)
        co_await m_dbMutex.acquire();
    const auto releaseMutex = qScopeGuard([&] {
        if (underDbMutex && alive)
            m_dbMutex.release();
    });

    const auto worker = co_await _safeDatabase(underDbMutex);
    const auto lane = worker->newTransactionLane();
    // Not awaited here: the lane's statements queue behind it, and a failed
    // begin fails each of them with its error.
    auto begun = worker->begin(lane, "BEGIN IMMEDIATE");
    DbTxn txn(worker, lane);
    std::exception_ptr failure;
    try {
        co_await body(txn);
        co_await begun;
        co_await worker->commit(lane);
    } catch (...) {
        // Rethrown below, after the rollback.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    co_await worker->rollback(lane);
    std::rethrow_exception(failure);
}
