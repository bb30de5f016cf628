#pragma once

#include "core/cache/list_notifier.h"
#include "models/produit.h"

#include <QString>

#include <vector>

// The products the sale screen offers and the rows its search keeps. The list
// is shared as it was handed over (often the memory cache's own), and the
// search texts are built once per list when first needed, so that the first
// frame never waits for them.
class PosProductList final {
public:
    PosProductList();

    const SharedList<Produit>& all() const { return m_products; }
    const std::vector<int>& rows() const { return m_rows; }
    bool empty() const { return m_products->empty(); }
    // The products the rows keep, in their order.
    std::vector<Produit> shown() const;

    // A new list; its search texts are built again when needed. The rows stay as they were.
    void replace(SharedList<Produit> products);
    void ensureSearchTexts();
    // Keeps the rows `query` matches (every row for a blank one) and remembers it.
    void filter(const QString& query);
    // The remembered search applied again, so that a new list never shows what the field excludes.
    void refilter();
    // Every row, the remembered search kept for the next `refilter`.
    void showEveryRow();
    void clearRows();

private:
    std::vector<int> rowsFor(const QString& query);

    SharedList<Produit> m_products;
    std::vector<QString> m_searchTexts;
    bool m_searchTextsReady = false;
    std::vector<int> m_rows;
    QString m_query;
};
