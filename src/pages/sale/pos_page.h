#pragma once

#include "core/cache/list_notifier.h"
#include "core/cache/memory_cache_service.h"
#include "core/network/network_service.h"
#include "core/settings/settings_service.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/clock.h"
#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/client.h"
#include "models/facture_response.h"
#include "models/payment_method.h"
#include "models/produit.h"
#include "pages/sale/pos_product_list.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "services/cart_service.h"
#include "services/facture_repository.h"
#include "services/pos_catalog.h"
#include "services/pos_service.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class CartPanel;
class CheckoutBar;
class OrdamontexLayout;
class ProductGrid;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The sale screen: the catalogue with its search and barcode lookup, the cart
// with its amounts, client, register and payment choice, and the checkout
// that records the sale on the device and opens its receipt. It fills itself
// offline-first (memory at once, then the POS cache, then the database) and
// reloads on each data change; no loading failure is shown, each source that
// fails is skipped. It keeps no cart of its own: it shows and edits the shared
// cart (lines, discount, client), so an unfinished sale outlives the screen and
// a restart. It reads and writes through the services it is given; only
// the feedback layer, the loader and the preferences are reached as the
// process's own.
class PosPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PosPage)

public:
    static constexpr int kWideWidth = 980;
    static constexpr int kLargeWidth = 1280;
    static constexpr const char* kPosCacheKey = "pos_cache";
    static constexpr const char* kOfflineHint =
        "Les paiements par carte et mobile money necessitent une connexion internet.";
    static constexpr const char* kGuestHint = "Connectez-vous pour utiliser les paiements par carte et mobile money.";
    static constexpr const char* kNoProviderHint = "Aucun fournisseur de paiement carte ou mobile money nest encore actif.";
    static constexpr const char* kCheckingHint = "Verification des paiements electroniques en cours...";

    // What the screen reads and writes through; the start-up hands over the process-wide ones.
    struct Services {
        CartService& cart;
        SettingsService& settings;
        NetworkService& network;
        DataChangedBroadcast& dataChanges;
        MemoryCacheService& memoryCache;
        ProduitRepository& produits;
        ClientRepository& clients;
        CaisseRepository& caisses;
        FactureRepository& factures;
        const Clock& clock;
    };

    // The process-wide services, for the callers that have no others to hand over.
    static Services processWide();

    explicit PosPage(Services services, QWidget* parent = nullptr);
    ~PosPage() override;

    // State as the screen holds it, for the screen's owner and tests.
    bool isLoading() const { return m_data.loading; }
    bool isOnline() const { return m_payment.online; }
    std::vector<Produit> products() const { return *m_products.all(); }
    std::vector<Produit> filteredProducts() const { return m_products.shown(); }
    const std::vector<Client>& clients() const { return m_data.clients; }
    const std::vector<Caisse>& caisses() const { return m_data.caisses; }
    const PosCatalog::StockMap& stockByProductUuid() const { return m_data.stock; }
    // The shared cart's lines as they are now.
    std::vector<CartItem> cart() const { return *m_services.cart.items().value(); }
    const std::optional<std::int64_t>& selectedClientId() const { return m_services.cart.clientId(); }
    const std::optional<std::int64_t>& selectedCaisseId() const { return m_sale.caisseId; }
    PaymentMethod paymentMethod() const { return m_sale.method; }
    double discount() const { return m_services.cart.discount(); }
    bool electronicPaymentAvailable() const { return m_payment.electronicAvailable; }
    // The hint the cart panel shows under the payment chips.
    QString electronicPaymentHint() const;

    // The amounts of the cart: discount limited to the subtotal, VAT on the rest.
    MoneyTotals totals() const;
    bool canCheckout() const;
    // The register of the header: the selected one, else the first.
    std::optional<Caisse> currentCaisse() const;

    ProductGrid* grid() const { return m_ui.grid; }
    CartPanel* cartPanel() const { return m_ui.cartPanel; }
    CheckoutBar* checkoutBar() const { return m_ui.bar; }
    bool isWideLayout() const { return m_ui.wide; }

    // The operations behind the controls.
    void filter(const QString& query);
    void addToCart(const Produit& product);
    bool canAddToCart(const Produit& product) const;
    void changeQuantity(const QString& produitUuid, int delta);
    void removeFromCart(const QString& produitUuid);
    void setDiscount(double value);
    void changePaymentMethod(PaymentMethod method);
    QCoro::Task<> showClientSelector();
    QCoro::Task<> showCaisseSelector();
    QCoro::Task<> showLastTicket();
    QCoro::Task<> scanBarcodeAndAddToCart();
    // Looks a scanned or typed code up and adds its product, else searches for it.
    void applyScannedCode(const QString& code);
    QCoro::Task<> clearCart();
    // The checkout bar's press: the loader "Encaissement..." around the checkout.
    QCoro::Task<> onCheckoutPressed();
    QCoro::Task<> checkout();
    QCoro::Task<> load();
    QCoro::Task<> reloadOnDataChanged();
    QCoro::Task<> refreshElectronicPaymentAvailability();

