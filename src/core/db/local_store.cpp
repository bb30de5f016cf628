/*
 * Hands out the database's executor and the UTC time from SyncTime, and reads a count row, where
 * anything but an integer in `c` gives 0.
 */
#include "core/db/local_store.h"

#include "core/db/local_database.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

QCoro::Task<DbExecutor> LocalStore::_executor(DbTxn* txn)
{
    return m_db._executor(txn);
}

QString LocalStore::_nowUtcIso()
{
    return SyncTime::nowUtcIso();
}

qint64 LocalStore::_countOf(const std::optional<Json>& row)
{
    if (!row)
        return 0;
    const Json* count = firstNonNull(*row, {"c"});
    return count != nullptr && count->is_number_integer() ? count->get<qint64>() : 0;
}
