#include "repositories/movement_lookup.h"

#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/utils/value_text.h"

#include <QDate>

#include <cmath>
#include <set>
#include <string>

namespace {

// The texts below are constant: values are always bound.
#define TV_JSON_OK "json_valid(payload)"
#define TV_WS "char(32, 9, 10, 11, 12, 13)"

// payload.mouvement_uuid, else the row's entity_uuid, as trimmed text.
#define TV_UUID_EXPR                                                                                           \
    "trim(CAST(CASE WHEN " TV_JSON_OK " THEN COALESCE(json_extract(payload, '$.mouvement_uuid'), entity_uuid) " \
    "ELSE entity_uuid END AS TEXT), " TV_WS ")"

// The product of the business key, before its validity test.
#define TV_PRODUCT_EXPR                                                                                          \
    "(CASE WHEN " TV_JSON_OK " THEN lower(trim(CAST(COALESCE(json_extract(payload, '$.product_uuid_resolved'), " \
    "json_extract(payload, '$.produit_uuid_resolved'), json_extract(payload, '$.produit_uuid'), "                \
    "json_extract(payload, '$.product_uuid')) AS TEXT), " TV_WS ")) END)"

// The whole part of a numeric quantity; 'x' for a quantity given as text (read
// by the exact comparison only), 0 when there is none.
#define TV_QTY_EXPR                                                                                            \
    "(CASE WHEN NOT " TV_JSON_OK " THEN 'x' "                                                                  \
    "WHEN json_type(payload, '$.quantite') IN ('integer', 'real') THEN "                                       \
    "CAST(json_extract(payload, '$.quantite') AS INTEGER) "                                                    \
    "WHEN json_type(payload, '$.quantite') IS NOT NULL AND json_type(payload, '$.quantite') <> 'null' THEN 'x' " \
    "WHEN json_type(payload, '$.qte') IN ('integer', 'real') THEN CAST(json_extract(payload, '$.qte') AS INTEGER) " \
    "WHEN json_type(payload, '$.qte') IS NOT NULL AND json_type(payload, '$.qte') <> 'null' THEN 'x' "         \
    "ELSE 0 END)"

// The calendar day the date text starts with; 'x' when it starts otherwise. A
// text that starts with its day is within one day of its UTC instant.
#define TV_DATE_TEXT "substr(COALESCE(json_extract(payload, '$.date_mouvement'), json_extract(payload, '$.date')), 1, 10)"
#define TV_DAY_EXPR                                                                                          \
    "(CASE WHEN " TV_JSON_OK " AND " TV_DATE_TEXT " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN " \
    TV_DATE_TEXT " ELSE 'x' END)"

constexpr const char* kCreateStockUuidIndex =
    "CREATE INDEX IF NOT EXISTS idx_stock_movements_uuid_key ON local_entities(" TV_UUID_EXPR
    ") WHERE resource = 'stock_movements'";
constexpr const char* kCreateCashUuidIndex =
    "CREATE INDEX IF NOT EXISTS idx_caisse_movements_uuid_key ON local_entities(" TV_UUID_EXPR
    ") WHERE resource = 'caisse_movements'";
constexpr const char* kCreateStockBusinessIndex =
    "CREATE INDEX IF NOT EXISTS idx_stock_movements_business_key ON local_entities(" TV_PRODUCT_EXPR ", " TV_QTY_EXPR
    ", " TV_DAY_EXPR ") WHERE resource = 'stock_movements'";

constexpr const char* kColumns = "SELECT id, entity_uuid, server_id, sync_status, created_at, payload FROM local_entities ";

constexpr const char* kStockByUuid = "INDEXED BY idx_stock_movements_uuid_key WHERE resource = 'stock_movements' AND " TV_UUID_EXPR
                                     " = ? ORDER BY created_at ASC, rowid ASC";
constexpr const char* kCashByUuid = "INDEXED BY idx_caisse_movements_uuid_key WHERE resource = 'caisse_movements' AND " TV_UUID_EXPR
                                    " = ? ORDER BY created_at ASC, rowid ASC";
constexpr const char* kStockByBusinessDay =
    "INDEXED BY idx_stock_movements_business_key WHERE resource = 'stock_movements' AND " TV_PRODUCT_EXPR
    " = ? AND " TV_QTY_EXPR " IN (?, ?, 'x') AND " TV_DAY_EXPR " IN (?, ?, ?, 'x') ORDER BY created_at ASC, rowid ASC";
constexpr const char* kStockByBusiness = "INDEXED BY idx_stock_movements_business_key WHERE resource = 'stock_movements' AND " TV_PRODUCT_EXPR
                                         " = ? AND " TV_QTY_EXPR " IN (?, ?, 'x') ORDER BY created_at ASC, rowid ASC";

// Only the statements above use these: files compiled after this one must not see them.
#undef TV_DAY_EXPR
#undef TV_DATE_TEXT
#undef TV_QTY_EXPR
#undef TV_PRODUCT_EXPR
#undef TV_UUID_EXPR
#undef TV_WS
#undef TV_JSON_OK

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
        co_await db.execute(QString::fromLatin1(kCreateStockUuidIndex));
        co_await db.execute(QString::fromLatin1(kCreateCashUuidIndex));
        co_await db.execute(QString::fromLatin1(kCreateStockBusinessIndex));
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
        if (EntityStore::_isDemoPayload(payload, statusText) == demoActive)
            kept.push_back(entityRowMap(row, std::move(payload)));
    }
    return kept;
}

QCoro::Task<std::vector<Json>> select(const char* where, Json params)
{
    const QString sql = QString::fromLatin1(kColumns) + QString::fromLatin1(where);
    DbExecutor db = co_await indexedExecutor();
    std::vector<Json> rows;
    bool retry = false;
    try {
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
    const char* where = kind == Kind::stock ? kStockByUuid : kCashByUuid;
    co_return co_await select(where, std::move(params));
}

QCoro::Task<std::vector<Json>> MovementLookup::stockBusinessCandidates(QString product, double quantity,
                                                                        std::optional<QString> second)
{
    // Quantities that print alike with six decimals lie within 1e-6 of each other.
    Json params = sqlArgs(toStd(product), wholePart(quantity - 1e-6), wholePart(quantity + 1e-6));
    if (!second)
        co_return co_await select(kStockByBusiness, std::move(params));
    const QDate day = QDate::fromString(second->left(10), Qt::ISODate);
    for (int offset : {-1, 0, 1})
        params.push_back(toStd(day.addDays(offset).toString(Qt::ISODate)));
    co_return co_await select(kStockByBusinessDay, std::move(params));
}