signals:
    // The first load (or a reload) has applied its result.
    void loadFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The choices of this screen that go with the shared cart.
    struct Sale {
        std::optional<std::int64_t> caisseId;
        PaymentMethod method = PaymentMethod::ESPECES;
    };
    // What the loads bring besides the products.
    struct Loaded {
        std::vector<Client> clients;
        std::vector<Caisse> caisses;
        PosCatalog::StockMap stock;
        // The grid gets a copy of the figures only after they changed.
        bool stockChanged = true;
        bool loading = true;
    };
    // The connection and whether card and mobile money can be offered on it.
    struct PaymentState {
        bool online = true;
        bool electronicAvailable = false;
        bool checking = true;
        QString hint;
    };
    // The parts of the screen: the states, the header chips, and what the
    // wide and narrow layouts move between them.
    struct Ui {
        bool wide = true;
        OrdamontexLayout* frame = nullptr;
        QStackedWidget* states = nullptr;
        QWidget* content = nullptr;
        QWidget* header = nullptr;
        QWidget* catalogue = nullptr;
        QLabel* onlineChip = nullptr;
        QLabel* countChip = nullptr;
        QLabel* caisseChip = nullptr;
        QLabel* catalogueCount = nullptr;
        ProductGrid* grid = nullptr;
        CartPanel* cartPanel = nullptr;
        CheckoutBar* bar = nullptr;
        QToolButton* clearButton = nullptr;
        QWidget* wideBox = nullptr;
        QVBoxLayout* wideRight = nullptr;
        QScrollArea* narrowScroll = nullptr;
        QVBoxLayout* narrowColumn = nullptr;
        QWidget* floatingBar = nullptr;
    };

    // Wide or narrow from the body's width, once the frame has laid it out.
    void relayout();

    QWidget* buildContent();
    QWidget* buildHeader();
    QWidget* buildCatalogueCard();
    void applyLayout(bool wide);
    void placeFloatingBar();
    void refresh();
    void refreshScreen();
    void refreshCatalogue();
    void applyProductsIfSafe(const std::vector<Produit>& list);
    void hydrateFastFromMemory();
    QCoro::Task<std::vector<Produit>> loadProductsOfflineFirst();
    QCoro::Task<> loadSuspendedCart();
    void onCartChanged();
    void adoptCartClient();
    void readPosCache();
    // The connection read again, then what it allows in payments.
    QCoro::Task<> refreshOnlineState();
    QCoro::Task<> adoptSessionCaisse();
    std::optional<std::int64_t> sessionCaisseId() const;
    std::optional<PosCatalog::StockMap> freshStockMap() const;
    void takeFreshStock();
    // Empties the shared cart, best effort; static, as callers may run it after the page is gone.
    static QCoro::Task<> clearSharedCart(CartService& cart);
    void requestSync();
    void openTicket(FactureResponse ticket);
    void showToast(const QString& message);

    Services m_services;
    PosService m_posService;
    PosProductList m_products;
    Sale m_sale;
    Loaded m_data;
    PaymentState m_payment;
    Ui m_ui;
};
