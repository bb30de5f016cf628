#pragma once

#include "core/db/database_worker.h"
#include "core/db/sql_args.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Where statements go: the open connection itself, or one transaction of it
// (see DbTxn). Every value is bound from the JSON parameter array; SQL text holds
// constant identifiers only. Errors (DatabaseError) reach the awaiting caller.
// Await these on the user-interface thread only.
class DbExecutor {
public:
    DbExecutor(std::shared_ptr<DatabaseWorker> worker, DatabaseWorker::Lane lane);

    // Rows as JSON objects in column order: INTEGER → integer, REAL → real,
    // TEXT → text, NULL → null.
    QCoro::Task<std::vector<Json>> query(QString sql, Json params = Json::array()) const;
    // The first row, or none.
    QCoro::Task<std::optional<Json>> queryFirst(QString sql, Json params = Json::array()) const;
    // The number of rows changed.
    QCoro::Task<qint64> execute(QString sql, Json params = Json::array()) const;
    // Runs an INSERT and returns the rowid of the row it added.
    QCoro::Task<qint64> insert(QString sql, Json params = Json::array()) const;

    // Runs `function(SqliteConnection&)` on the worker thread, in this executor's
    // place in the order, and returns its result: for many statements in a row
    // without a thread hop each. The function must not keep the connection.
    template <typename F>
    auto run(F function) const -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>
    {
        co_return co_await m_worker->submit(m_lane, std::move(function));
    }

    bool isTransaction() const { return m_lane != DatabaseJob::kConnectionLane; }
    // Tells open connections apart: a new opening of a file gives a new number.
    quint64 connectionId() const { return m_worker->id(); }
    const QString& filePath() const { return m_worker->filePath(); }

private:
    std::shared_ptr<DatabaseWorker> m_worker;
    DatabaseWorker::Lane m_lane;
};

// The transaction an action receives from LocalDatabase::transaction or
// runTransaction. Inside the action every statement must go through it (or an
// executor made from it): a statement sent to the connection itself would wait
// for this very transaction to end. Using it after the action returned fails
// with "DB_TRANSACTION_NOT_OPEN".
class DbTxn final : public DbExecutor {
public:
    using DbExecutor::DbExecutor;
};
