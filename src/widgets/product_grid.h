#pragma once

#include "core/cache/list_notifier.h"
#include "models/produit.h"
#include "widgets/product_grid_model.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class ProductGridView;
class ProductTileDelegate;
class QPushButton;
class QStackedWidget;
class SearchField;

// The sale screen's catalogue: the search bar with the scanner and last-ticket
// buttons, then the products as tiles (or the empty panel). It holds no data
// of its own: the screen gives the rows to show and the stock figures, and a
// tap on an available tile asks the screen to add one unit.
class ProductGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductGrid)

public:
    struct Actions {
        std::function<void(const Produit& product)> onAdd;
        std::function<void(const QString& text)> onSearchChanged;
        std::function<void()> onLastTicket;
        std::function<void()> onScan;
    };

    // The tile shrinks, the product is added after the first delay, and the
    // tile comes back after the second. Tests set both to 0.
    static inline std::chrono::milliseconds pressDelay{80};
    static inline std::chrono::milliseconds releaseDelay{70};

    explicit ProductGrid(Actions actions, QWidget* parent = nullptr);

    void setProducts(SharedList<Produit> all, std::vector<int> rows);
    void setStock(ProductGridModel::StockMap stock);
    void setBoundedHeight(bool bounded);
    // A tap on the tile of this row (as a click on it would).
    void tap(int row);

    SearchField* searchField() const { return m_search; }
    ProductGridModel* model() const { return m_model; }
    ProductGridView* view() const { return m_view; }
    bool isEmptyPanelShown() const;

private:
    QWidget* buildSearchBar();
    QWidget* buildEmptyPanel();
    void resetSearch();
    void refreshEmpty();

    Actions m_actions;
    ProductGridModel* m_model = nullptr;
    ProductTileDelegate* m_delegate = nullptr;
    ProductGridView* m_view = nullptr;
    SearchField* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
};
