#pragma once

#include "core/utils/json.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>

#include <string>
#include <vector>

// The products stored on the device (resource "products"; rows under "product"
// and "produits" are read too) and their local creation with the queue entry
// "product". Creating the repository plugs its list into the pull's local sources.
class ProduitRepository final {
    Q_DISABLE_COPY_MOVE(ProduitRepository)

public:
    ProduitRepository();
    static ProduitRepository& instance();

    // De-duplicated products, those with a server id first; empty on any failure.
    QCoro::Task<std::vector<Produit>> getLocalProduits();
    // Gives {local_id, payload}; only a failure of the fallback row write
    // reaches the caller. `payload` is completed in place and must outlive the await.
    QCoro::Task<Json> createProduit(Json& payload);

    QCoro::Task<std::vector<Json>> _loadProductRows();
    static std::vector<Produit> _rowsToProduits(const std::vector<Json>& rows);
    static std::vector<Produit> _dedupeProduits(const std::vector<Produit>& products);
    static std::string _businessKey(const Produit& product);
    static bool _preferProduit(const Produit& a, const Produit& b);
};
