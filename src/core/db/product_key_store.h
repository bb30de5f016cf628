#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DbTxn;

// Turns the ways a record names its product (an explicit product UUID key, an
// embedded `produit` map, the server's product id, the product's client UUID)
// into the canonical product UUID: trimmed, lower-case and valid, searching the
// stored products of the process-wide database. Keeps no state.
class ProductKeyStore {
public:
    // The canonical UUID of the product that `keys` names. Stored products are
    // read through `txn` when given: a caller inside a transaction must pass it,
    // or its reads would wait for its own transaction. Fails with
    // "unresolved_product_key" when nothing resolves.
    static QCoro::Task<QString> resolveCanonicalProductUuid(Json keys, DbTxn* txn = nullptr);

    // One stored product row, its payload decoded.
    struct StoredProduct {
        Json entityUuid;
        Json serverId;
        Json updatedAt;
        Json payload;
        std::int64_t rowId = 0;
        std::string createdAt;
        // Which of the product resources ("products", "product", "produits") the row is under.
        std::string resource;
    };
    // The product rows of one resource as the entity store shows them (oldest
    // first; only demo rows while the demo workspace is active and only the
    // others otherwise), read through `txn` when given, without the snapshot log
    // line of EntityStore::getEntitiesByResource. Rows whose payload is not a map
    // are left out. A failing query reaches the caller.
    static QCoro::Task<std::vector<StoredProduct>> storedProducts(QString resource, DbTxn* txn = nullptr);
    // The rows of `rowIds` that are products shown as storedProducts shows them,
    // in no set order; a row gone or no longer a product is simply not there.
    static QCoro::Task<std::vector<StoredProduct>> storedProductRows(std::vector<std::int64_t> rowIds,
                                                                     DbTxn* txn = nullptr);

    // The map's first explicit product UUID key holding a valid UUID, else its
    // embedded `produit` map's, lower-cased; "" when none.
    static QString extractCanonicalUuid(const Json& map);
    // The first product id key holding a whole number above 0; zero, negative
    // and unreadable values pass on to the next key.
    static std::optional<std::int64_t> extractProductId(const Json& map);
    // The first client UUID key holding a non-blank text, trimmed; "" when none.
    static QString extractClientUuid(const Json& map);
    // The UUID of the first stored product ("products", "product", "produits")
    // whose payload `id` is `productId`; "" when none, or when the products
    // cannot be read. Logs nothing.
    static QCoro::Task<QString> productUuidById(std::int64_t productId, DbTxn* txn = nullptr);
    // The same among "products" by the stored client UUID, compared exactly.
    static QCoro::Task<QString> productUuidByClientUuid(QString clientUuid, DbTxn* txn = nullptr);
};
