#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

class DbTxn;

// Turns the ways a record names its product (an explicit product UUID key, an
// embedded `produit` map, the server's product id, the product's client UUID)
// into the canonical product UUID: trimmed, lower-case, valid, and folded onto
// the canonical copy of a duplicated product (ProductUuidAliasService). Keeps
// no state; the stored products are read through ProductKeyStore.
//
// Every operation that reads stored products reads them through `txn` when
// given: a caller inside a transaction must pass it, or its reads would wait
// for its own transaction. The refusal is the error "unresolved_product_key".
class ProductKeyResolver {
public:
    // Where the "UUID_RESOLUTION_SOURCE" record of a resolution goes: the log
    // when none, else appended ({source, uuid}) to this list, which must
    // outlive the await; a caller resolving many lines logs them in one record.
    using ResolutionSources = Json;

    // The canonical UUID of the product that `payload` names.
    static QCoro::Task<QString> resolveCanonicalProductUuid(Json payload, DbTxn* txn = nullptr,
                                                            ResolutionSources* sources = nullptr);
    // The explicit keys first, then the stored products; either answer passes
    // through the product alias map. A refusal is logged first
    // ("UNRESOLVED_PRODUCT_KEY", source "resolveProductUuid").
    static QCoro::Task<QString> resolveProductUuid(Json payload, DbTxn* txn = nullptr,
                                                   ResolutionSources* sources = nullptr);
    // The explicit keys only (the payload's own, else its `produit` map's);
    // a refusal is logged first (source "sync").
    static QString resolveCanonicalSync(const Json& payload);
    // The explicit keys, else the stored product with the payload's product id,
    // else the one with its client UUID (compared exactly).
    static QCoro::Task<QString> resolveCanonicalAsync(Json payload, DbTxn* txn = nullptr);
};
