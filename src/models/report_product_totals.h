#pragma once

#include <cstdint>
#include <optional>

// The product and stock totals of an operations report: what the product
// analysis adds up and the report's summary shows as it is.
struct ReportProductTotals {
    std::int64_t productsSoldCount = 0;
    std::int64_t activeProductsCount = 0;
    double unitsSold = 0;
    double productSalesTotal = 0;
    double stockUnitsTotal = 0;
    double stockPurchaseValue = 0;
    double stockSaleValue = 0;
    std::int64_t outOfStockCount = 0;
    std::int64_t lowStockCount = 0;
    std::int64_t watchStockCount = 0;
    std::int64_t slowProductsCount = 0;
    std::int64_t reorderProductsCount = 0;
    std::optional<double> stockCoverageDays;

    bool operator==(const ReportProductTotals&) const = default;
};
