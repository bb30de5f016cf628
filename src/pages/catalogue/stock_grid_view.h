#pragma once

#include "pages/catalogue/stocks_page_lists.h"

#include <QListView>

#include <memory>
#include <utility>
#include <vector>

class StockItemsModel;

// The stock cards of the stock screen, one per stock line, drawn by
// StockCardDelegate. The view takes the height of all its rows and lets the
// screen's scroll area scroll it; columns follow its width (4 from 1100, 3
// from 820, 2 from 560, else 1) with 12 between cards and rows. A click or
// Enter on a card emits `cardActivated`.
class StockGridView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockGridView)

public:
    static constexpr int kGap = 12;
    static constexpr int kCardHeight = 136;

    explicit StockGridView(QWidget* parent = nullptr);

    static int columnsFor(int width);
    int columnCount() const { return m_columns; }
    // Where the card of a grid cell is drawn.
    QRect cardRect(const QRect& cell) const;
    StockItemsModel* items() const { return m_model; }
    void setLists(std::shared_ptr<const StocksPageLists::Derived> lists);

signals:
    void cardActivated(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();

    StockItemsModel* m_model;
    int m_columns = 1;
};
