#pragma once

#include "pages/catalogue/stocks_page_lists.h"

#include <QAbstractListModel>

#include <memory>

// The stock lines of the stock screen's grid, read from the screen's derived
// lists without a copy.
class StockItemsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockItemsModel)

public:
    explicit StockItemsModel(QObject* parent = nullptr);

    // Resets the model unless `lists` are the ones already shown.
    void setLists(std::shared_ptr<const StocksPageLists::Derived> lists);
    const StockItem& item(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // The product's name as display text, its quantity text as tooltip.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::shared_ptr<const StocksPageLists::Derived> m_lists;
};
