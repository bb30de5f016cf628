#pragma once

#include "core/cache/list_notifier.h"
#include "core/cache/local_movement_list.h"
#include "core/utils/json.h"
#include "models/caisse.h"
#include "models/client.h"
#include "models/produit.h"
#include "models/stock_data.h"
#include "models/stock_item.h"
#include "models/stock_movement.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The stock lists as shared, immutable values (a rebuild's answer or the
// cache's own): handing them on copies no movement.
struct SharedStockData {
    SharedList<StockItem> stocks;
    SharedList<StockMovement> mouvements;
    SharedList<Produit> produits;
};

// Where a product write comes from: only a server write may change or remove
// cached products.
enum class ProductSource { server, warmCache, realtime };
// "ProductSource.server", "ProductSource.warmCache", "ProductSource.realtime".
std::string productSourceLogText(ProductSource source);

// The process-wide, synchronous copy of the lists the screens show first:
// products, stock lines, stock movements, clients and cash registers. Every
// list is an immutable shared value; each write builds a new one and publishes
// it in its notifier (also when nothing changed). It belongs to the account
// whose database file is open: a switch to another file empties it.
// Writes run on the user-interface thread; the synchronous ones let an error of
// their main work reach the caller.
class MemoryCacheService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoryCacheService)

public:
    using ProductIndex = std::unordered_map<std::string, Produit>;

    MemoryCacheService();
    ~MemoryCacheService() override;
    static MemoryCacheService& instance();

    // ---- Reads ----
    const SharedList<Produit>& produits() const { return m_produits; }
    const SharedList<StockItem>& stocks() const { return m_stocks; }
    // Copies of the stock lines, movements and products, as a rebuild answers them.
    StockData stockData() const { return StockData{*m_stocks, *m_mouvements, *m_produits}; }
    // The same lists, shared.
    SharedStockData sharedStockData() const { return SharedStockData{m_stocks, m_mouvements, m_produits}; }
    const SharedList<StockMovement>& mouvements() const { return m_mouvements; }
    // Movements written on this device that `mouvements` does not hold yet (a
    // sale's own, until the next rebuild reads them from the file). Stock reads
    // count both; a movement leaves this list once `mouvements` holds its uuid.
    const LocalMovementList& localMouvements() const { return m_localMouvements; }
    const SharedList<Client>& clients() const { return m_clients; }
    const SharedList<Caisse>& caisses() const { return m_caisses; }
    // Lower-case product uuid -> product.
    const ProductIndex& produitsByUuid() const { return m_produitsByUuid; }
    // Server id (> 0) -> product.
    const std::unordered_map<std::int64_t, Produit>& produitsByServerId() const { return m_produitsByServerId; }
    // Lower-case product uuid -> stock line; made at its first read after the
    // lines change (a rebuild's publication does not wait for it).
    const std::unordered_map<std::string, StockItem>& stocksByUuid() const;

    ListNotifier<Produit> produitsNotifier;
    ListNotifier<StockItem> stocksNotifier;
    ListNotifier<StockMovement> mouvementsNotifier;
    ListNotifier<Client> clientsNotifier;
    ListNotifier<Caisse> caissesNotifier;

    // ---- Products, stock lines, movements (memory_cache_service.cpp) ----

    // `warmCache` and `realtime` only add products; `server` replaces the list.
    // Then one product per business key (code and name, else uuid), and cached
    // movements without a product get theirs.
    void setProduits(const std::vector<Produit>& products, ProductSource source);
    // The same, the new list and its look-ups made on the thread pool (a
    // large catalogue held the interface thread a noticeable moment): they
    // are put in place once made, or made again here when the list changed
    // meanwhile.
    QCoro::Task<> setProduitsAside(std::vector<Produit> products, ProductSource source);
    // A server write; stock lines follow the new product list, keeping the
    // quantities summed per product, 0 for new products.
    void replaceProductsFromServer(const std::vector<Produit>& products);
    // Replaces the product with that uuid in place, else appends it.
    void updateProduit(const Produit& product);
    // One line per valid product uuid, quantities of repeated lines summed.
    void setStocks(const std::vector<StockItem>& lines);
    // The same, the lines' products moved instead of copied.
    void setStocks(std::vector<StockItem>&& lines);
    // An empty list never empties a non-empty cache; an empty cache takes the
    // list as given; otherwise mergeMouvements.
    void setMouvements(const std::vector<StockMovement>& movements);
    // Merges by trimmed movement uuid (letter case kept), then collapses sale echoes.
    void mergeMouvements(std::vector<StockMovement> movements);
    void replaceMouvements(const std::vector<StockMovement>& movements);
    // The same, the movements moved into the cache in their collapsed order
    // (a rebuild's result: its merge leaves no echo to collapse, so no
    // movement is copied).
    void replaceMouvements(std::vector<StockMovement>&& movements);
    // The movements of a rebuild's merge, which de-duplicated them and so
    // collapsed their echoes already: when every one is dated they are only put
    // in the collapse's date order (stable) and moved in, not collapsed again;
    // with an undated one, collapsed as the door above does. Publishing such a
    // list either way gives the same cache, order included.
    struct AlreadyCollapsed {
        // The caller found takesAsGiven of the list: it is not checked again.
        bool inDateOrder = false;
    };
    void replaceMouvements(std::vector<StockMovement>&& movements, AlreadyCollapsed collapsed);
    // Whether that door takes `movements` as given, order included (every one
    // dated, already in date order): the cache's list then is the merge's.
    static bool takesAsGiven(const std::vector<StockMovement>& movements);
    // Adds to localMouvements, at the cost of what is added; publishes nothing
    // (StockFacade::applyLocalMovements brings its figures up to date).
    void addLocalMouvements(const std::vector<StockMovement>& movements);
    // Drops cached movements whose uuid the local database no longer holds.
    // Never fails: on any error the cache stays as it was.
    QCoro::Task<> cleanMouvementsAgainstDb();
    // The part of cleanMouvementsAgainstDb that outlives a replaceMouvements
    // made right after it: only the local movements are judged, and the
    // database is not read when there are none.
    QCoro::Task<> cleanLocalMouvementsAgainstDb();
    // Fails with ProductResolutionDivergence ("FATAL_PRODUCT_RESOLUTION_DIVERGENCE")
    // when a server id is held by several cached product uuids.
    QCoro::Task<> assertUniqueProductResolutionInMemory();
    // Counts, keys in a fixed order.
    Json getCacheStats() const;

    // ---- Clients and cash registers (memory_cache_service_clients.cpp) ----

    void setClients(const std::vector<Client>& clients);
    void updateClient(const Client& client);
    void setCaisses(const std::vector<Caisse>& caisses);
    void updateCaisse(const Caisse& caisse);
    // Empties clients and registers only.
    void clearTransientUiStateOnly();

    // ---- Whole cache ----

    // Empties every list and index and publishes the five empty lists.
    void clearAll();

