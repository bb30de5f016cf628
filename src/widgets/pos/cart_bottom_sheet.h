#pragma once

#include "core/network/network_service.h"
#include "core/rebuild/stock_rebuild_coordinator.h"
#include "core/settings/settings_service.h"
#include "core/utils/clock.h"
#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/client.h"
#include "models/payment_method.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "services/cart_service.h"
#include "services/facture_repository.h"
#include "services/pos_checkout.h"
#include "services/sale/sale_draft.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class AppButton;
class CartPanel;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

// The shared cart as a bottom sheet over the products screen: its lines with
// quantities, its discount and client (the sale screen's own), the register,
// the amount received with quick amounts, a calculator and the change, and a
// cash sale recorded at once through the sale service, as on the sale screen. Amounts are computed in
// cents. The sheet closes with true after a recorded sale. It reads and writes
// through the services the screen that opens it hands over.
class CartBottomSheet final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartBottomSheet)

public:
    static constexpr const char* kObservation = "Encaissement depuis panier Produits";
    static constexpr const char* kSyncReason = "product_cart_direct_checkout";
    static constexpr const char* kElectronicHint =
        "Encaissement direct depuis le panier disponible en especes. Mobile Money / Carte restent disponibles dans "
        "Nouvelle vente.";

    // What the sheet reads and writes through.
    struct Services {
        CartService& cart;
        SettingsService& settings;
        NetworkService& network;
        ClientRepository& clients;
        CaisseRepository& caisses;
        FactureRepository& factures;
        StockRebuildCoordinator& stockRebuild;
        const Clock& clock;
    };

    // Where the local clients and registers come from; an empty step reads the repository.
    struct LocalSources {
        std::function<QCoro::Task<std::vector<Client>>()> clients;
        std::function<QCoro::Task<std::vector<Caisse>>()> caisses;
    };

    static constexpr int kPanelHeight = 340;

    CartBottomSheet(Services services, QString checkoutLabel, LocalSources sources = {}, QWidget* parent = nullptr);

    // Shows the sheet over `parent` and waits: true after a recorded sale,
    // false when it was closed.
    static QCoro::Task<bool> open(QWidget* parent, Services services,
                                  QString checkoutLabel = QStringLiteral("Encaisser maintenant"));

    // Whole amounts without decimals, else two with a comma, then the currency ("1500 FC", "12,50 FC").
    static QString money(Money value, const QString& currency);
    // The text without blanks, "," read as "."; 0 when it does not read.
    static Money parseAmount(const QString& text);
    // What the amount field receives: no decimals when whole, else two with a point.
    static QString fieldText(Money value);

    bool isLoadingSelectors() const { return m_loadingSelectors; }
    bool isSubmitting() const { return m_submitting; }
    const std::vector<Client>& clients() const { return m_clients; }
    const std::vector<Caisse>& caisses() const { return m_caisses; }
    std::optional<std::int64_t> selectedClientId() const { return m_services.cart.clientId(); }
    std::optional<std::int64_t> selectedCaisseId() const { return m_selectedCaisseId; }
    std::optional<Client> selectedClient() const;
    std::optional<Caisse> selectedCaisse() const;
    PaymentMethod paymentMethod() const { return m_paymentMethod; }
    double discount() const { return m_services.cart.discount(); }

    MoneyTotals totals() const;
    Money received() const;
    Money change() const;
    // Total, +500, +1000, +5000: no duplicates, only those above 0.
    std::vector<Money> quickAmounts() const;
    // One text per cart line asking more than its stock line holds.
    std::vector<QString> insufficientStock(const std::vector<CartItem>& lines) const;
    // "Name (available dispo / requested demande)" per short line.
    static std::vector<QString> shortageTexts(const std::vector<PosCheckout::Shortage>& shortages);
    // The amount as typed, blanks removed and "," read as "."; none when it
    // is not one number ("abc", "12x").
    static std::optional<Money> typedAmount(const QString& text);

    // The sale handed to the sale service: cash, the chosen client (none: a
    // counter sale) and register, the sheet's observation and one forced sync.
    // The amount received is not part of it (the checkout adds it).
    SaleDraft draft(std::vector<CartItem> lines, const Caisse& caisse, const QDateTime& moment) const;

    // The actions behind the controls.
    void updateQty(const QString& produitUuid, int delta);
    void setDiscount(double value);
    void changePaymentMethod(PaymentMethod method);
    QCoro::Task<> showClientSelector();
    QCoro::Task<> showCaisseSelector();
    QCoro::Task<> openCalculator();
    QCoro::Task<> checkout();

    CartPanel* cartPanel() const { return m_panel; }
    AppButton* checkoutButton() const { return m_checkoutButton; }
    QLineEdit* amountField() const { return m_amountField; }

signals:
    void selectorsLoaded();

private:
    QWidget* buildHeader();
    QWidget* buildContextPanel();
    QWidget* buildAmountPanel();
    QCoro::Task<> loadLocalSelectors();
    QCoro::Task<> runCheckout(std::vector<CartItem> lines, Caisse caisse);
    std::vector<CartItem> lines() const;
    void refresh();
    void refreshChips();
    QString moneyText(Money value) const;
    void setAmountText(const QString& text);
    void warn(const QString& message);

    Services m_services;
    QString m_checkoutLabel;
    LocalSources m_sources;
    PaymentMethod m_paymentMethod = PaymentMethod::ESPECES;
    bool m_loadingSelectors = true;
    bool m_submitting = false;
    std::vector<Client> m_clients;
    std::vector<Caisse> m_caisses;
    std::optional<std::int64_t> m_selectedCaisseId;

    QLabel* m_subtitle = nullptr;
    QToolButton* m_closeButton = nullptr;
    QProgressBar* m_progress = nullptr;
    CartPanel* m_panel = nullptr;
    QPushButton* m_clientButton = nullptr;
    QPushButton* m_caisseButton = nullptr;
    QLabel* m_amountTotal = nullptr;
    QLineEdit* m_amountField = nullptr;
    QHBoxLayout* m_chips = nullptr;
    QLabel* m_change = nullptr;
    AppButton* m_checkoutButton = nullptr;
};
