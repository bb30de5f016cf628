#pragma once

#include "core/utils/money.h"

#include <QString>

// How every screen, receipt and document writes an amount for a person to read,
// so that one sale reads the same on the counter, in the lists, on the
// dashboard and on paper: whole units grouped by three with a space, a point
// and two decimals only when there are cents, then a space and the currency
// ("27 000 FC", "1 234.50 FC", "-2 500 FC"). Stored and sent amounts keep
// Money::toText; this is for display only.
namespace MoneyText {
// The amount without its currency: "27 000", "1 234.50".
QString number(Money amount);
// The amount followed by a space and `currency`.
QString amount(Money amount, const QString& currency);
// A decimal text ("," or "."), an unreadable one reading as 0.
QString amount(const QString& text, const QString& currency);
// A number; one that is not finite or beyond the money range reads as 0.
QString amount(double value, const QString& currency);
// "1234567" -> "1 234 567", "-1500" -> "-1 500".
QString groupThousands(const QString& digits);
} // namespace MoneyText
