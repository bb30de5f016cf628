#pragma once

#include "core/cache/list_notifier.h"
#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/client.h"
#include "models/facture_response.h"
#include "models/payment_method.h"
#include "models/produit.h"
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
// fails is skipped. Its cart is its own list, taken from the shared cart when
// that changes.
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

    explicit PosPage(QWidget* parent = nullptr);
    ~PosPage() override;

    // State as the screen holds it, for the screen's owner and tests.
    bool isLoading() const { return m_loading; }
    bool isOnline() const { return m_isOnline; }
    std::vector<Produit> products() const { return *m_products; }
    std::vector<Produit> filteredProducts() const;
    const std::vector<Client>& clients() const { return m_clients; }
    const std::vector<Caisse>& caisses() const { return m_caisses; }
    const PosCatalog::StockMap& stockByProductUuid() const { return m_stock; }
    const std::vector<CartItem>& cart() const { return m_cart; }
    const std::optional<std::int64_t>& selectedClientId() const { return m_selectedClientId; }
    const std::optional<std::int64_t>& selectedCaisseId() const { return m_selectedCaisseId; }
    PaymentMethod paymentMethod() const { return m_paymentMethod; }
    double discount() const { return m_discount; }
    bool electronicPaymentAvailable() const { return m_electronicPaymentAvailable; }
    // The hint the cart panel shows under the payment chips.
    QString electronicPaymentHint() const;

    // The amounts of the cart: discount limited to the subtotal, VAT on the rest.
    MoneyTotals totals() const;
    bool canCheckout() const;
    // The register of the header: the selected one, else the first.
    std::optional<Caisse> currentCaisse() const;

    ProductGrid* grid() const { return m_grid; }
    CartPanel* cartPanel() const { return m_cartPanel; }
    CheckoutBar* checkoutBar() const { return m_bar; }
    bool isWideLayout() const { return m_wide; }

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
    void setProducts(std::vector<Produit> products);
    void setProducts(SharedList<Produit> products);
    void ensureSearchTexts();
    // The rows the search keeps (every row for an empty query).
    std::vector<int> rowsFor(const QString& query);
    void applyProductsIfSafe(const std::vector<Produit>& list);
    void hydrateFastFromMemory();
    QCoro::Task<std::vector<Produit>> loadProductsOfflineFirst();
    QCoro::Task<> loadSuspendedCart();
    void onCartChanged();
    void readPosCache();
    QCoro::Task<> adoptSessionCaisse();
    std::optional<std::int64_t> sessionCaisseId() const;
    std::optional<PosCatalog::StockMap> freshStockMap() const;
    void openTicket(FactureResponse ticket);
    void showToast(const QString& message);

    SharedList<Produit> m_products;
    // Built after the first frame (or at the first search), not before it.
    std::vector<QString> m_searchTexts;
    bool m_searchTextsReady = false;
    std::vector<int> m_filteredRows;
    QString m_query;
    std::vector<Client> m_clients;
    std::vector<Caisse> m_caisses;
    PosCatalog::StockMap m_stock;
    // The grid gets a copy of the figures only after they changed.
    bool m_stockChanged = true;
    std::vector<CartItem> m_cart;
    std::optional<std::int64_t> m_selectedClientId;
    std::optional<std::int64_t> m_selectedCaisseId;
    PaymentMethod m_paymentMethod = PaymentMethod::ESPECES;
    double m_discount = 0;
    bool m_loading = true;
    bool m_isOnline = true;
    bool m_electronicPaymentAvailable = false;
    bool m_electronicPaymentChecking = true;
    QString m_electronicPaymentHint;
    PosService m_posService;

    bool m_wide = true;
    OrdamontexLayout* m_frame = nullptr;
    QStackedWidget* m_states = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_catalogue = nullptr;
    QLabel* m_onlineChip = nullptr;
    QLabel* m_countChip = nullptr;
    QLabel* m_caisseChip = nullptr;
    QLabel* m_catalogueCount = nullptr;
    ProductGrid* m_grid = nullptr;
    CartPanel* m_cartPanel = nullptr;
    CheckoutBar* m_bar = nullptr;
    QToolButton* m_clearButton = nullptr;
    QWidget* m_wideBox = nullptr;
    QVBoxLayout* m_wideRight = nullptr;
    QScrollArea* m_narrowScroll = nullptr;
    QVBoxLayout* m_narrowColumn = nullptr;
    QWidget* m_floatingBar = nullptr;
};
