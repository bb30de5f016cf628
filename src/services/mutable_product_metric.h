#pragma once

#include "models/product_performance_item.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

// The running figures of one product while the report reads the sales.
struct MutableProductMetric {
    std::optional<std::int64_t> productId;
    std::optional<std::string> productUuid;
    std::optional<std::string> code;
    std::string productName;
    double quantitySold = 0;
    double salesAmount = 0;
    std::set<std::string> saleIds;
    double currentStock = 0;
    double stockMinimum = 0;
    double purchasePrice = 0;
    double salePrice = 0;
    std::optional<std::string> lastSaleDate;

    // The product's figures over `periodDays` days, its share of `totalRevenue`,
    // its stock status and reorder advice.
    ProductPerformanceItem toItem(std::int64_t periodDays, double totalRevenue) const;
};
