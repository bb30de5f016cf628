/*
 * Ties the card grid to its model and delegate; new lists go straight to the model.
 */
#include "pages/catalogue/stock_grid_view.h"

#include "pages/catalogue/stock_card_delegate.h"
#include "pages/catalogue/stock_items_model.h"

#include <utility>

const CardGridView::Breakpoints StockGridView::kBreakpoints = {{1100, 4}, {820, 3}, {560, 2}};

StockGridView::StockGridView(QWidget* parent)
    : CardGridView(kBreakpoints, kCardHeight, parent)
    , m_items(new StockItemsModel(this))
{
    setObjectName(QStringLiteral("stockGrid"));
    setModel(m_items);
    // The view does not take ownership of a delegate set on it; passing the view as parent is what
    // gets it deleted.
    setItemDelegate(new StockCardDelegate(this));
    fitHeightToRows();
}

int StockGridView::columnsFor(int width)
{
    return CardGridView::columnsFor(width, kBreakpoints);
}

void StockGridView::setLists(std::shared_ptr<const StocksPageLists::Derived> lists)
{
    m_items->setLists(std::move(lists));
}
