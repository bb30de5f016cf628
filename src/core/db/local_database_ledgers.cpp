/*
 * Tells whether a movement key is in the applied_movements ledger, reading through the caller's
 * transaction when there is one.
 */
#include "core/db/local_database.h"

#include "core/db/sql_args.h"
#include "core/utils/product_id_utils.h"

QCoro::Task<bool> LocalDatabase::hasAppliedMovement(QString movementKey, DbTxn* txn)
{
    // An empty key counts as not applied and opens no connection.
    if (movementKey.isEmpty())
        co_return false;
    const DbExecutor db = co_await _executor(txn);
    const auto row = co_await db.queryFirst("SELECT COUNT(*) AS c FROM applied_movements WHERE movement_uuid = ?",
                                            sqlArgs(toStd(movementKey)));
    co_return row && safeInt(row->value("c", Json())) > 0;
}