private:
    void publishProduits();
    void publishStocks();
    void publishMouvements();
    // Collapses sale echoes by moving the movements to their places; publishes nothing.
    void storeCollapsed(std::vector<StockMovement>&& movements);
    // The visible movement uuids of the database; nothing when it cannot be read.
    QCoro::Task<std::optional<std::unordered_set<std::string>>> knownMovementUuids();
    // A local movement the file no longer holds (its sale was replaced or
    // removed) stops counting; only those of `judged` are looked at.
    void dropLocalMouvementsMissingFrom(const LocalMovementList& judged,
                                        const std::unordered_set<std::string>& knownUuids);
    // The product list setProduits makes of the cached one and `products`,
    // with its look-ups; reads nothing else, so it may run on any thread.
    struct ProductTables {
        std::vector<Produit> list;
        ProductIndex byUuid;
        std::unordered_map<std::int64_t, Produit> byServerId;
    };
    static ProductTables productTablesOf(const std::vector<Produit>& cached, const std::vector<Produit>& products,
                                         ProductSource source);
    void logProductsWrite(std::size_t incoming, ProductSource source);
    // Puts the tables in place, publishes the list and gives cached movements
    // without a product theirs.
    void installProductTables(ProductTables tables);
    void setStockLines(std::vector<StockItem> lines);

    SharedList<Produit> m_produits;
    ProductIndex m_produitsByUuid;
    std::unordered_map<std::int64_t, Produit> m_produitsByServerId;
    SharedList<StockItem> m_stocks;
    mutable std::optional<std::unordered_map<std::string, StockItem>> m_stocksByUuid;
    SharedList<StockMovement> m_mouvements;
    LocalMovementList m_localMouvements;
    SharedList<Client> m_clients;
    SharedList<Caisse> m_caisses;
};
