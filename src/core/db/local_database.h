#pragma once

#include "core/db/async_completion.h"
#include "core/db/database_worker_host.h"
#include "core/db/db_executor.h"
#include "core/db/entity_store.h"
#include "core/db/guest_transfer.h"
#include "core/db/local_backup_document.h"
#include "core/db/local_repairs.h"
#include "core/db/local_store.h"
#include "core/db/sync_ledgers.h"
#include "core/db/sync_queue_store.h"
#include "core/utils/async_mutex.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The per-account SQLite database ("databases/ordamontex_<user>.db") and the one
// connection to it, owned by a worker thread. Every operation is a coroutine
// awaited on the user-interface thread.
//
// Connection rules:
// - The first request opens the file of the current user id (the no-user file
//   when none); `init` switches files, `close` closes. Requests that arrive
//   while a switch or a close is under way wait for its end: they never reach
//   the file being left nor a closing connection.
// - While a transaction runs, statements sent to the connection wait until it
//   ends; inside a transaction every statement goes through its DbTxn.
// - `_dbMutex` (FIFO) is taken only by `runTransaction` and `close`.
//
// The records, the queue and the ledgers are read and written by the stores over
// this file (EntityStore, SyncQueueStore, SyncLedgers, LocalRepairs,
// LocalBackupDocument, GuestTransfer), reached through the accessors below: a new
// operation goes into the store of its rows, never here. An operation that may
// run inside a caller's transaction takes `DbTxn* txn = nullptr` and runs its
// statements on `co_await _executor(txn)`.
class LocalDatabase final {
    Q_DISABLE_COPY_MOVE(LocalDatabase)

public:
    // Pause after a close before the file may be opened again.
    static constexpr std::chrono::milliseconds kCloseSettleDelay{300};

    template <typename Action>
    using TxnResult = typename std::invoke_result_t<Action&, DbTxn&>::value_type;

    LocalDatabase();
    ~LocalDatabase();
    static LocalDatabase& instance();

    // ---- File and connection (local_database.cpp) ----

    // Switches to the file of `userId` ("" selects the no-user file); nothing
    // when that file is already open. A failure of the new open reaches the
    // caller and leaves no connection (the next request retries that file).
    QCoro::Task<> init(QString userId);
    // Closes the open file after every transaction and statement already sent
    // to it, then pauses kCloseSettleDelay; never fails.
    QCoro::Task<> close();
    std::optional<QString> currentUserId() const { return m_userId; }
    // The open file's path; empty when none is open.
    QString currentFilePath() const;
    bool isOpen() const { return m_worker != nullptr; }
    // The connection for code that runs SQL of its own; opens the file first when needed.
    QCoro::Task<DbExecutor> databaseSafely();
    // The caller's transaction when given, else the connection.
    QCoro::Task<DbExecutor> _executor(DbTxn* txn = nullptr);

    void setCloseSettleDelayForTesting(std::chrono::milliseconds delay) { m_closeSettleDelay = delay; }

    // ---- Statements on the connection (see DbExecutor) ----

    QCoro::Task<std::vector<Json>> query(QString sql, Json params = Json::array());
    QCoro::Task<std::optional<Json>> queryFirst(QString sql, Json params = Json::array());
    QCoro::Task<qint64> execute(QString sql, Json params = Json::array());
    QCoro::Task<qint64> insert(QString sql, Json params = Json::array());
    template <typename F>
    auto run(F function) -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>;

    // ---- Transactions (local_database.cpp) ----

    // One SQLite transaction ("BEGIN IMMEDIATE"): `action(DbTxn&)` returns a
    // QCoro::Task of any result; commit when it completes, roll back when it
    // throws (the error reaches the caller unchanged).
    template <typename Action>
    auto transaction(Action action) -> QCoro::Task<TxnResult<Action>>;
    // The same under `_dbMutex`, for the work that must run strictly one after
    // another and never overlap a close (pull batches, the sale rollback).
    // The mutex is released in every case. Not re-entrant: the action must not
    // call runTransaction, init or close.
    template <typename Action>
    auto runTransaction(Action action) -> QCoro::Task<TxnResult<Action>>;
    AsyncMutex& _dbMutex() { return m_dbMutex; }

