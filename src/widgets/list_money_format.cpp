/*
 * Reads the amounts of the list screens from text and writes them back: each function parses
 * through Money and returns Money's own text form, so totals are added as Money values, not as
 * text.
 */
#include "widgets/list_money_format.h"

#include "core/utils/money.h"

namespace ListMoneyFormat {

QString dotTotal(const std::vector<std::string>& amounts)
{
    Money total;
    for (const std::string& amount : amounts)
        total += Money::parse(amount).value_or(Money());
    return QString::fromStdString(total.toText());
}

std::optional<QString> normalised(const QString& text)
{
    const std::optional<Money> amount = Money::parse(text.trimmed().toStdString());
    if (!amount)
        return std::nullopt;
    return QString::fromStdString(amount->toText());
}

std::optional<QString> enteredAmount(const QString& text, bool negativeAllowed)
{
    const std::optional<Money> amount = Money::parse(text.trimmed().toStdString());
    // The zero test looks at the parsed cents, so a text such as "0.001", which comes to 0 cents,
    // is refused like "0".
    if (!amount || amount->cents() == 0 || (amount->cents() < 0 && !negativeAllowed))
        return std::nullopt;
    return QString::fromStdString(amount->toText());
}

} // namespace ListMoneyFormat
