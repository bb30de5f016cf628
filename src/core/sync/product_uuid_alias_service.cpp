/*
 * Maps the UUIDs of duplicated products to one canonical UUID, both for single lookups and for a
 * repair that rewrites stored records and queued items. The map is kept in memory with the records
 * it came from, the product write version and the workspace mode. A call reuses it when nothing
 * was written, patches it with the rows written since, or rebuilds it from a full read. Records
 * are keyed by resource, creation time and row id, so a patched row is filed as a full read would
 * file it.
 */
#include "core/sync/product_uuid_alias_service.h"

#include "core/db/alias_repair_store.h"
#include "core/db/entity_store.h"
#include "core/db/local_database.h"
#include "core/db/product_write_watch.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The order counts: a resource's position is the first part of a record's sort key in the cache.
constexpr std::array<const char*, 3> kProductResources = {"products", "product", "produits"};
// A stored product's own UUID keys, and the product reference fields of other records.
constexpr std::array<const char*, 6> kProductUuidKeys = {"produit_uuid",          "product_uuid",
                                                         "product_uuid_resolved", "produit_uuid_resolved",
                                                         "produitUuid",           "productUuid"};
constexpr std::array<const char*, 3> kProductListKeys = {"lignes", "lines", "items"};
const QStringList kProductRewrittenResources = {"stock_movements", "sales"};
const QStringList kQueueTypes = {"stock_movement", "sale"};
const QStringList kProductQueueStatuses = {"pending", "waiting_dependency", "failed", "error"};

bool isProductUuid(const QString& text)
{
    return validateProductUuid(toStd(text));
}

QString productKeyText(const Json& payload, std::initializer_list<const char*> keys)
{
    const Json* value = firstNonNull(payload, keys);
    return value ? UuidAliasRecord::lowerText(*value) : QString();
}

// A queued item's `depends_on` list with its aliases replaced; any other value kept.
Json productDependsOn(const Json& value, const ProductUuidAliasService::AliasMap& aliasMap)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return value;
    const Json decoded = parseJsonLenient(value.get_ref<const std::string&>());
    if (!decoded.is_array())
        return value;
    // The list is written out again even when no element matched. That does no harm to the change
    // count, as the caller comes here only after the payload has changed.
    Json list = Json::array();
    for (const Json& element : decoded) {
        const auto canonical = aliasMap.constFind(UuidAliasRecord::lowerText(element));
        list.push_back(canonical != aliasMap.constEnd() ? Json(toStd(*canonical)) : element);
    }
    return list.dump();
}

using ProductRead = std::function<QCoro::Task<std::vector<ProductKeyStore::StoredProduct>>()>;

// The products a read gives; none when it failed (logged).
QCoro::Task<std::optional<std::vector<ProductKeyStore::StoredProduct>>> readProductsBestEffort(ProductRead read)
{
    // The optional separates a failed read from one that found no product; the cache may be built
    // on the second but not on the first.
    std::optional<std::vector<ProductKeyStore::StoredProduct>> products;
    std::function<QCoro::Task<>()> step = [&]() -> QCoro::Task<> { products = co_await read(); };
    co_await runBestEffortAsync("PRODUCT_UUID_ALIAS_MAP_READ_FAILED", std::move(step));
    co_return products;
}

} // namespace

ProductUuidAliasService& ProductUuidAliasService::instance()
{
    return processInstance<ProductUuidAliasService>();
}

// A text that is not a valid product UUID is passed over, not just a blank one: with
// `produit_uuid` "12" and a valid `product_uuid`, the second is taken. Empty when neither the
// payload nor the row has a valid one.
QString ProductUuidAliasService::_extractProductUuid(const Json& payload, const Json& rowEntityUuid)
{
    for (const char* key : kProductUuidKeys) {
        const auto it = payload.find(key);
        if (it == payload.end())
            continue;
        const QString text = UuidAliasRecord::lowerText(*it);
        if (isProductUuid(text))
            return text;
    }
    const QString stored = UuidAliasRecord::lowerText(rowEntityUuid);
    return isProductUuid(stored) ? stored : QString();
}

// The name is part of the key even when it is blank: code "a1" gives "code:a1|name:", and with
// name "pen" it gives "code:a1|name:pen", so these two are not grouped. With neither, the key is
// empty and the product stays out of the map.
QString ProductUuidAliasService::_businessKey(const QString& code, const QString& name)
{
    if (!code.isEmpty())
        return QStringLiteral("code:%1|name:%2").arg(code, name);
    return name.isEmpty() ? QString() : QStringLiteral("name:") + name;
}

