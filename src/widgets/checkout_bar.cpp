/*
 * Keeps one button in step with three stored values: the total, the enabled flag and the action.
 * Each setter stores its value and calls refresh(), which sets text, style and action together, so
 * the setters may come in any order.
 */
#include "widgets/checkout_bar.h"

#include "core/utils/money_text.h"

#include "core/settings/settings_service.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>

CheckoutBar::CheckoutBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("checkoutBar"));
    m_button = new AppButton(QString(), this);
    m_button->setObjectName(QStringLiteral("checkoutButton"));
    m_button->setIcon(lineIcon(LineIcon::pointOfSale, Qt::white));
    m_button->setFixedHeight(kHeight);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
    // The label contains the currency, so a currency change has to rebuild it; the `this` context
    // ends the connection when the bar is destroyed.
    connect(&SettingsService::instance(), &SettingsService::currencyChanged, this, [this] { refresh(); });
    refresh();
}

QString CheckoutBar::label(bool enabled, Money total, const QString& currency)
{
    if (!enabled)
        return QStringLiteral("Selectionnez une caisse");
    return QStringLiteral("Encaisser  ") + MoneyText::amount(total, currency);
}

void CheckoutBar::setTotal(Money total)
{
    m_total = total;
    refresh();
}

void CheckoutBar::setCheckoutEnabled(bool enabled)
{
    m_enabled = enabled;
    refresh();
}

void CheckoutBar::setOnPressed(AppButton::AsyncAction action)
{
    m_onPressed = std::move(action);
    refresh();
}

void CheckoutBar::refresh()
{
    m_button->setText(label(m_enabled, m_total, SettingsService::instance().currency()));
    m_button->setType(m_enabled ? AppButtonType::primary : AppButtonType::secondary);
    // The flag alone is not enough: before setOnPressed() supplies an action, the button shows the
    // total but receives a null action.
    if (m_enabled && m_onPressed)
        m_button->setAsyncAction(m_onPressed);
    else
        m_button->setAction(nullptr);
}
