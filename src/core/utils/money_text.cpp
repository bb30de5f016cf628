/*
 * Writes amounts for display. The text and double overloads of `amount` first become Money, with 0
 * for what cannot be read, then share the Money overload, which adds the currency to what `number`
 * writes.
 */
#include "core/utils/money_text.h"

namespace MoneyText {

QString groupThousands(const QString& digits)
{
    const bool negative = digits.startsWith(QLatin1Char('-'));
    const QString plain = negative ? digits.mid(1) : digits;
    QString out = negative ? QStringLiteral("-") : QString();
    for (int i = 0; i < plain.size(); ++i) {
        out += plain.at(i);
        // `after` counts the digits still to come: in "1234567" it is 6 after the 1 and 3 after
        // the 4, so spaces go there. At 0 none is added, which avoids a trailing space.
        const int after = static_cast<int>(plain.size()) - i - 1;
        if (after > 0 && after % 3 == 0)
            out += QLatin1Char(' ');
    }
    return out;
}

QString number(Money amount)
{
    const std::int64_t cents = amount.cents();
    // As the whole part of -50 cents is 0, the sign is taken from the cents to give "-0.50".
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    QString text = (cents < 0 ? QStringLiteral("-") : QString()) + groupThousands(QString::number(magnitude / 100));
    if (magnitude % 100 != 0)
        text += QStringLiteral(".%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
    return text;
}

QString amount(Money value, const QString& currency)
{
    return number(value) + QLatin1Char(' ') + currency;
}

QString amount(const QString& text, const QString& currency)
{
    // A grouped text such as "1 234.50" does not parse and shows as 0, so the output of `number`
    // must not be fed back here.
    return amount(Money::parse(text.trimmed().toStdString()).value_or(Money()), currency);
}

QString amount(double value, const QString& currency)
{
    return amount(Money::fromDouble(value).value_or(Money()), currency);
}

} // namespace MoneyText
