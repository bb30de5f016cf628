/*
 * Holds one product's sales, stock and reorder figures, with JSON conversion both ways. Identity
 * fields and unknown measures are optional, while other figures start at 0.
 */
#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// One product's figures in the report's product analysis.
struct ProductPerformanceItem {
    // Optional like the UUID and the code, so an entry may carry no identifier and just a name.
    std::optional<std::int64_t> productId;
    std::optional<std::string> productUuid;
    std::optional<std::string> code;
    std::string productName = "Produit";
    std::optional<std::string> categoryName;
    double quantitySold = 0;
    double salesAmount = 0;
    std::int64_t salesCount = 0;
    double currentStock = 0;
    double stockMinimum = 0;
    double purchasePrice = 0;
    double salePrice = 0;
    double averageDailySales = 0;
    double averageUnitPrice = 0;
    double salesSharePercent = 0;
    double stockPurchaseValue = 0;
    double stockSaleValue = 0;
    // Empty means unknown, which is not the same as 0 days of cover.
    std::optional<double> stockCoverageDays;
    double recommendedStock = 0;
    double reorderQuantity = 0;
    // A ProductStockStatus code and its advice.
    std::string stockStatus = "NORMAL";
    std::string recommendation = "Stock suffisant";
    std::optional<std::string> lastSaleDate;

    static ProductPerformanceItem fromJson(const Json& map);
    // Snake_case keys, nulls left out.
    Json toJson() const;

    // Compares every member, doubles exactly, so a tiny rounding difference makes two items
    // unequal.
    bool operator==(const ProductPerformanceItem&) const = default;
};
