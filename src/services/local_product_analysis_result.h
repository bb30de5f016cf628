#pragma once

#include "models/product_analysis.h"

#include <cstdint>
#include <optional>

// The product analysis of a report built on the device, with the product
// totals that its summary copies.
struct LocalProductAnalysisResult {
    ProductAnalysis analysis;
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
};
