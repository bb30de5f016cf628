#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

// Amounts of the list screens, on the money helper (half away from zero).
namespace ListMoneyFormat {
// The sum of decimal texts ("," or "."), an unreadable one counting 0, with
// "." and two decimals and no currency: {"1000", "250"} → "1250.00".
QString dotTotal(const std::vector<std::string>& amounts);
// A decimal text normalised to the stored form ("12,5" → "12.50"); none when
// it does not read as a finite number.
std::optional<QString> normalised(const QString& text);
// An amount typed in a form, in its stored form when it reads as a number
// above 0, or below 0 too when `negativeAllowed`; none otherwise ("abc",
// "nan", "0", "0.001").
std::optional<QString> enteredAmount(const QString& text, bool negativeAllowed);
} // namespace ListMoneyFormat
