#pragma once

#include "core/utils/folded_key_set.h"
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
#include <unordered_set>
#include <utility>
#include <vector>

// What the stock screen shows of one stock snapshot: the snapshot
// de-duplicated again with the screen's own rules (products by uuid then by
// code and name, movements by uuid or else by a business key). The derived
// lists are worked out once per snapshot: redrawing the same snapshot costs
// nothing, and one grown in place since (a new movement counted into it) is
// taken in by what changed, not counted again from its first movement. They
// hold copies of what is shown, never the snapshot itself: a
// screen left open does not pin a year of movements, so a new movement is
// counted into the shared snapshot in place instead of into a copy of it.
class StocksPageLists final {
public:
    enum class MovementKind { entree, vente, sortie, ajustement, other };
    struct MovementStyle {
        MovementKind kind;
        QString label;
        QString sign;
    };
    struct Derived {
        // The snapshot these lists come from, recognised but not held, and
        // how many movements it had: a snapshot changed in place only grows.
        std::weak_ptr<const StockData> snapshot;
        std::size_t snapshotMovements = 0;
        std::vector<Produit> produits;
        // Into `lines`, copies of the snapshot's lines and a 0 line for each
        // product without one.
        std::vector<const StockItem*> stocks;
        std::deque<StockItem> lines;
        // The newest valid movements (at most kShownMovements), newest
        // first, out of movementCount.
        std::vector<StockMovement> movements;
        std::size_t movementCount = 0;
        double totalQuantity = 0;
        int lowCount = 0;
    };

    static constexpr int kShownMovements = 20;

    // The valid movements of a list as the screen counts them: each identity
    // once (the first by position), the newest `keep` kept in order (newest
    // first, undated last, equal dates by position). A list that grew at its
    // end is taken in by its new movements alone.
    class ShownMovements {
    public:
        explicit ShownMovements(std::size_t keep) : m_keep(keep), m_uuids(0) {}
        // Takes in the movements of `all` after those taken before, which
        // must still be its first ones, unchanged.
        void take(const std::vector<StockMovement>& all);
        std::size_t taken() const { return m_taken; }
        std::size_t count() const { return m_count; }
        // Positions in the list, newest first.
        std::vector<std::size_t> newest() const;

    private:
        std::size_t m_keep;
        std::size_t m_taken = 0;
        std::size_t m_count = 0;
        FoldedKeySet m_uuids;
        // Of the movements without uuid, the rare ones.
        std::unordered_set<std::string> m_businessKeys;
        // (date, position) of the newest, in their order.
        std::vector<std::pair<qint64, std::size_t>> m_newest;
    };

    // The lists of `snapshot`, computed when it is not the one of the last
    // call (or that one has grown since).
    std::shared_ptr<const Derived> of(const std::shared_ptr<const StockData>& snapshot);
    // The lists of the last call; those of no snapshot before any.
    std::shared_ptr<const Derived> last();
    // The snapshot of the last call while someone else still holds it.
    std::shared_ptr<const StockData> lastSnapshot() const;
    // How many times the lists were computed.
    int computations() const { return m_computations; }

    static Derived derive(const std::shared_ptr<const StockData>& snapshot);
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
    // The lists of `snapshot`, with what a grown snapshot is later taken in from.
    static Derived derive(const std::shared_ptr<const StockData>& snapshot, ShownMovements& movements,
                          std::vector<std::size_t>& lineSources);
    // The lists of `snapshot` grown in place since `before` (movements added at
    // its end, line quantities changed): its products and lines kept, the
    // lines' quantities read again, its new movements alone taken in.
    Derived grown(const Derived& before, const std::shared_ptr<const StockData>& snapshot);
    bool grewInPlace(const std::shared_ptr<const StockData>& snapshot) const;

    std::shared_ptr<const Derived> m_derived;
    int m_computations = 0;
    // Of m_derived: its movements as taken in so far, and for each of its
    // lines the place among the snapshot's lines it is a copy of (none for a
    // 0 line), out of m_snapshotLines.
    std::unique_ptr<ShownMovements> m_movements;
    std::vector<std::size_t> m_lineSources;
    std::size_t m_snapshotLines = 0;
};
