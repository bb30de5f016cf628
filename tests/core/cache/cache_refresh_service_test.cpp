/*
 * Fills the in-memory cache and the preferences store, both reached through shared instances, then
 * awaits the clearing task so that the checks see its final state. Every kind of data is seeded
 * with one entry, so a kept list shows size 1 and a dropped one is empty.
 */
#include "core/cache/cache_refresh_service.h"

#include "core/cache/memory_cache_service.h"
#include "core/platform/preferences_store.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

namespace {

// The display repair drops clients, registers and the two stored caches, and
// leaves products, stock lines and movements in memory.
TEST(CacheRefresh, ClearAllCachesSafeKeepsStockInMemory)
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    Produit::Fields fields;
    fields.nom = "Savon";
    fields.produitUuid = "aaaaaaaa-0000-4000-8000-000000000001";
    // This also creates the product's stock line, with quantity 0, which is why one stock line is
    // expected below without any call to setStocks.
    cache.replaceProductsFromServer({Produit(fields)});
    StockMovement movement;
    movement.mouvementUuid = "m-1";
    cache.setMouvements({movement});
    cache.setClients({Client{.nom = "Awa"}});
    cache.setCaisses({Caisse{.nom = "Principale"}});
    PreferencesStore& preferences = PreferencesStore::instance();
    preferences.setString("stock_cache", "{}");
    preferences.setString("cached_produits", "[]");
    preferences.setString("cached_clients", "[]");

    testsupport::awaitTask(CacheRefreshService::instance().clearAllCachesSafe());

    EXPECT_TRUE(cache.clients()->empty());
    EXPECT_TRUE(cache.caisses()->empty());
    EXPECT_EQ(cache.produits()->size(), 1u);
    EXPECT_EQ(cache.stocks()->size(), 1u);
    EXPECT_EQ(cache.mouvements()->size(), 1u);
    EXPECT_FALSE(preferences.contains("stock_cache"));
    EXPECT_FALSE(preferences.contains("cached_produits"));
    // The stored client list outlives the clearing although the clients in memory are gone: only
    // the product and stock keys are removed.
    EXPECT_TRUE(preferences.contains("cached_clients"));
}

} // namespace
