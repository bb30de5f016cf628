/*
 * Serves the derived stock lines as a flat, read-only list that shares ownership of them, replaced
 * whole in a model reset.
 */
#include "pages/catalogue/stock_items_model.h"

StockItemsModel::StockItemsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void StockItemsModel::setLists(std::shared_ptr<const StocksPageLists::Derived> lists)
{
    // Compares pointers, not contents: a new object with equal lines still resets.
    if (lists == m_lists)
        return;
    beginResetModel();
    m_lists = std::move(lists);
    endResetModel();
}

const StockItem& StockItemsModel::item(int row) const
{
    // Needs lists to be set; a row out of range makes at() throw.
    return *m_lists->stocks.at(static_cast<std::size_t>(row));
}

int StockItemsModel::rowCount(const QModelIndex& parent) const
{
    // List rows have no children.
    if (parent.isValid() || m_lists == nullptr)
        return 0;
    return static_cast<int>(m_lists->stocks.size());
}

QVariant StockItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const StockItem& line = item(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(line.produit.nom());
    if (role == Qt::ToolTipRole)
        return StocksPageLists::formatQuantity(line.quantite);
    return {};
}
