#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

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
};
