#pragma once

#include "models/produit.h"
#include "widgets/pos/cart_badge_button.h"
#include "widgets/produit_card_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CardGridView;
class ListScreenBody;
class LocalDataLabel;
class MetricChip;
class SearchField;

// The product catalogue as a grid of cards with price and stock. It shows the
// memory cache at once, merges the fetched list into what it shows (never
// removing a product), and follows the cached products, the stock lines and
// the cart while open. A tap puts one unit in the cart; "Details" and Enter
// open the detail; the top bar's cart button opens the cart sheet. F5 reloads.
class ProduitsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitsPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Produit>>()> fetchProduits;
        std::function<QCoro::Task<bool>()> isOnline;
        static Sources defaults();
    };

    using StockMap = std::unordered_map<std::string, double>;

    static constexpr const char* kLoadError = "Impossible de charger les produits pour le moment.";
    static const QColor kDanger;
    static const QColor kWarning;

    explicit ProduitsPage(Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~ProduitsPage() override;

    QCoro::Task<> loadProduits();
    // The shown products updated by `incoming`: a product with a uuid replaces
    // the one of that uuid; one without takes the place of the shown product
    // with its server id, else its code, keeping that product's uuid, barcode,
    // creation time and client; unmatched ones are left out. Nothing shown is
    // removed. Sorted by lower-cased name.
    static std::vector<Produit> _mergeProduitsPreservingUuid(const std::vector<Produit>& current,
                                                             const std::vector<Produit>& incoming);
    void _refreshStockMap();

    struct StockState {
        QString text;
        bool outOfStock = false;
        bool low = false;
    };
    // The badge of a product given the stock map and whether it was read yet.
    static StockState stockState(const Produit& produit, const StockMap& stocks, bool stockLoaded);
    // The shown products whose lower-cased name, code or description holds the query.
    std::vector<std::size_t> _filteredProduits() const;

    // A tap on the card of the filtered list's row.
    void tapCard(int row);
    void _addToCart(const Produit& produit, bool outOfStock);
    QCoro::Task<> _openDetail(Produit produit);
    QCoro::Task<> _openCreate();
    QCoro::Task<> _openCartSheet();

    const std::vector<Produit>& produits() const { return m_produits; }
    bool isLoading() const { return m_loading; }
    bool isOnline() const { return m_online; }
    bool isStockLoaded() const { return m_stockLoaded; }
    const std::optional<QString>& message() const { return m_message; }
    ListScreenBody* body() const { return m_body; }
    CardGridView* grid() const { return m_grid; }
    ProduitCardModel* cards() const { return m_cards; }
    SearchField* search() const { return m_search; }
    MetricChip* total() const { return m_total; }
    CartBadgeButton* cartButton() const { return m_cartButton; }

signals:
    void loadFinished();

private:
    QWidget* buildHeader();
    void setProduits(std::vector<Produit> produits);
    void _onMemoryProduitsUpdated();
    void refresh();
    ProduitCard cardOf(const Produit& produit) const;
    QCoro::Task<> openPage(QWidget* page, QString name);

    Sources m_sources;
    std::vector<Produit> m_produits;
    std::vector<std::string> m_searchTexts;
    std::vector<std::size_t> m_shown;
    bool m_loading = true;
    bool m_online = true;
    std::optional<QString> m_message;
    // Only a failed fetch is an error; an empty catalogue after a good load is not.
    bool m_loadFailed = false;
    QString m_query;
    StockMap m_stockMap;
    bool m_stockLoaded = false;

    MetricChip* m_total = nullptr;
    LocalDataLabel* m_localData = nullptr;
    SearchField* m_search = nullptr;
    ListScreenBody* m_body = nullptr;
    CardGridView* m_grid = nullptr;
    ProduitCardModel* m_cards = nullptr;
    QPointer<CartBadgeButton> m_cartButton;
};
