#pragma once

#include "core/utils/json.h"

#include <QDate>
#include <QString>

#include <vector>

// The value readers and formatters every dashboard section uses. Every read is
// lenient: a missing or unreadable number reads as 0, a missing or non-list
// value as an empty list.
class DashboardFormat {
public:
    DashboardFormat() = delete;

    // The maps of a list, in order; an empty list for any other value.
    static std::vector<Json> listMap(const Json& value);
    // The whole number (a decimal reads as 0), digits grouped by three.
    static QString formatInteger(const Json& value);
    // The shared amount text (MoneyText): grouped, cents only when there are some.
    static QString formatCurrency(const Json& value, const QString& currency);
    // "1234567" -> "1 234 567", "-1500" -> "-1 500".
    static QString formatThousands(const QString& digits);
    // "13 dec. 2026".
    static QString dayLabel(const QDate& day);
    // The value under `key` of a map, null when absent.
    static const Json& field(const Json& map, const char* key);
    // The text form of a value; `fallback` when absent.
    static QString text(const Json& value, const QString& fallback = {});
};
