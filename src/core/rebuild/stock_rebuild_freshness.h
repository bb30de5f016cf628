#pragma once

#include "core/cache/list_notifier.h"
#include "models/produit.h"
#include "models/stock_item.h"
#include "models/stock_movement.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

// Whether the stock in memory is still the result of a rebuild made after the
// last change to the records it reads: no stock-relevant row written
// (EntityWriteWatch), no dirty signal, and the memory cache still holding the
// lists that rebuild published.
class StockRebuildFreshness final {
public:
    // The moment a rebuild starts reading.
    struct Mark {
        quint64 writes = 0;
        quint64 dirtySignals = 0;
        bool operator==(const Mark&) const = default;
    };

    Mark current() const;
    // A dirty signal: the next request rebuilds, whatever the rows say.
    void noteSignal();
    // A rebuild that started at `startedAt` has published into the memory cache.
    void noteRebuilt(Mark startedAt);
    bool unchanged() const;

private:
    // The published lists, only to know them again: held weakly, as a list
    // the cache has replaced (a year of movements is hundreds of megabytes)
    // must go with the cache's last reference to it.
    template <typename T>
    using Known = std::weak_ptr<const std::vector<T>>;
    struct Published {
        Mark mark;
        Known<StockItem> stocks;
        Known<StockMovement> mouvements;
        Known<Produit> produits;
    };

    quint64 m_signals = 0;
    std::optional<Published> m_published;
};
