#pragma once

#include "core/utils/money.h"
#include "models/caisse.h"
#include "models/cart_item.h"
#include "models/payment_method.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class CartDiscountField;
class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The cart beside the catalogue: the lines with their quantity buttons, the
// amounts with the discount field and the VAT, the client and register
// buttons, and the payment chips. A pure view: it shows the state its owner
// gives and reports every action back; only the discount field keeps what
// the user typed. Amounts follow the configured currency at once.
class CartPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CartPanel)

public:
    struct Actions {
        std::function<void(const QString& produitUuid, int delta)> onQty;
        std::function<void(const QString& produitUuid)> onRemove;
        std::function<void(double discount)> onDiscountChanged;
        std::function<void()> onPickClient;
        std::function<void()> onPickCaisse;
        std::function<void(PaymentMethod method)> onPaymentMethodChanged;
    };
    struct State {
        std::vector<CartItem> items;
        double subtotal = 0;
        double discount = 0;
        PaymentMethod paymentMethod = PaymentMethod::ESPECES;
        bool electronicPaymentAvailable = false;
        QString electronicPaymentHint;
        std::optional<Caisse> caisse;
    };

    static constexpr int kSideBySideWidth = 300;

    explicit CartPanel(Actions actions, QWidget* parent = nullptr);

    void setState(State state);
    const State& state() const { return m_state; }
    // Bounded: the content scrolls inside the panel; unbounded: the panel
    // takes its content's height and the page around it scrolls.
    void setBoundedHeight(bool bounded);

    // Lines, not units: "Aucun article", "1 article", "2 articles".
    static QString countText(std::size_t lines);
    // Two decimals, a space and the currency code.
    static QString amountText(Money amount);
    // What the summary shows: discount limited to the subtotal, VAT on the rest.
    MoneyTotals totals() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildSummary();
    QWidget* buildSelectors();
    QWidget* buildPaymentChips();
    QWidget* lineRow(const CartItem& item, int position);
    void refresh();
    void refreshLines();
    void fitHeight();

    Actions m_actions;
    State m_state;
    bool m_bounded = true;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_count = nullptr;
    QVBoxLayout* m_lines = nullptr;
    QLabel* m_subtotal = nullptr;
    CartDiscountField* m_discount = nullptr;
    QLabel* m_discountError = nullptr;
    QLabel* m_vatLabel = nullptr;
    QLabel* m_tax = nullptr;
    QLabel* m_total = nullptr;
    QBoxLayout* m_selectorRow = nullptr;
    QPushButton* m_caisseButton = nullptr;
    std::vector<std::pair<PaymentMethod, QToolButton*>> m_chips;
    QLabel* m_hint = nullptr;
};
