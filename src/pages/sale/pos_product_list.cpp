/*
 * Keeps a shared product list together with the row indexes a search selects from it. Replacing
 * the list leaves those indexes alone, so `filter`, `refilter`, `showEveryRow` or `clearRows` has
 * to follow before `shown` reads through them.
 */
#include "pages/sale/pos_product_list.h"

#include "services/pos_catalog.h"

// Starts with an empty list rather than a null pointer, because the other methods dereference it
// without a test.
PosProductList::PosProductList()
    : m_products(makeSharedList<Produit>({}))
{
}

std::vector<Produit> PosProductList::shown() const
{
    std::vector<Produit> shown;
    shown.reserve(m_rows.size());
    for (int row : m_rows)
        shown.push_back(m_products->at(static_cast<std::size_t>(row)));
    return shown;
}

void PosProductList::replace(SharedList<Produit> products)
{
    // Compares pointers, not contents: the same shared list handed in again keeps its search
    // texts.
    if (products == m_products)
        return;
    m_products = std::move(products);
    m_searchTexts.clear();
    m_searchTextsReady = false;
}

void PosProductList::ensureSearchTexts()
{
    if (m_searchTextsReady)
        return;
    m_searchTexts.clear();
    m_searchTexts.reserve(m_products->size());
    for (const Produit& product : *m_products)
        m_searchTexts.push_back(PosCatalog::searchText(product));
    m_searchTextsReady = true;
}

std::vector<int> PosProductList::rowsFor(const QString& query)
{
    // A blank query returns all indexes, 0, 1, 2 for three products, without building search
    // texts.
    if (query.trimmed().isEmpty()) {
        std::vector<int> rows(m_products->size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<int>(i);
        return rows;
    }
    ensureSearchTexts();
    return PosCatalog::filterRows(m_searchTexts, query);
}

void PosProductList::filter(const QString& query)
{
    m_query = query;
    m_rows = rowsFor(query);
}

void PosProductList::refilter()
{
    m_rows = rowsFor(m_query);
}

void PosProductList::showEveryRow()
{
    m_rows = rowsFor(QString());
}

void PosProductList::clearRows()
{
    m_rows.clear();
}
