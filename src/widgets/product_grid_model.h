#pragma once

#include "core/cache/list_notifier.h"
#include "models/produit.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The products the catalogue grid shows: rows of a shared product list (the
// search gives row numbers, nothing is copied) with the stock figure of each.
class ProductGridModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductGridModel)

public:
    using StockMap = std::unordered_map<std::string, double>;

    enum class Stock { unknown, soldOut, low, available };
    struct Badge {
        Stock stock = Stock::unknown;
        QString text;
    };
    enum Role { NameRole = Qt::UserRole + 1, PriceRole, BadgeTextRole, StockRole, AvailableRole, KeyRole };

    explicit ProductGridModel(QObject* parent = nullptr);

    void setProducts(SharedList<Produit> all, std::vector<int> rows);
    void setStock(StockMap stock);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Produit& product(int row) const;

    // The figure under the product's lower-cased, trimmed uuid (the map's keys
    // are taken as they are); none for an empty key or a missing entry.
    std::optional<double> stockOf(const Produit& product) const;
    // "Stock..." without a figure, "Epuise" at 0 or less, else the quantity
    // (two decimals unless whole); low at 3 or less.
    static Badge badge(std::optional<double> stock);

private:
    SharedList<Produit> m_all;
    std::vector<int> m_rows;
    StockMap m_stock;
};
