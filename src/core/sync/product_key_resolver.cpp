#include "core/sync/product_key_resolver.h"

#include "core/db/product_key_store.h"

QCoro::Task<QString> ProductKeyResolver::resolveCanonicalProductUuid(Json keys, DbTxn* txn)
{
    co_return co_await ProductKeyStore::resolveCanonicalProductUuid(std::move(keys), txn);
}