// Puts one row into the cache, replacing what it held for that row. `records` and `orderOfRow`
// must change together: the second finds a row's key in the first from its row id alone.
void ProductUuidAliasService::_keepRecord(CachedMap& cached, int resourceIndex,
                                          const ProductKeyStore::StoredProduct& product)
{
    // The old entry goes first because the new key may differ, for example after a change of
    // resource. Inserting alone would then leave the row in the cache twice.
    if (const auto held = cached.orderOfRow.find(product.rowId); held != cached.orderOfRow.end()) {
        cached.records.erase(held->second);
        cached.orderOfRow.erase(held);
    }
    // A negative index means removal only.
    if (resourceIndex < 0)
        return;
    const QString uuid = _extractProductUuid(product.payload, product.entityUuid);
    const QString key = _businessKey(productKeyText(product.payload, {"code", "code_barres"}),
                                     productKeyText(product.payload, {"nom", "name"}));
    // Tested after the removal, so a product that has lost its code and name also leaves the
    // cache.
    if (uuid.isEmpty() || key.isEmpty())
        return;
    // The row id settles ties between products of one resource with the same creation time, which
    // would otherwise overwrite each other.
    const RecordOrder order{resourceIndex, product.createdAt, product.rowId};
    cached.records.insert_or_assign(order, UuidAliasRecord::of(uuid, key, product.payload, product.serverId,
                                                               product.entityUuid, product.updatedAt));
    cached.orderOfRow[product.rowId] = order;
}

ProductUuidAliasService::AliasMap ProductUuidAliasService::_mapOfRecords(const CachedMap& cached)
{
    std::vector<UuidAliasRecord> records;
    records.reserve(cached.records.size());
    for (const auto& [order, record] : cached.records)
        records.push_back(record);
    // The validity check goes along as the predicate, so the map is made under the same rule as
    // the extraction of the UUIDs.
    return UuidAliasRecord::aliasMapOf(records, isProductUuid);
}

// Brings the cached records up to date for the given rows without touching the map or its version,
// which the caller sets afterwards. False means that the caller must do a full read.
QCoro::Task<bool> ProductUuidAliasService::_patchCachedRecords(std::vector<std::int64_t> rows, DbTxn* txn)
{
    ProductRead readRows = [&rows, txn]() { return ProductKeyStore::storedProductRows(rows, txn); };
    const std::optional<std::vector<ProductKeyStore::StoredProduct>> products =
        co_await readProductsBestEffort(std::move(readRows));
    // `m_cached` is tested again because another call may have reset it while this one was
    // suspended in the read.
    if (!products || !m_cached)
        co_return false;
    // A written row that is not read back (deleted, no longer a product or not
    // shown in this workspace) leaves the map.
    for (const std::int64_t row : rows)
        _keepRecord(*m_cached, -1, ProductKeyStore::StoredProduct{.rowId = row});
    for (const auto& product : *products) {
        // A resource outside the list gives the end position, 3, and so a place after the three
        // known ones.
        const auto index = std::find(kProductResources.begin(), kProductResources.end(), product.resource);
        _keepRecord(*m_cached, static_cast<int>(index - kProductResources.begin()), product);
    }
    co_return true;
}

QCoro::Task<ProductUuidAliasService::AliasMap> ProductUuidAliasService::buildAliasMap(DbTxn* txn)
{
    // Read before the rows: a product written while they are read is read again at the next call.
    const quint64 writeVersion = ProductWriteWatch::version();
    // Part of what makes the cache valid: records read in one workspace mode must not answer for
    // the other.
    const bool demo = EntityStore::_isDemoWorkspaceActive();
    if (m_cached && m_cached->demo == demo) {
        if (m_cached->writeVersion == writeVersion)
            co_return AliasMap(m_cached->map);
        // Only the rows written since the map was made are read again.
        if (const auto written = ProductWriteWatch::rowsChangedSince(m_cached->writeVersion)) {
            // When the patch fails, or when the changed rows are not known, control falls through
            // to the full read below.
            if (co_await _patchCachedRecords(*written, txn)) {
                m_cached->map = _mapOfRecords(*m_cached);
                // The version taken before the read is stored, not the current one. If it was 7
                // and a write during the read makes it 8, the next call sees 7 against 8 and reads
                // that row again.
                m_cached->writeVersion = writeVersion;
                co_return AliasMap(m_cached->map);
            }
        }
    }

    // Built in a local value, so the shared cache is not seen half filled while the reads below
    // are suspended.
    CachedMap cached{{}, writeVersion, demo, {}, {}};
    bool complete = true;
    for (int index = 0; index < static_cast<int>(kProductResources.size()); ++index) {
        const char* resource = kProductResources[static_cast<std::size_t>(index)];
        ProductRead readResource = [resource, txn]() { return ProductKeyStore::storedProducts(resource, txn); };
        const std::optional<std::vector<ProductKeyStore::StoredProduct>> products =
            co_await readProductsBestEffort(std::move(readResource));
        // One failed resource does not stop the others; it only bars the result from being kept.
        complete = complete && products.has_value();
        if (!products)
            continue;
        for (const auto& product : *products)
            _keepRecord(cached, index, product);
    }
    cached.map = _mapOfRecords(cached);
    // Copied before the move below empties `cached`.
    AliasMap map = cached.map;
    // A map made from a partial read still serves this call but is not kept, so the next call
    // reads everything again instead of missing aliases until the next write.
    if (complete)
        m_cached = std::move(cached);
    else
        m_cached.reset();
    co_return map;
}

