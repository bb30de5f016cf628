#include "models/operation_report.h"

#include "core/utils/value_text.h"

#include <QRegularExpression>
#include <QString>

#include <charconv>
#include <cmath>
#include <limits>

namespace ReportResultStatus {

std::string labelOf(const std::string& status)
{
    if (status == kBenefice)
        return "Benefice estime";
    if (status == kPerte)
        return "Perte estimee";
    // Any code other than the two above ends here, unknown ones included.
    return "Equilibre";
}

} // namespace ReportResultStatus

namespace ProductStockStatus {

std::string recommendationOf(const std::string& status)
{
    if (status == kRupture)
        return "Reapprovisionner immediatement";
    if (status == kStockBas)
        return "Ajouter du stock rapidement";
    if (status == kASurveiller)
        return "Preparer un achat";
    if (status == kDormant)
        return "Produit peu vendu : envisager une promotion";
    // Covers `kNormal` and any unknown code.
    return "Stock suffisant";
}

} // namespace ProductStockStatus

namespace report_values {

namespace {

// `firstValue` returns a reference, so its "nothing found" answer needs an object that outlives
// the call.
const Json kNull = nullptr;

// Optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent: no words, no hexadecimal, no separators.
bool isPlainDecimal(const std::string& text)
{
    // Accepts "12.", ".5" and "1e3"; refuses "1.2.3" and ".".
    static const QRegularExpression pattern(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

bool isWholeNumber(const std::string& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?\\d+$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

// `std::from_chars` accepts a leading minus but not a plus.
std::string withoutPlus(std::string text)
{
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    return text;
}

} // namespace

const Json& firstValue(const Json& map, std::initializer_list<const char*> keys)
{
    const Json* found = firstNonNull(map, keys);
    return found != nullptr ? *found : kNull;
}

std::optional<std::int64_t> toIntNullable(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number()) {
        const double number = value.get<double>();
        // Just under the 64-bit maximum of about 9.223e18, so the cast below stays in range; -12.7
        // becomes -12.
        constexpr double limit = 9.2e18;
        if (!std::isfinite(number) || std::fabs(number) >= limit)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(number));
    }
    const std::string text = withoutPlus(toStd(toQt(valueText(value)).trimmed()));
    if (!isWholeNumber(text))
        return std::nullopt;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The pattern does not bound the length, so a run of digits too large for 64 bits is caught
    // here and gives nothing.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return parsed;
}

std::int64_t toInt(const Json& value)
{
    return toIntNullable(value).value_or(0);
}

std::optional<double> parseDecimalText(const std::string& raw)
{
    // Every comma is a decimal sign, never a thousands separator: "1,5" reads as 1.5, while
    // "1,234.5" becomes "1.234.5" and is refused by the pattern.
    std::string text = toStd(toQt(raw).replace(QLatin1Char(','), QLatin1Char('.')).trimmed());
    if (text.empty() || !isPlainDecimal(text))
        return std::nullopt;
    text = withoutPlus(text);
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // "1e999" fits the pattern but overflows a double, so it gives nothing.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed))
        return std::nullopt;
    return parsed;
}

std::optional<double> toDoubleNullable(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    return parseDecimalText(valueText(value));
}

double toDouble(const Json& value)
{
    return toDoubleNullable(value).value_or(0.0);
}

std::optional<std::string> optionalText(const Json& map, std::initializer_list<const char*> keys)
{
    const Json& value = firstValue(map, keys);
    if (value.is_null())
        return std::nullopt;
    return valueText(value);
}

std::string text(const Json& map, std::initializer_list<const char*> keys, const std::string& fallback)
{
    // The fallback serves only when every key is absent or null; a present empty text does not
    // trigger it.
    return optionalText(map, keys).value_or(fallback);
}

} // namespace report_values
