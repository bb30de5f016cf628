/*
 * Derives a product's report line from its accumulated sales and stock figures: daily pace first,
 * then coverage, reorder quantity and status, which depend on it.
 */
#include "services/mutable_product_metric.h"

#include "models/operation_report.h"

#include <algorithm>
#include <cmath>

namespace {

// The days a low stock must still last before it is bought again.
constexpr double kTargetCoverageDays = 14;
constexpr double kWatchCoverageDays = 7;

} // namespace

ProductPerformanceItem MutableProductMetric::toItem(std::int64_t periodDays, double totalRevenue) const
{
    ProductPerformanceItem item;
    // A period under one day gives a pace of 0, which avoids the division and leaves the coverage
    // unset.
    item.averageDailySales = periodDays >= 1 ? quantitySold / static_cast<double>(periodDays) : 0.0;
    if (item.averageDailySales > 0)
        item.stockCoverageDays = currentStock / item.averageDailySales;
    // For example, 30 sold in 10 days is 3 a day: with a minimum of 5, max(42, 10) recommends 42,
    // and a stock of 12 reorders 30.
    item.recommendedStock = std::max(std::ceil(kTargetCoverageDays * item.averageDailySales), 2 * stockMinimum);
    item.reorderQuantity = std::max(item.recommendedStock - currentStock, 0.0);

    using namespace ProductStockStatus;
    // The first match wins, so an empty stock is not reported as merely low. In the example above,
    // 12 exceeds the minimum but lasts 4 days, under 7, giving kASurveiller.
    if (currentStock <= 0)
        item.stockStatus = kRupture;
    else if (currentStock <= stockMinimum)
        item.stockStatus = kStockBas;
    else if (item.stockCoverageDays && *item.stockCoverageDays < kWatchCoverageDays)
        item.stockStatus = kASurveiller;
    else if (quantitySold <= 0)
        item.stockStatus = kDormant;
    else
        item.stockStatus = kNormal;
    item.recommendation = recommendationOf(item.stockStatus);

    // With nothing sold there is no average, so the sale price stands in.
    item.averageUnitPrice = quantitySold > 0 ? salesAmount / quantitySold : salePrice;
    item.salesSharePercent = totalRevenue > 0 ? salesAmount / totalRevenue * 100 : 0.0;
    item.stockPurchaseValue = currentStock * purchasePrice;
    item.stockSaleValue = currentStock * salePrice;
    item.salesCount = static_cast<std::int64_t>(saleIds.size());

    item.productId = productId;
    item.productUuid = productUuid;
    item.code = code;
    item.productName = productName;
    item.quantitySold = quantitySold;
    item.salesAmount = salesAmount;
    item.currentStock = currentStock;
    item.stockMinimum = stockMinimum;
    item.purchasePrice = purchasePrice;
    item.salePrice = salePrice;
    item.lastSaleDate = lastSaleDate;
    return item;
}
