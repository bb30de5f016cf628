#pragma once

#include "models/produit.h"
#include "models/stock_data.h"
#include "models/stock_item.h"
#include "models/stock_movement.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the stock screen shows of one stock snapshot: the snapshot
// de-duplicated again with the screen's own rules (products by uuid then by
// code and name, movements by uuid or else by a business key). The derived
// lists are worked out once per snapshot: redrawing the same snapshot costs
// nothing.
class StocksPageLists final {
public:
    enum class MovementKind { entree, vente, sortie, ajustement, other };
    struct MovementStyle {
        MovementKind kind;
        QString label;
        QString sign;
    };
    struct Derived {
        std::shared_ptr<const StockData> snapshot;
        std::vector<Produit> produits;
        // Into `snapshot`, or into `zeroLines` for products without a line.
        std::vector<const StockItem*> stocks;
        std::deque<StockItem> zeroLines;
        // Into `snapshot`, newest first.
        std::vector<const StockMovement*> movements;
        double totalQuantity = 0;
        int lowCount = 0;
    };

    static constexpr int kShownMovements = 20;

    // The lists of `snapshot`, computed when it is not the one of the last call.
    std::shared_ptr<const Derived> of(std::shared_ptr<const StockData> snapshot);
    // How many times the lists were computed.
    int computations() const { return m_computations; }

    static Derived derive(std::shared_ptr<const StockData> snapshot);
    static std::vector<Produit> dedupedProduits(const StockData* data);
    static bool preferProduct(const Produit& candidate, const Produit& held);
    // A 0 line for each offered product without one is added to `zeroLines`.
    static std::vector<const StockItem*> stockItems(const StockData* data, const std::vector<Produit>& deduped,
                                                    std::deque<StockItem>& zeroLines);
    static std::vector<const StockMovement*> validMovements(const StockData* data);
    static QString dateKey(const std::optional<QDateTime>& date);

    // `stockMinimum` read with "," as decimal mark; 0 when unreadable.
    static double minimumOf(const Produit& product);
    static bool isLow(const StockItem& line);
    static QString formatQuantity(double value);
    static QString formatDate(const std::optional<QDateTime>& date);
    static MovementStyle movementStyle(const std::string& type);
    // "12 operations visibles localement."
    static QString movementCountText(std::size_t count);

private:
    std::shared_ptr<const Derived> m_derived;
    int m_computations = 0;
};
