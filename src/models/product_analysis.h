#pragma once

#include "core/utils/json.h"
#include "models/product_performance_item.h"

#include <cstdint>
#include <vector>

// The per-product part of an operations report: five ranked lists over the
// analysed period.
struct ProductAnalysis {
    std::int64_t periodDays = 0;
    std::vector<ProductPerformanceItem> salesByProduct;
    std::vector<ProductPerformanceItem> topSellingProducts;
    std::vector<ProductPerformanceItem> leastSellingProducts;
    std::vector<ProductPerformanceItem> stockAlerts;
    std::vector<ProductPerformanceItem> reorderSuggestions;

    // The five list keys; `period_days` read unless `withPeriod` is false
    // (the lists found at the top level of a report have no period).
    static ProductAnalysis fromJson(const Json& map, bool withPeriod = true);
    // Every key, none left out.
    Json toJson() const;

    bool operator==(const ProductAnalysis&) const = default;
};
