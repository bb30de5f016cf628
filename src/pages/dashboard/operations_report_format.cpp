/*
 * Holds the text, date and colour rules shared by the report's views, as static functions without
 * state. The line model and the figure blocks call them, so an amount or a quantity reads the same
 * in a table, on a card and in a summary. Missing values are settled here too, as a dash, an empty
 * text or a default.
 */
#include "pages/dashboard/operations_report_format.h"

#include "core/utils/money_text.h"

#include <cmath>
#include <cstdlib>

// The week starts on Monday: on a Wednesday dayOfWeek is 3, so two days are taken off, and on a
// Monday none. "all" gives a range without bounds. Any other code, unknown ones included, means
// the current month up to today.
OperationsReportFormat::Range OperationsReportFormat::periodRange(const QString& code, QDate today)
{
    if (code == QLatin1String("today"))
        return {today, today};
    if (code == QLatin1String("week"))
        return {today.addDays(-(today.dayOfWeek() - 1)), today};
    if (code == QLatin1String("all"))
        return {};
    return {QDate(today.year(), today.month(), 1), today};
}

// Pads with zeros, so month 3 becomes "03" and the texts sort in date order.
QString OperationsReportFormat::dateOnly(QDate date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Both bounds are needed; with only one of them the general word is shown.
QString OperationsReportFormat::rangeLabel(const std::optional<QDate>& start, const std::optional<QDate>& end)
{
    if (!start || !end)
        return QStringLiteral("Periode");
    return dateOnly(*start) + QStringLiteral("  ") + dateOnly(*end);
}

// One sign of activity is enough. Totals are compared by absolute value, so negative ones count
// too, and the small threshold keeps rounding remains of a sum from passing as data.
bool OperationsReportFormat::hasUsefulReportData(const OperationsReport& report)
{
    constexpr double kEpsilon = 0.0001;
    const OperationsReportSummary& s = report.summary;
    if (report.totalVisibleOperations() >= 1)
        return true;
    for (const std::int64_t count :
         {s.operationsCount, s.salesCount, s.expensesCount, s.cashMovementsCount, s.stockMovementsCount})
        if (count >= 1)
            return true;
    for (const double total : {s.salesTotal, s.expensesTotal, s.cashInTotal, s.cashOutTotal, s.stockInQuantity,
                               s.stockOutQuantity})
        if (std::abs(total) > kEpsilon)
            return true;
    if (s.activeProductsCount >= 1)
        return true;
    return std::abs(s.stockUnitsTotal) > kEpsilon;
}

QString OperationsReportFormat::money(double amount, const QString& currency)
{
    return MoneyText::amount(amount, currency);
}

QString OperationsReportFormat::signedMoney(const OperationReportItem& line, const QString& currency)
{
    return (line.isSortie() ? QStringLiteral("- ") : QStringLiteral("+ ")) + money(line.amount.value_or(0), currency);
}

// 3 becomes "3", 2.5 stays "2.50". The test follows the rounding, so 2.999 also reads "3".
QString OperationsReportFormat::quantityValue(double value)
{
    QString text = twoDecimals(value);
    if (text.endsWith(QLatin1String(".00")))
        text.chop(3);
    return text;
}

QString OperationsReportFormat::twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

// Keeps the first ten characters, which is the day part of an ISO date and time. A shorter text is
// returned whole.
QString OperationsReportFormat::shortDate(const std::string& date)
{
    return QString::fromStdString(date).left(10);
}

QString OperationsReportFormat::coverage(const std::optional<double>& days)
{
    if (!days)
        return {};
    return QString::number(*days, 'f', 1) + QStringLiteral(" j");
}

// "STOCK_BAS" becomes "STOCK BAS".
QString OperationsReportFormat::statusText(const std::string& status)
{
    return QString::fromStdString(status).toUpper().replace(QLatin1Char('_'), QLatin1Char(' '));
}

// A missing bound is replaced by today, so the name always has two dates.
QString OperationsReportFormat::exportFileName(const std::optional<QDate>& start, const std::optional<QDate>& end,
                                               QDate today)
{
    return QStringLiteral("rapport-commercial-%1-%2.pdf")
        .arg(dateOnly(start.value_or(today)), dateOnly(end.value_or(today)));
}

QString OperationsReportFormat::orDash(const std::optional<std::string>& text)
{
    const QString value = firstFilled({&text});
    return value.isEmpty() ? QStringLiteral("-") : value;
}

// Takes pointers to avoid copying the strings; none may be null. Blank texts are passed over, but
// the chosen one is returned untrimmed.
QString OperationsReportFormat::firstFilled(std::initializer_list<const std::optional<std::string>*> texts)
{
    for (const std::optional<std::string>* text : texts) {
        if (*text && !QString::fromStdString(**text).trimmed().isEmpty())
            return QString::fromStdString(**text);
    }
    return {};
}

// Codes are matched exactly, case included. Whatever is not listed, an empty status too, gets the
// green.
QColor OperationsReportFormat::statusColor(const std::string& status)
{
    if (status == "RUPTURE")
        return kError;
    if (status == "STOCK_BAS")
        return kDeepOrange;
    if (status == "A_SURVEILLER")
        return kOrange700;
    if (status == "DORMANT")
        return kBlueGrey;
    return kGreen700;
}