QCoro::Task<QString> ProductUuidAliasService::resolveAlias(QString uuid, DbTxn* txn)
{
    const QString key = uuid.trimmed().toLower();
    // A text that is not a product UUID comes back trimmed and lower-cased, without building the
    // map.
    if (!isProductUuid(key))
        co_return key;
    const AliasMap aliasMap = co_await buildAliasMap(txn);
    // The default is the key itself, so a product without duplicates resolves to its own UUID and
    // callers need no separate case.
    co_return aliasMap.value(key, key);
}

// Handles the direct fields, the embedded `produit` map and the elements of the line lists. The
// last two come back into this function, so a line that embeds a product is rewritten as well.
bool ProductUuidAliasService::_rewriteProductReferences(Json& payload, const AliasMap& aliasMap)
{
    bool changed = false;
    // The rewrite is called before `|| changed`, so that a first hit does not keep the remaining
    // fields from being rewritten.
    for (const char* field : kProductUuidKeys)
        changed = UuidAliasRecord::rewriteField(payload, field, aliasMap) || changed;
    const UuidAliasRecord::PayloadRewrite nested = [&aliasMap](Json& inner) {
        return _rewriteProductReferences(inner, aliasMap);
    };
    changed = UuidAliasRecord::rewriteNested(payload, "produit", nested) || changed;
    for (const char* key : kProductListKeys)
        changed = UuidAliasRecord::rewriteListElements(payload, key, nested) || changed;
    return changed;
}

QCoro::Task<qint64> ProductUuidAliasService::_repairLocalEntities(AliasMap aliasMap)
{
    // Refers to the by-value parameter, which lives in the coroutine frame until the awaited
    // rewrite is done.
    AliasRepairStore::PayloadRewrite rewrite = [&aliasMap](Json& payload) {
        return _rewriteProductReferences(payload, aliasMap);
    };
    co_return co_await AliasRepairStore::rewriteEntities(kProductRewrittenResources, std::move(rewrite),
                                                         AliasRepairStore::StatusRule::WaitingDependencyToPending,
                                                         "PRODUCT_UUID_ALIAS_REPAIR_ROW_FAILED");
}

QCoro::Task<qint64> ProductUuidAliasService::_repairSyncQueue(AliasMap aliasMap)
{
    // `depends_on` follows only a payload that changed.
    AliasRepairStore::QueueRewrite rewrite = [&aliasMap](Json& payload, Json& dependsOn) {
        // Returning early leaves `dependsOn` untouched and reports the item as unchanged.
        if (!_rewriteProductReferences(payload, aliasMap))
            return false;
        dependsOn = productDependsOn(dependsOn, aliasMap);
        return true;
    };
    co_return co_await AliasRepairStore::rewriteQueue(kProductQueueStatuses, kQueueTypes, std::move(rewrite),
                                                      "PRODUCT_UUID_ALIAS_REPAIR_ROW_FAILED");
}

QCoro::Task<qint64> ProductUuidAliasService::repairAllProductAliases(QString source)
{
    // Read without a transaction, through the same cache as resolveAlias. Both steps below get a
    // copy of this one map, so entities and queued items are folded onto the same UUIDs even if
    // products change in between.
    const AliasMap aliasMap = co_await buildAliasMap();
    if (aliasMap.isEmpty())
        co_return 0;
    qint64 repaired = co_await _repairLocalEntities(aliasMap);
    repaired += co_await _repairSyncQueue(aliasMap);
    // A run that rewrote nothing leaves no record, so repeated repairs do not fill the log.
    if (repaired > 0)
        SyncFileLogger::logFailure({{"event", "PRODUCT_UUID_ALIAS_REPAIR_DONE"},
                                    {"source", toStd(source)},
                                    {"aliases", aliasMap.size()},
                                    {"repaired", repaired},
                                    {"timestamp", toStd(SyncTime::nowLocalIso())}});
    co_return repaired;
}
