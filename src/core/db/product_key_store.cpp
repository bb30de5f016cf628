/*
 * Finds the canonical UUID of the product a record names. resolveCanonicalProductUuid takes a
 * valid UUID from the record itself, else searches the stored products by product id, then by
 * client UUID, and throws when none of these gives one. The searches read local_entities through
 * storedProducts, and visibleProducts drops the rows that do not belong to the active workspace
 * mode. The caller's transaction is passed down to each query on the way.
 */
#include "core/db/product_key_store.h"

#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The order is a priority: the first key with a valid value wins, so the resolved keys come before
// the plain ones.
constexpr std::array<const char*, 6> kExplicitUuidKeys = {"product_uuid_resolved", "produit_uuid_resolved",
                                                          "produit_uuid",          "product_uuid",
                                                          "produitUuid",           "productUuid"};
// Also in order of priority. The general `id` and `server_id` come last, so {"id": 7,
// "produit_id": 42} gives 42.
constexpr std::array<const char*, 10> kProductIdKeys = {"produit_id",  "product_id",  "produitId", "productId",
                                                        "product_ref", "produit_ref", "productRef", "produitRef",
                                                        "id",          "server_id"};
constexpr std::array<const char*, 4> kClientUuidKeys = {"produit_client_uuid", "client_uuid", "produitClientUuid",
                                                        "clientUuid"};
constexpr const char* kUnresolved = "unresolved_product_key";

// The first explicit UUID key of the map holding a valid UUID, lower-cased; "" when none.
QString explicitUuidOf(const Json& map)
{
    for (const char* key : kExplicitUuidKeys) {
        const auto it = map.find(key);
        if (it == map.end() || it->is_null())
            continue;
        const QString text = toQt(valueText(*it)).trimmed();
        // An invalid value does not end the search; the next key still gets its turn.
        if (validateProductUuid(toStd(text)))
            return text.toLower();
    }
    return {};
}

// The UUID a stored product stands for: its payload's explicit UUID, else its
// row's `entity_uuid` when valid; "" when it carries none.
QString canonicalOfStored(const ProductKeyStore::StoredProduct& product)
{
    // The same extraction as for a record, so an embedded `produit` map counts here too, and the
    // payload wins when it and the column differ.
    const QString fromPayload = ProductKeyStore::extractCanonicalUuid(product.payload);
    if (!fromPayload.isEmpty())
        return fromPayload;
    if (product.entityUuid.is_null())
        return {};
    const QString stored = toQt(valueText(product.entityUuid)).trimmed();
    return validateProductUuid(toStd(stored)) ? stored.toLower() : QString();
}

using ProductMatch = std::function<bool(const Json& payload)>;

// The UUID of the first stored product of the resources, in order, that matches
// and carries a valid UUID; "" when none, or when the products cannot be read.
QCoro::Task<QString> firstMatchingProduct(std::vector<QString> resources, ProductMatch matches, DbTxn* txn)
{
    // The parameters are taken by value because the coroutine suspends at each query, and
    // references to a caller's temporaries might not live that long.
    try {
        // A later resource is queried only when the earlier ones gave no UUID.
        for (const QString& resource : resources) {
            const auto products = co_await ProductKeyStore::storedProducts(resource, txn);
            for (const auto& product : products) {
                if (!matches(product.payload))
                    continue;
                // A match without a valid UUID is passed over, so a later product with the same
                // key can still supply one.
                const QString uuid = canonicalOfStored(product);
                if (!uuid.isEmpty())
                    co_return uuid;
            }
        }
    } catch (...) {
        // A search that cannot be made finds nothing.
    }
    // Reached after a failed query as well as after a search without result, so callers cannot
    // tell the two apart. A failure also skips the resources not yet read.
    co_return QString();
}

