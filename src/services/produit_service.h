#pragma once

#include "core/utils/json.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// What the product screens call: the list (last list kept in preferences,
// local rows and the server's list merged), creation on the server or else on
// the device, and changes on the server only. Stateless; callers create one
// per use. Its memory is the preference `cached_produits`.
class ProduitService final {
public:
    static constexpr const char* kCacheKey = "cached_produits";

    ProduitService() = default;

    // Never fails; without the server's list, the cached list and the local products.
    QCoro::Task<std::vector<Produit>> fetchProduits();
    // On the server when online and not a guest; every failure there creates
    // the product on the device instead. None only when that fails too.
    QCoro::Task<std::optional<Produit>> createProduit(Json map);
    QCoro::Task<std::optional<Produit>> createLocalFallback(Json map);
    // Server only; none offline or on any failure. Nothing local changes.
    QCoro::Task<std::optional<Produit>> updateProduit(qint64 id, Json map);

    static std::vector<Produit> _loadCachedProduits();
    static void _saveCachedProduits(const std::vector<Produit>& products);
    // The products of `second` win; one of them without a valid uuid takes the
    // place (and the uuid) of the known product with its server id, else its code.
    static std::vector<Produit> _mergeProduitsPreservingUuid(const std::vector<Produit>& first,
                                                             const std::vector<Produit>& second);

private:
    // The cached list with the device's own products merged in.
    static QCoro::Task<std::vector<Produit>> withLocalProduits(std::vector<Produit> cached);
};
