#pragma once

#include "core/utils/money.h"
#include "widgets/app_button.h"

#include <QWidget>

// The large "Encaisser" button under the cart: the total rounded to whole
// units with the current currency, or "Selectionnez une caisse" (disabled)
// whenever checkout is not possible. The press runs the screen's checkout as
// the button's asynchronous action, so a second press while it runs is refused.
class CheckoutBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckoutBar)

public:
    static constexpr int kHeight = 54;

    explicit CheckoutBar(QWidget* parent = nullptr);

    void setTotal(Money total);
    void setCheckoutEnabled(bool enabled);
    void setOnPressed(AppButton::AsyncAction action);

    AppButton* button() const { return m_button; }
    // "Encaisser  <units> <currency>" (two spaces) or "Selectionnez une caisse".
    static QString label(bool enabled, Money total, const QString& currency);

private:
    void refresh();

    AppButton* m_button = nullptr;
    AppButton::AsyncAction m_onPressed;
    Money m_total;
    bool m_enabled = false;
};
