#pragma once

#include "core/db/product_key_store.h"
#include "core/sync/uuid_alias_record.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

class DbTxn;

// Folds duplicate products: groups the stored copies of one product by code and
// name, chooses one canonical UUID per group, tells which canonical UUID a
// product UUID stands for, and rewrites the product references of stock
// movements, sales and their queued items. The duplicate rows stay. The map is
// kept with the product records it was made from; after product writes (an
// edit, a new or pulled product) only the rows written are read again and the
// map is made again from the kept records (each push item asks for it once per
// product it names).
class ProductUuidAliasService final {
    Q_DISABLE_COPY_MOVE(ProductUuidAliasService)

public:
    using AliasMap = UuidAliasRecord::AliasMap;

    ProductUuidAliasService() = default;
    static ProductUuidAliasService& instance();

    // The alias map of the stored products, read through `txn` when given (as
    // the product key resolver reads them). A resource that cannot be read
    // gives no products.
    QCoro::Task<AliasMap> buildAliasMap(DbTxn* txn = nullptr);
    // The canonical UUID of the group the UUID belongs to, else the UUID itself,
    // trimmed and lower-case; a text that is no UUID comes back the same way.
    QCoro::Task<QString> resolveAlias(QString uuid, DbTxn* txn = nullptr);
    // Rewrites stock movements, sales and their queued items; the number of rows
    // and items rewritten, logged as "PRODUCT_UUID_ALIAS_REPAIR_DONE". Outside a
    // transaction only: each rewritten row is read again and written in a
    // transaction of its own, so a local write made meanwhile stays. A failure to
    // open the database, read the records or query the queue reaches the caller.
    QCoro::Task<qint64> repairAllProductAliases(QString source);

private:
    // Where a product row comes in a full read: by resource, then oldest first.
    using RecordOrder = std::tuple<int, std::string, std::int64_t>;
    struct CachedMap {
        AliasMap map;
        quint64 writeVersion = 0;
        bool demo = false;
        std::map<RecordOrder, UuidAliasRecord> records;
        std::unordered_map<std::int64_t, RecordOrder> orderOfRow;
    };

    // Reads the written rows again into the kept records; false when they
    // cannot be read (the caller reads everything).
    QCoro::Task<bool> _patchCachedRecords(std::vector<std::int64_t> rows, DbTxn* txn);
    // Keeps the record of a stored product row, or forgets the row when it no longer counts.
    static void _keepRecord(CachedMap& cached, int resourceIndex, const ProductKeyStore::StoredProduct& product);
    static AliasMap _mapOfRecords(const CachedMap& cached);

    QCoro::Task<qint64> _repairLocalEntities(AliasMap aliasMap);
    QCoro::Task<qint64> _repairSyncQueue(AliasMap aliasMap);

    static QString _extractProductUuid(const Json& payload, const Json& rowEntityUuid);
    // "code:<code>|name:<name>" when there is a code, else "name:<name>"; "" without either.
    static QString _businessKey(const QString& code, const QString& name);
    static bool _rewriteProductReferences(Json& payload, const AliasMap& aliasMap);

    std::optional<CachedMap> m_cached;
};
