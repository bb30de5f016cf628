/*
 * Pins down the pure functions that turn periods, dates and amounts into report text, and the test
 * of whether a report holds anything worth showing. The date functions take today as an argument,
 * so no clock or window is needed. Most checks are tables of input and expected output, with the
 * input added to the failure message.
 */
#include "pages/dashboard/operations_report_format.h"

#include <gtest/gtest.h>

#include <functional>

using Format = OperationsReportFormat;

// Each chip's first and last day on a month's first day, a Monday, a Sunday
// and the Sunday the clocks go back (the Monday is counted in calendar days).
TEST(OperationsReportFormatTest, PeriodRanges)
{
    // An empty start or end means no bound on that side.
    struct Case {
        QString code;
        QDate today;
        std::optional<QDate> start;
        std::optional<QDate> end;
    };
    const QDate firstOfMonth(2026, 3, 1); // a Sunday
    const QDate monday(2026, 3, 9);
    const QDate sunday(2026, 3, 15);
    const QDate autumnChange(2026, 10, 25);
    // Ranges end today, not at the end of the week or month: "week" on Sunday 15 March runs from
    // Monday 9 to the 15th. On 2 January 2027, a Saturday, the Monday lies in the previous year.
    // An unknown code behaves like "month".
    const std::vector<Case> cases = {
        {"month", firstOfMonth, firstOfMonth, firstOfMonth},
        {"month", sunday, QDate(2026, 3, 1), sunday},
        {"today", monday, monday, monday},
        {"week", monday, monday, monday},
        {"week", sunday, QDate(2026, 3, 9), sunday},
        {"week", autumnChange, QDate(2026, 10, 19), autumnChange},
        {"week", QDate(2027, 1, 2), QDate(2026, 12, 28), QDate(2027, 1, 2)},
        {"all", monday, std::nullopt, std::nullopt},
        {"anything", monday, QDate(2026, 3, 1), monday},
    };
    for (const Case& c : cases) {
        const Format::Range range = Format::periodRange(c.code, c.today);
        EXPECT_EQ(range.start, c.start) << c.code.toStdString() << " " << c.today.toString().toStdString();
        EXPECT_EQ(range.end, c.end) << c.code.toStdString() << " " << c.today.toString().toStdString();
    }
}

// Years are padded to four digits, so 987 becomes "0987". A range label needs both ends, but a
// file name always has two dates: with no range, today fills both places. A date text shorter than
// a full day, such as "2026-3", comes back unchanged.
TEST(OperationsReportFormatTest, DateTextsAndFileNames)
{
    EXPECT_EQ(Format::dateOnly(QDate(2026, 3, 5)), "2026-03-05");
    EXPECT_EQ(Format::dateOnly(QDate(987, 1, 2)), "0987-01-02");
    EXPECT_EQ(Format::rangeLabel(QDate(2026, 3, 1), QDate(2026, 3, 5)), "2026-03-01  2026-03-05");
    EXPECT_EQ(Format::rangeLabel(std::nullopt, QDate(2026, 3, 5)), "Periode");
    EXPECT_EQ(Format::rangeLabel(QDate(2026, 3, 1), std::nullopt), "Periode");
    const QDate today(2026, 3, 5);
    EXPECT_EQ(Format::exportFileName(std::nullopt, std::nullopt, today), "rapport-commercial-2026-03-05-2026-03-05.pdf");
    EXPECT_EQ(Format::exportFileName(QDate(2026, 3, 1), today, today), "rapport-commercial-2026-03-01-2026-03-05.pdf");
    EXPECT_EQ(Format::shortDate("2026-03-05T10:22:00Z"), "2026-03-05");
    EXPECT_EQ(Format::shortDate("2026-3"), "2026-3");
}

TEST(OperationsReportFormatTest, NumberTexts)
{
    const QString fc = QStringLiteral("FC");
    // Decimals appear only when there is something to show: 12500 has none, while 1234567.4 gets
    // two. Thousands are separated by spaces, and the minus sign survives on amounts smaller than
    // one.
    const std::vector<std::pair<double, QString>> money = {
        {12500, "12 500 FC"}, {1234567.4, "1 234 567.40 FC"}, {2.5, "2.50 FC"}, {-2.5, "-2.50 FC"}, {-0.4, "-0.40 FC"}, {0, "0 FC"}};
    for (const auto& [value, expected] : money)
        EXPECT_EQ(Format::money(value, fc), expected) << value;
    // Whether decimals show is decided after rounding: 12.004 rounds to 12.00 and is written "12".
    const std::vector<std::pair<double, QString>> quantities = {
        {5, "5"}, {2.5, "2.50"}, {0.75, "0.75"}, {0, "0"}, {12.004, "12"}, {-3, "-3"}};
    for (const auto& [value, expected] : quantities)
        EXPECT_EQ(Format::quantityValue(value), expected) << value;
    // Unlike quantityValue, this keeps the zeros of a whole number.
    EXPECT_EQ(Format::twoDecimals(3), "3.00");
    EXPECT_EQ(Format::coverage(12.345), "12.3 j");
    EXPECT_EQ(Format::coverage(std::nullopt), "");
    // Underscores become spaces and letters become capitals.
    EXPECT_EQ(Format::statusText("STOCK_BAS"), "STOCK BAS");
    EXPECT_EQ(Format::statusText("a_surveiller"), "A SURVEILLER");

    OperationReportItem sale;
    sale.type = "VENTE";
    sale.amount = 1500.6;
    EXPECT_EQ(Format::signedMoney(sale, fc), "+ 1 500.60 FC");
    // The amount is left unset, yet the text keeps its minus: the sign follows the direction of
    // the operation, not the value.
    OperationReportItem expense;
    expense.type = "DEPENSE";
    expense.nature = "SORTIE";
    EXPECT_TRUE(expense.isSortie());
    EXPECT_EQ(Format::signedMoney(expense, fc), "- 0 FC");
}

// The five rules, each alone enough; tiny residues are no data.
TEST(OperationsReportFormatTest, UsefulData)
{
    using Tweak = std::function<void(OperationsReport&)>;
    // Each tweak changes one thing in a fresh report, so no rule can hide behind another. Negative
    // totals count as data too, which shows that size matters and not sign.
    const std::vector<std::pair<const char*, Tweak>> useful = {
        {"a line", [](OperationsReport& r) { r.stockOperations.emplace_back(); }},
        {"a count", [](OperationsReport& r) { r.summary.cashMovementsCount = 1; }},
        {"a total", [](OperationsReport& r) { r.summary.cashOutTotal = -0.01; }},
        {"a stock quantity", [](OperationsReport& r) { r.summary.stockInQuantity = 0.5; }},
        {"an active product", [](OperationsReport& r) { r.summary.activeProductsCount = 1; }},
        {"stock units", [](OperationsReport& r) { r.summary.stockUnitsTotal = -2; }},
    };
    for (const auto& [name, tweak] : useful) {
        OperationsReport report;
        tweak(report);
        EXPECT_TRUE(Format::hasUsefulReportData(report)) << name;
    }
    OperationsReport empty;
    EXPECT_FALSE(Format::hasUsefulReportData(empty));
    // Both values are under 0.0001 in size and count as zero, whereas -0.01 above counts as data.
    empty.summary.salesTotal = 0.00005;
    empty.summary.stockUnitsTotal = -0.00009;
    // A net result or a number of products sold does not make a report useful by itself, however
    // large it is.
    empty.summary.netResultTotal = 500; // not one of the rules
    empty.summary.productsSoldCount = 3;
    EXPECT_FALSE(Format::hasUsefulReportData(empty));
}