// `keyName` becomes the name of the log field that holds `key`, here "product_id" or
// "client_uuid".
void logSelected(const char* source, const char* keyName, Json key, const QString& uuid)
{
    SyncFileLogger::logFailure({{"event", "CANONICAL_UUID_SELECTED"},
                                {"source", source},
                                {keyName, std::move(key)},
                                {"uuid", toStd(uuid)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

} // namespace

QString ProductKeyStore::extractCanonicalUuid(const Json& map)
{
    if (!map.is_object())
        return {};
    const QString own = explicitUuidOf(map);
    if (!own.isEmpty())
        return own;
    // Used only when the outer map gives no valid UUID, and only one level deep: a `produit`
    // inside this one is not looked at.
    const auto embedded = map.find("produit");
    return embedded != map.end() && embedded->is_object() ? explicitUuidOf(*embedded) : QString();
}

// Looks only at the map's own keys, not inside an embedded `produit` as extractCanonicalUuid does.
// {"produit_id": 0, "id": 7} gives 7.
std::optional<std::int64_t> ProductKeyStore::extractProductId(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    for (const char* key : kProductIdKeys) {
        const auto it = map.find(key);
        if (it == map.end() || it->is_null())
            continue;
        const auto id = safeIntNullable(*it);
        if (id && *id > 0)
            return id;
    }
    return std::nullopt;
}

// The text is neither checked as a UUID nor lower-cased, because productUuidByClientUuid compares
// it exactly.
QString ProductKeyStore::extractClientUuid(const Json& map)
{
    if (!map.is_object())
        return {};
    for (const char* key : kClientUuidKeys) {
        const auto it = map.find(key);
        if (it == map.end() || it->is_null())
            continue;
        const QString text = toQt(valueText(*it)).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

namespace {

// The rows a product query gave, as the entity store shows them: only demo rows
// while the demo workspace is active and only the others otherwise, and only
// those whose payload is a map.
std::vector<ProductKeyStore::StoredProduct> visibleProducts(const std::vector<Json>& rows)
{
    // Read once, so that all rows of one result are judged by the same workspace mode.
    const bool demoActive = EntityStore::_isDemoWorkspaceActive();
    std::vector<ProductKeyStore::StoredProduct> products;
    for (const Json& row : rows) {
        const Json& column = row.at("payload");
        // A payload column that is not text becomes a null value, which the next test drops along
        // with text that does not parse to a map.
        Json payload = column.is_string() ? parseJsonLenient(column.get_ref<const std::string&>()) : Json();
        if (!payload.is_object())
            continue;
        const Json& status = row.at("sync_status");
        const auto statusText = status.is_null() ? std::nullopt : std::optional<std::string>(valueText(status));
        if (EntityStore::_isDemoPayload(payload, statusText) != demoActive)
            continue;
        const Json& created = row.at("created_at");
        // The values are given by position, so their order must follow the fields of
        // StoredProduct. A creation time that is not text becomes an empty string.
        products.push_back({row.at("entity_uuid"), row.at("server_id"), row.at("updated_at"), std::move(payload),
                            row.at("rowid").get<std::int64_t>(), created.is_string() ? created.get<std::string>() : "",
                            valueText(row.at("resource"))});
    }
    return products;
}

// visibleProducts reads these columns with at(), which throws when one is missing, so a column can
// leave this list only together with its use there. The trailing space lets a WHERE clause be
// appended.
constexpr const char* kStoredProductColumns =
    "SELECT rowid, resource, entity_uuid, server_id, created_at, updated_at, payload, sync_status FROM local_entities ";
// Rows looked up per statement.
constexpr std::size_t kRowsPerLookup = 200;

} // namespace

QCoro::Task<std::vector<ProductKeyStore::StoredProduct>> ProductKeyStore::storedProducts(QString resource, DbTxn* txn)
{
    const DbExecutor db = co_await LocalDatabase::instance()._executor(txn);
    // The row id settles equal creation times, so a search that takes the first match picks the
    // same product on each run over the same rows.
    const std::vector<Json> rows =
        co_await db.query(QString::fromLatin1(kStoredProductColumns) +
                              QStringLiteral("WHERE resource = ? ORDER BY created_at ASC, rowid ASC"),
                          sqlArgs(toStd(resource)));
    co_return visibleProducts(rows);
}

QCoro::Task<std::vector<ProductKeyStore::StoredProduct>> ProductKeyStore::storedProductRows(std::vector<std::int64_t> rowIds,
                                                                                           DbTxn* txn)
{
    const DbExecutor db = co_await LocalDatabase::instance()._executor(txn);
    std::vector<StoredProduct> products;
    // 450 ids are read in batches of 200, 200 and 50; an empty list runs no statement. An id
    // repeated within a batch gives one row, but one repeated across two batches gives its row
    // twice.
    for (std::size_t first = 0; first < rowIds.size(); first += kRowsPerLookup) {
        const std::size_t count = std::min(kRowsPerLookup, rowIds.size() - first);
        // Row ids are shared by all resources of the table, so the resource test keeps out rows
        // that are not products.
        std::string sql = std::string(kStoredProductColumns) + "WHERE resource IN ('products', 'product', 'produits') "
                                                               "AND rowid IN (";
        Json args = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            sql += i == 0 ? "?" : ", ?";
            args.push_back(rowIds[first + i]);
        }
        sql += ")";
        const std::vector<Json> rows = co_await db.query(QString::fromStdString(sql), std::move(args));
        for (StoredProduct& product : visibleProducts(rows))
            products.push_back(std::move(product));
    }
    co_return products;
}

QCoro::Task<QString> ProductKeyStore::productUuidById(std::int64_t productId, DbTxn* txn)
{
    ProductMatch sameId = [productId](const Json& payload) {
        const auto stored = payload.find("id");
        // Read with the same safeIntNullable as extractProductId, so both sides are understood
        // alike; an id it cannot read gives an empty optional, which equals no number.
        return stored != payload.end() && safeIntNullable(*stored) == productId;
    };
    std::vector<QString> resources = {"products", "product", "produits"};
    co_return co_await firstMatchingProduct(std::move(resources), std::move(sameId), txn);
}

QCoro::Task<QString> ProductKeyStore::productUuidByClientUuid(QString clientUuid, DbTxn* txn)
{
    // Without this, an empty argument would match a product whose stored client UUID is blank.
    if (clientUuid.isEmpty())
        co_return QString();
    // Compared exactly: client UUIDs are not normalised anywhere.
    ProductMatch sameClient = [clientUuid](const Json& payload) {
        const Json* stored =
            firstNonNull(payload, {"client_uuid", "clientUuid", "produit_client_uuid", "produitClientUuid"});
        // Only the stored side is trimmed, so the caller must pass a trimmed text, as
        // extractClientUuid returns it.
        return stored != nullptr && toQt(valueText(*stored)).trimmed() == clientUuid;
    };
    std::vector<QString> resources = {"products"};
    co_return co_await firstMatchingProduct(std::move(resources), std::move(sameClient), txn);
}

QCoro::Task<QString> ProductKeyStore::resolveCanonicalProductUuid(Json keys, DbTxn* txn)
{
    QString uuid = extractCanonicalUuid(keys);
    // Logged at the end: "sync" when the record itself held the UUID, "db" when a stored product
    // gave it.
    const char* source = "sync";
    // Keys that are not a map offer nothing to search by and go straight to the failure below.
    if (uuid.isEmpty() && keys.is_object()) {
        source = "db";
        // Only the first usable id is tried. If no stored product has it, the search moves on to
        // the client UUID, not to the remaining id keys.
        if (const auto productId = extractProductId(keys)) {
            uuid = co_await productUuidById(*productId, txn);
            if (!uuid.isEmpty())
                logSelected("db_product_id", "product_id", *productId, uuid);
        }
        // Left empty once the id has given a UUID, so a match by id wins over one by client UUID.
        const QString clientUuid = uuid.isEmpty() ? extractClientUuid(keys) : QString();
        if (!clientUuid.isEmpty()) {
            uuid = co_await productUuidByClientUuid(clientUuid, txn);
            if (!uuid.isEmpty())
                logSelected("db_client_uuid", "client_uuid", toStd(clientUuid), uuid);
        }
    }
    // Logged before the throw, with the whole map as a sample, or the value as text when it is not
    // a map. The exception reaches the caller at its co_await.
    if (uuid.isEmpty()) {
        SyncFileLogger::logFailure({{"event", "UNRESOLVED_PRODUCT_KEY"},
                                    {"source", "resolveProductUuid"},
                                    {"movement_sample", keys.is_object() ? keys : Json(valueText(keys))},
                                    {"error", kUnresolved},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
        throw std::runtime_error(kUnresolved);
    }
    // A UUID found in the database thus leaves two entries, CANONICAL_UUID_SELECTED and this one;
    // a UUID from the record leaves only this one.
    SyncFileLogger::logFailure({{"event", "UUID_RESOLUTION_SOURCE"},
                                {"source", source},
                                {"uuid", toStd(uuid)},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
    co_return uuid;
}