    // ---- The stores over this file ----

    EntityStore& entities() { return m_entities; }
    SyncQueueStore& syncQueue() { return m_syncQueue; }
    SyncLedgers& ledgers() { return m_ledgers; }
    LocalRepairs& repairs() { return m_repairs; }
    LocalBackupDocument& backupDocument() { return m_backupDocument; }
    GuestTransfer& guestTransfer() { return m_guestTransfer; }

private:
    using TxnBody = std::function<QCoro::Task<>(DbTxn&)>;

    template <typename Action>
    auto inTransaction(Action action, bool underDbMutex) -> QCoro::Task<TxnResult<Action>>;
    QCoro::Task<> runInTransaction(TxnBody body, bool underDbMutex);
    // The open connection, opening it when needed. A holder of `_dbMutex` does not
    // wait for a switch or close queued behind it on the mutex.
    QCoro::Task<std::shared_ptr<DatabaseWorker>> _safeDatabase(bool holdsDbMutex = false);
    // Single flight: concurrent callers share one opening and its outcome.
    QCoro::Task<std::shared_ptr<DatabaseWorker>> _initDatabase();

    struct Opening {
        AsyncCompletion done;
        std::shared_ptr<DatabaseWorker> worker;
    };

    // First member, so destroyed last: it stops every worker before the rest goes,
    // and it carries the timers and resumptions that must die with this object.
    DatabaseWorkerHost m_host;
    std::shared_ptr<DatabaseWorker> m_worker;
    std::optional<QString> m_userId;
    std::shared_ptr<Opening> m_opening;
    std::shared_ptr<AsyncCompletion> m_closing;
    std::shared_ptr<AsyncCompletion> m_switching;
    AsyncMutex m_dbMutex;
    std::chrono::milliseconds m_closeSettleDelay = kCloseSettleDelay;
    EntityStore m_entities{*this};
    SyncQueueStore m_syncQueue{*this};
    SyncLedgers m_ledgers{*this};
    LocalRepairs m_repairs{*this};
    LocalBackupDocument m_backupDocument{*this};
    GuestTransfer m_guestTransfer{*this};
};

// ---- Template definitions ----

template <typename F>
auto LocalDatabase::run(F function) -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>
{
    const DbExecutor db = co_await _executor();
    co_return co_await db.run(std::move(function));
}

template <typename Action>
auto LocalDatabase::transaction(Action action) -> QCoro::Task<TxnResult<Action>>
{
    co_return co_await inTransaction(std::move(action), false);
}

template <typename Action>
auto LocalDatabase::runTransaction(Action action) -> QCoro::Task<TxnResult<Action>>
{
    co_return co_await inTransaction(std::move(action), true);
}

template <typename Action>
auto LocalDatabase::inTransaction(Action action, bool underDbMutex) -> QCoro::Task<TxnResult<Action>>
{
    // The bodies are named before the co_await: g++ 12 destroys a capturing
    // lambda written inside a co_await expression twice.
    using Result = TxnResult<Action>;
    if constexpr (std::is_void_v<Result>) {
        TxnBody body = [&action](DbTxn& txn) -> QCoro::Task<> { co_await action(txn); };
        co_await runInTransaction(std::move(body), underDbMutex);
    } else {
        std::optional<Result> result;
        TxnBody body = [&action, &result](DbTxn& txn) -> QCoro::Task<> { result.emplace(co_await action(txn)); };
        co_await runInTransaction(std::move(body), underDbMutex);
        co_return std::move(*result);
    }
}

template <typename Action>
QCoro::Task<LocalStore::TxnResult<Action>> LocalStore::transaction(Action action)
{
    return m_db.transaction(std::move(action));
}

template <typename Action>
QCoro::Task<LocalStore::TxnResult<Action>> LocalStore::runTransaction(Action action)
{
    return m_db.runTransaction(std::move(action));
}
