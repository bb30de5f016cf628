#pragma once

#include "core/db/lean_movement_reader.h"
#include "core/utils/json.h"
#include "models/produit.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>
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

    // What the list keeps of one stored row: its product, or why it could not be read.
    struct StoredRow {
        std::int64_t rowId = 0;
        // "id|entity_uuid" of the row's columns: the rows of a resource are read once each.
        std::string listKey;
        std::optional<Produit> produit;
        std::string unreadable;
        // The row as the read's "SQL_PRODUCTS_SNAPSHOT" lists it, kept for
        // the first rows of each page alone.
        std::optional<Json> snapshotRow;
    };
    // The rows of the product resources as read from the file, each page's
    // products made on the thread pool as soon as it was read; a resource
    // that cannot be read is left out alone.
    struct StoredRead {
        struct Resource {
            QString name;
            std::size_t rows = 0;
            std::vector<QFuture<std::vector<StoredRow>>> pages;
        };
        std::vector<Resource> resources;
    };
    // getLocalProduits in its two steps, for a caller that queues other reads
    // of the file while the list is made: the rows' read (no read of the file
    // is left after it), then the list of their products.
    QCoro::Task<StoredRead> readLocalProduits();
    QCoro::Task<std::vector<Produit>> localProduitsOf(StoredRead read);
    // The product a list reads from one row (none for a row it leaves out);
    // runs off the interface thread, so it logs nothing.
    static StoredRow _storedRow(const LeanMovementReader::RawRow& row, const Json& payload);
    static std::vector<Produit> _dedupeProduits(const std::vector<Produit>& products);
    static std::string _businessKey(const Produit& product);
    static bool _preferProduit(const Produit& a, const Produit& b);
};
