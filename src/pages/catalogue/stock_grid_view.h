#pragma once

#include "pages/catalogue/stocks_page_lists.h"
#include "widgets/card_grid_view.h"

#include <memory>

class StockItemsModel;

// The stock cards of the stock screen, one per stock line, drawn by
// StockCardDelegate. The view takes the height of all its rows and lets the
// screen's scroll area scroll it; columns follow its width (4 from 1100, 3
// from 820, 2 from 560, else 1) with 12 between cards and rows. A click or
// Enter on a card emits `cardActivated`.
class StockGridView final : public CardGridView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockGridView)

public:
    static constexpr int kCardHeight = 136;
    static const Breakpoints kBreakpoints;

    explicit StockGridView(QWidget* parent = nullptr);

    static int columnsFor(int width);
    StockItemsModel* items() const { return m_items; }
    void setLists(std::shared_ptr<const StocksPageLists::Derived> lists);

private:
    StockItemsModel* m_items;
};
