#pragma once

#include "core/db/db_executor.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <type_traits>

class LocalDatabase;

// What every store over the local database shares: its statements run on the
// database's connection, or on the caller's transaction when one is passed
// down, and its transactions are the database's own.
class LocalStore {
public:
    template <typename Action>
    using TxnResult = typename std::invoke_result_t<Action&, DbTxn&>::value_type;

    explicit LocalStore(LocalDatabase& db) : m_db(db) {}

    static QString _nowUtcIso();
    // The value of a "SELECT COUNT(*) AS c" row; 0 when absent or unreadable.
    static qint64 _countOf(const std::optional<Json>& row);

protected:
    // The caller's transaction when given, else the connection.
    QCoro::Task<DbExecutor> _executor(DbTxn* txn = nullptr);
    // LocalDatabase::transaction and runTransaction; defined in local_database.h,
    // where the database is complete.
    template <typename Action>
    QCoro::Task<TxnResult<Action>> transaction(Action action);
    template <typename Action>
    QCoro::Task<TxnResult<Action>> runTransaction(Action action);

    LocalDatabase& m_db;
};
