/*
 * Finds stored movements that may duplicate a given one, through queries tied to named indexes.
 * Both public lookups bind their values and end in select, which makes sure the connection has the
 * indexes, runs the query, tries once more after a failure and keeps the rows of the workspace
 * shown. The values must be pushed in the order of the placeholders in the chosen text.
 */
#include "repositories/movement_lookup.h"

#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/local_database_schema_sql.h"
#include "core/utils/value_text.h"

#include <QDate>

#include <cmath>
#include <set>
#include <string>

namespace {

using schemasql::kMovementUuidKey;
using schemasql::kStockBusinessDay;
using schemasql::kStockBusinessProduct;
using schemasql::kStockBusinessQuantity;

// The texts below are constant: values are always bound.
const std::string kColumns = "SELECT id, entity_uuid, server_id, sync_status, created_at, payload FROM local_entities ";

// INDEXED BY makes SQLite refuse the statement when the index is missing or unusable, instead of
// scanning the table; select relies on that error to make the indexes again.
const std::string kStockByUuid = "INDEXED BY " + schemasql::kStockUuidKeyIndexName +
                                 " WHERE resource = 'stock_movements' AND " + kMovementUuidKey +
                                 " = ? ORDER BY created_at ASC, rowid ASC";
const std::string kCashByUuid = "INDEXED BY " + schemasql::kCashUuidKeyIndexName +
                                " WHERE resource = 'caisse_movements' AND " + kMovementUuidKey +
                                " = ? ORDER BY created_at ASC, rowid ASC";
// 'x' is accepted beside the bound values, so a row whose quantity expression gives 'x' is a
// candidate for whatever quantity is asked.
const std::string kStockByBusiness = "INDEXED BY " + schemasql::kStockBusinessKeyIndexName +
                                     " WHERE resource = 'stock_movements' AND " + kStockBusinessProduct + " = ? AND " +
                                     kStockBusinessQuantity + " IN (?, ?, 'x')";
const std::string kStockByBusinessDay =
    kStockByBusiness + " AND " + kStockBusinessDay + " IN (?, ?, ?, 'x') ORDER BY created_at ASC, rowid ASC";
const std::string kStockByBusinessAnyDay = kStockByBusiness + " ORDER BY created_at ASC, rowid ASC";

// Connections (DbExecutor::connectionId) whose file has the indexes.
std::set<quint64>& indexedConnections()
{
    static std::set<quint64> ids;
    return ids;
}

QCoro::Task<DbExecutor> indexedExecutor()
{
    const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
    if (!indexedConnections().contains(db.connectionId())) {
        // Made at opening; a file that lost them since (a restored copy) gets them here.
        for (const std::string& index : schemasql::kMovementLookupIndexes)
            co_await db.execute(QString::fromStdString(index));
        // Recorded only after the whole loop, so a failure halfway leaves the connection unmarked
        // and the next lookup starts again.
        indexedConnections().insert(db.connectionId());
    }
    co_return db;
}

std::vector<Json> visibleRowMaps(const std::vector<Json>& rows)
{
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    std::vector<Json> kept;
    for (const Json& row : rows) {
        Json payload = decodeEntityPayload(row.at("payload"));
        const Json& status = row.at("sync_status");
        const std::optional<std::string> statusText =
            status.is_null() ? std::nullopt : std::optional<std::string>(valueText(status));
        // Demo rows are kept only in the demo and the others only outside it; the test needs the
        // decoded payload, which is then moved into the row map.
        if (EntityStore::_isDemoPayload(payload, statusText) == demoActive)
            kept.push_back(entityRowMap(row, std::move(payload)));
    }
    return kept;
}

QCoro::Task<std::vector<Json>> select(const std::string& where, Json params)
{
    const QString sql = QString::fromStdString(kColumns + where);
    DbExecutor db = co_await indexedExecutor();
    std::vector<Json> rows;
    bool retry = false;
    try {
        // `params` is passed without a move because the second attempt needs it again. That
        // attempt sits outside the handler, where co_await is allowed, and its error reaches the
        // caller.
        rows = co_await db.query(sql, params);
    } catch (...) {
        // The file may have lost its indexes (a restored copy): made again once.
        indexedConnections().erase(db.connectionId());
        retry = true;
    }
    if (retry) {
        db = co_await indexedExecutor();
        rows = co_await db.query(sql, std::move(params));
    }
    co_return visibleRowMaps(rows);
}

// Drops the fraction towards zero, so 2.7 gives 2 and -2.7 gives -2. The limits lie just inside
// the 64-bit range, since converting a double beyond it is undefined.
std::int64_t wholePart(double value)
{
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

} // namespace

QCoro::Task<std::vector<Json>> MovementLookup::byMovementUuid(Kind kind, QString uuid)
{
    Json params = Json::array();
    params.push_back(toStd(uuid.trimmed()));
    const std::string& where = kind == Kind::stock ? kStockByUuid : kCashByUuid;
    co_return co_await select(where, std::move(params));
}

// The two whole parts differ only near an integer: quantity 3 gives 2 (from 2.999999) and 3 (from
// 3.000001), while 2.5 gives 2 twice. Asking for both keeps a stored 2.9999999 among the
// candidates for 3.
QCoro::Task<std::vector<Json>> MovementLookup::stockBusinessCandidates(QString product, double quantity,
                                                                        std::optional<QString> second)
{
    // Quantities that print alike with six decimals lie within 1e-6 of each other.
    Json params = sqlArgs(toStd(product), wholePart(quantity - 1e-6), wholePart(quantity + 1e-6));
    // Without a second there is no day to bind, and the three values so far fill this text's
    // placeholders.
    if (!second)
        co_return co_await select(kStockByBusinessAnyDay, std::move(params));
    const QDate day = QDate::fromString(second->left(10), Qt::ISODate);
    // The days before and after are accepted too, so a stored day one off from the UTC day is
    // still found. For the first of a month, the last day of the month before, the first and the
    // second are bound.
    for (int offset : {-1, 0, 1})
        params.push_back(toStd(day.addDays(offset).toString(Qt::ISODate)));
    co_return co_await select(kStockByBusinessDay, std::move(params));
}
