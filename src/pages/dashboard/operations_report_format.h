#pragma once

#include "models/operation_report_item.h"
#include "models/operations_report.h"

#include <QColor>
#include <QDate>
#include <QString>

#include <optional>
#include <string>

// The parts of the operations report below its figures, in selector order.
enum class ReportSection { commercial, finance, products, cash, stock };

// The texts and periods of the operations report screen. Pure, so the rules
// can be checked without a widget.
class OperationsReportFormat {
public:
    struct Range {
        std::optional<QDate> start;
        std::optional<QDate> end;
    };

    OperationsReportFormat() = delete;

    // The report's own accent colours.
    static inline const QColor kError{0xd3, 0x2f, 0x2f};
    static inline const QColor kOrange700{0xf5, 0x7c, 0x00};
    static inline const QColor kDeepOrange{0xff, 0x57, 0x22};
    static inline const QColor kBlueGrey{0x60, 0x7d, 0x8b};
    static inline const QColor kGreen700{0x38, 0x8e, 0x3c};
    // The colour of a stock status code; any unknown code reads as normal (green).
    static QColor statusColor(const std::string& status);

    // The period of a chip code on `today`: "today", "week" (from the Monday,
    // counted in calendar days so a clock change cannot move it), "all" (open)
    // and any other code as "month".
    static Range periodRange(const QString& code, QDate today);
    // "yyyy-MM-dd", the year padded to four digits.
    static QString dateOnly(QDate date);
    // "Periode" for an open bound, else both dates joined by two spaces.
    static QString rangeLabel(const std::optional<QDate>& start, const std::optional<QDate>& end);
    // Whether a server answer is worth showing over what is shown.
    static bool hasUsefulReportData(const OperationsReport& report);

    // The shared amount text: "12 500 FC", "2.50 FC".
    static QString money(double amount, const QString& currency);
    // "- " for an outgoing line, else "+ ", then the money of its amount.
    static QString signedMoney(const OperationReportItem& line, const QString& currency);
    // Two decimals, a final ".00" dropped: 5 → "5", 2.5 → "2.50".
    static QString quantityValue(double value);
    // Two decimals always: 3 → "3.00".
    static QString twoDecimals(double value);
    static QString shortDate(const std::string& date);
    // One decimal and " j"; empty when unknown.
    static QString coverage(const std::optional<double>& days);
    // "STOCK_BAS" → "STOCK BAS".
    static QString statusText(const std::string& status);
    // "rapport-commercial-<start>-<end>.pdf", `today` for an open bound.
    static QString exportFileName(const std::optional<QDate>& start, const std::optional<QDate>& end, QDate today);
    // Empty text (blank after trimming) reads "-".
    static QString orDash(const std::optional<std::string>& text);
    // The first text that is not blank after trimming, else empty.
    static QString firstFilled(std::initializer_list<const std::optional<std::string>*> texts);
};
