#pragma once

#include "pages/catalogue/stocks_page_lists.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class EmptyStateCard;
class OrdamontexLayout;
class QStackedWidget;
class StockGridView;
class StockMovementCard;
class StockMovementsSection;
class StockPageHeader;
class StockSummaryCards;
class TieredGrid;

// The stock computed on the device: four figures, the entry and adjustment
// cards, one card per product and the recent movements. Everything comes from
// the memory cache's stock snapshot, never from the file or the server. It
// follows the cache's product, stock line and movement lists (taken at once)
// and the data-changed broadcast, F5 and "Actualiser" (loads, at most one per
// 600 ms, a request in between dropped).
class StocksPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StocksPage)

public:
    using Record = std::function<QCoro::Task<bool>(std::optional<QDateTime> date, QString motif, QString produitUuid,
                                                   QString reference, double quantite)>;
    struct Sources {
        // The memory cache's stock snapshot; may throw.
        std::function<std::shared_ptr<const StockData>()> snapshot;
        Record entree;
        Record ajustement;
        static Sources defaults();
    };

    static constexpr qint64 kLoadSpacingMs = 600;
    static constexpr int kQuickActionsSideBySideWidth = 860;
    static constexpr const char* kLoadError = "Impossible de charger le stock pour le moment.";

    explicit StocksPage(Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~StocksPage() override;

    // Takes a new snapshot unless a load runs or the last one ended less than
    // 600 ms ago (the request is then dropped). A failure keeps the snapshot
    // shown and sets the banner and the frame's offline flag.
    void loadStockData(bool initial);
    // Takes the snapshot without spacing when it holds anything; an error
    // changes nothing.
    void hydrateFromMemory();
    QCoro::Task<> submitEntree();
    QCoro::Task<> submitAjustement();
    QCoro::Task<> chooseEntreeDate();
    QCoro::Task<> chooseAjustementDate();
    QCoro::Task<> openCreateProduct();
    QCoro::Task<> openProductDetail(int row);

    // The date pickers on `current` (else now), then the time; a dismissed
    // time gives the picked day at 00:00, a dismissed date nothing.
    QCoro::Task<std::optional<QDateTime>> pickDateTime(std::optional<QDateTime> current);
    // The text with "," read as ".", blanks around allowed; nothing when unreadable.
    static std::optional<double> readQuantity(const QString& text);

    bool isLoading() const { return m_isLoading; }
    bool lastLoadOk() const { return m_lastLoadOk; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    // The snapshot shown, while the facade still publishes it (the screen keeps
    // only what it shows).
    std::shared_ptr<const StockData> stockData() const { return m_lists.lastSnapshot(); }
    std::shared_ptr<const StocksPageLists::Derived> lists();
    int listComputations() const { return m_lists.computations(); }
    const std::optional<QString>& entreeProduitUuid() const { return m_entreeProduitUuid; }
    const std::optional<QString>& ajustementProduitUuid() const { return m_ajustementProduitUuid; }
    const std::optional<QDateTime>& entreeDate() const { return m_entreeDate; }
    const std::optional<QDateTime>& ajustementDate() const { return m_ajustementDate; }

    OrdamontexLayout* frame() const { return m_frame; }
    StockPageHeader* header() const { return m_header; }
    StockSummaryCards* summary() const { return m_summary; }
    QWidget* banner() const { return m_banner; }
    TieredGrid* quickActions() const { return m_quickActions; }
    StockMovementCard* entreeCard() const { return m_entreeCard; }
    StockMovementCard* ajustementCard() const { return m_ajustementCard; }
    QStackedWidget* stockBody() const { return m_stockBody; }
    StockGridView* grid() const { return m_grid; }
    EmptyStateCard* emptyStock() const { return m_emptyStock; }
    StockMovementsSection* movements() const { return m_movements; }

signals:
    // A load has applied its snapshot or its failure.
    void loadFinished();

private:
    QWidget* buildContent();
    QWidget* buildBanner();
    void takeSnapshot(const std::shared_ptr<const StockData>& snapshot);
    void syncSelectionsWithProducts(const std::vector<Produit>& products);
    void applyState();
    QCoro::Task<> submit(bool entree);
    // The entree card's date when `entree`, else the ajustement card's.
    QCoro::Task<> chooseDate(bool entree);

    Sources m_sources;
    StocksPageLists m_lists;
    std::shared_ptr<const StocksPageLists::Derived> m_shownLists;
    std::optional<QString> m_entreeProduitUuid;
    std::optional<QString> m_ajustementProduitUuid;
    bool m_isLoading = true;
    bool m_lastLoadOk = true;
    bool m_isRefreshing = false;
    std::optional<QString> m_loadError;
    bool m_hasSnapshot = false;
    std::optional<qint64> m_lastLoadAtMs;
    std::optional<QDateTime> m_entreeDate;
    std::optional<QDateTime> m_ajustementDate;

    OrdamontexLayout* m_frame = nullptr;
    StockPageHeader* m_header = nullptr;
    StockSummaryCards* m_summary = nullptr;
    QWidget* m_banner = nullptr;
    TieredGrid* m_quickActions = nullptr;
    StockMovementCard* m_entreeCard = nullptr;
    StockMovementCard* m_ajustementCard = nullptr;
    QStackedWidget* m_stockBody = nullptr;
    StockGridView* m_grid = nullptr;
    EmptyStateCard* m_emptyStock = nullptr;
    StockMovementsSection* m_movements = nullptr;
};
