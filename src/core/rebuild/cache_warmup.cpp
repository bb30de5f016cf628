#include "core/rebuild/cache_warmup.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/session/runtime_reset_guard.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"

#include <unordered_set>

QCoro::Task<> CacheWarmup::warmCaches()
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    if (RuntimeResetGuard::inProgress())
        co_return;
    try {
        const std::vector<Produit> products = co_await ProduitRepository::instance().getLocalProduits();
        runBestEffort("MEMORY_CACHE_WARM_PRODUCTS_FAILED", [&] { cache.setProduits(products, ProductSource::warmCache); });
    } catch (const std::exception&) { // no products read: the step is skipped
    }
    try {
        std::function<std::optional<StockMovement>(const Json&)> reduce = [](const Json& payload) {
            try {
                return std::optional<StockMovement>(StockMovement::fromJson(payload));
            } catch (const std::exception&) { // an unreadable row is left out
                return std::optional<StockMovement>();
            }
        };
        std::vector<StockMovement> movements = co_await LeanMovementReader::read<StockMovement>(
            LocalDatabase::instance(), QStringLiteral("stock_movements"), std::move(reduce));
        if (!movements.empty())
            runBestEffort("MEMORY_CACHE_WARM_MOVEMENTS_FAILED", [&] { cache.mergeMouvements(std::move(movements)); });
    } catch (const std::exception&) { // no movements read: the step is skipped
    }
    runBestEffort("MEMORY_CACHE_WARM_SIGNAL_FAILED", [] {
        StockRebuildCoordinator::instance().markDirty(QStringList(QStringLiteral("stock")),
                                                      QStringLiteral("memory_cache_warm_stock_signal"));
    });
}

QCoro::Task<> CacheWarmup::forceLocalRefresh()
{
    MemoryCacheService& cache = MemoryCacheService::instance();
    try {
        const std::vector<Client> clients = co_await ClientRepository::instance().getLocalClients();
        runBestEffort("MEMORY_CACHE_REFRESH_CLIENTS_FAILED", [&] { cache.setClients(clients); });
    } catch (const std::exception&) { // no clients read: the step is skipped
    }
    try {
        const std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
        runBestEffort("MEMORY_CACHE_REFRESH_CAISSES_FAILED", [&] { cache.setCaisses(caisses); });
    } catch (const std::exception&) { // no registers read: the step is skipped
    }
    try {
        QStringList resources(QStringLiteral("stock"));
        const TiravendRebuildController::SharedStock data = co_await StockRebuildCoordinator::instance().rebuildIfNeededShared(
            std::move(resources), QStringLiteral("memory_cache_force_refresh_stock"), false, true);
        // The memory stock itself as the answer (nothing changed): written back, it would change nothing.
        if (data.stocks != cache.stocks())
            cache.setStocks(*data.stocks);
        if (data.mouvements != cache.mouvements())
            cache.setMouvements(*data.mouvements);
    } catch (const std::exception&) {
        // Existing lines stay; products without one show 0.
        runBestEffort("MEMORY_CACHE_REFRESH_FALLBACK_FAILED", [&cache] {
            std::vector<StockItem> lines = *cache.stocks();
            std::unordered_set<std::string> covered;
            for (const StockItem& line : lines)
                covered.insert(line.produit.produitUuid());
            for (const Produit& product : *cache.produits()) {
                if (covered.insert(product.produitUuid()).second)
                    lines.push_back(StockItem{0, product, 0});
            }
            cache.setStocks(lines);
        });
    }
}
