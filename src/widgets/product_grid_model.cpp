/*
 * Maps each visible row through m_rows to a product in the shared list, and joins it with a stock
 * figure looked up by normalised uuid. The roles derive badge, stock level and availability on
 * each request, so nothing has to be recomputed when either input changes. Products and stock may
 * arrive in any order.
 */
#include "widgets/product_grid_model.h"

#include "core/utils/money.h"

#include <cmath>

ProductGridModel::ProductGridModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_all(makeSharedList<Produit>({}))
{
}

void ProductGridModel::setProducts(SharedList<Produit> all, std::vector<int> rows)
{
    beginResetModel();
    m_all = std::move(all);
    m_rows = std::move(rows);
    endResetModel();
}

// Signals changed data instead of a reset, so the rows stay in place and are just repainted. With
// no rows there is no valid index range to announce, and the map simply waits for the next
// setProducts().
void ProductGridModel::setStock(StockMap stock)
{
    m_stock = std::move(stock);
    if (!m_rows.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

int ProductGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Goes through two lookups: with m_rows = {4, 0}, row 0 is product 4 of the shared list. The
// reference points into that list, so it must not be kept across setProducts().
const Produit& ProductGridModel::product(int row) const
{
    return m_all->at(static_cast<std::size_t>(m_rows.at(static_cast<std::size_t>(row))));
}

std::optional<double> ProductGridModel::stockOf(const Produit& product) const
{
    const std::string key = toStd(toQt(product.produitUuid()).trimmed().toLower());
    if (key.empty())
        return std::nullopt;
    const auto found = m_stock.find(key);
    if (found == m_stock.end())
        return std::nullopt;
    return found->second;
}

ProductGridModel::Badge ProductGridModel::badge(std::optional<double> stock)
{
    if (!stock)
        return {Stock::unknown, QStringLiteral("Stock...")};
    // Written as a negation so that a NaN figure also ends up as sold out.
    if (!(*stock > 0))
        return {Stock::soldOut, QStringLiteral("Epuise")};
    const QString text = *stock == std::floor(*stock)
        ? QString::number(static_cast<qint64>(*stock))
        : QString::fromStdString(Money::twoDecimalText(*stock));
    // A figure of 3 reads "3" and is low, 2.5 gets two decimals and is low, and 4 is available.
    return {*stock <= 3 ? Stock::low : Stock::available, text};
}

QVariant ProductGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Produit& item = product(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return QString::fromStdString(item.nom());
    case PriceRole:
        return QString::fromStdString(item.prixVente());
    case BadgeTextRole:
        return badge(stockOf(item)).text;
    case StockRole:
        return static_cast<int>(badge(stockOf(item)).stock);
    case AvailableRole: {
        const std::optional<double> stock = stockOf(item);
        return stock && *stock > 0;
    }
    case KeyRole:
        return QString::fromStdString(item.produitUuid()).trimmed().toLower();
    default:
        return {};
    }
}
