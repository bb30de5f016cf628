/*
 * Reads loosely typed JSON without failing and turns values into display text, leaving number and
 * money rules to the shared helpers.
 */
#include "pages/dashboard/dashboard_format.h"

#include "core/utils/money_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <QStringList>


// Elements that are not maps are dropped, so the result can be shorter than the list: a map, a 3
// and a null give one entry.
std::vector<Json> DashboardFormat::listMap(const Json& value)
{
    std::vector<Json> maps;
    if (!value.is_array())
        return maps;
    for (const Json& element : value) {
        if (element.is_object())
            maps.push_back(element);
    }
    return maps;
}

QString DashboardFormat::formatInteger(const Json& value)
{
    return formatThousands(QString::number(safeInt(value)));
}

QString DashboardFormat::formatCurrency(const Json& value, const QString& currency)
{
    return MoneyText::amount(Money::read(value), currency);
}

QString DashboardFormat::formatThousands(const QString& digits)
{
    return MoneyText::groupThousands(digits);
}

QString DashboardFormat::dayLabel(const QDate& day)
{
    static const QStringList months = {"janv.", "fevr.", "mars", "avr.", "mai",  "juin",
                                       "juil.", "aout",  "sept.", "oct.", "nov.", "dec."};
    // Months count from 1, the list from 0. The date must be valid: an invalid one has month 0,
    // which would index -1.
    return QStringLiteral("%1 %2 %3").arg(day.day()).arg(months.at(day.month() - 1)).arg(day.year(), 4, 10, QLatin1Char('0'));
}

const Json& DashboardFormat::field(const Json& map, const char* key)
{
    // Static, so the reference returned for an absent key stays valid. A found value is a
    // reference into `map`, which must therefore outlive it.
    static const Json none;
    if (!map.is_object())
        return none;
    const auto found = map.find(key);
    return found != map.end() ? *found : none;
}

QString DashboardFormat::text(const Json& value, const QString& fallback)
{
    return value.is_null() ? fallback : QString::fromStdString(valueText(value));
}
