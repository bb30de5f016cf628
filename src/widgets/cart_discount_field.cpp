/*
 * Turns typed text into an amount when editing finishes and emits either `submitted` or `refused`.
 * setValue goes the other way; its setText does not raise editingFinished, so showing a value
 * submits nothing.
 */
#include "widgets/cart_discount_field.h"

#include "core/utils/money.h"

#include <QRegularExpression>

#include <cmath>

CartDiscountField::CartDiscountField(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("discountField"));
    setFixedWidth(kWidth);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setPlaceholderText(QStringLiteral("0"));
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (const std::optional<double> value = parse(text()))
            emit submitted(*value);
        else
            emit refused(kRefusedMessage);
    });
}

void CartDiscountField::setValue(double value)
{
    // m_value is the last value given, not the one typed: giving 5 again leaves a half-typed "12,"
    // alone. It starts empty, so a first value of 0 is still written.
    if (m_value && *m_value == value)
        return;
    m_value = value;
    setText(QString::fromStdString(Money::fromDouble(value).value_or(Money()).toText()));
}

std::optional<double> CartDiscountField::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0.0;
    // Digits and one separator only: toDouble alone would take "1e3", "-5" or "inf".
    static const QRegularExpression plainAmount(QStringLiteral("^(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)$"));
    if (!plainAmount.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QString(trimmed).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // Several hundred digits match the pattern yet overflow a double.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
