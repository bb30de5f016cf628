#include "widgets/cart_discount_field.h"

#include "core/utils/money.h"

#include <cmath>

CartDiscountField::CartDiscountField(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("discountField"));
    setFixedWidth(kWidth);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setPlaceholderText(QStringLiteral("0"));
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(this, &QLineEdit::editingFinished, this, [this] { emit submitted(parse(text())); });
}

void CartDiscountField::setValue(double value)
{
    if (m_value && *m_value == value)
        return;
    m_value = value;
    setText(QString::fromStdString(Money::fromDouble(value).value_or(Money()).toText()));
}

double CartDiscountField::parse(const QString& text)
{
    bool ok = false;
    const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return 0;
    return value;
}
