/*
 * Reads and writes the five product lists of a report, leaving each entry to
 * ProductPerformanceItem.
 */
#include "models/product_analysis.h"

#include "core/utils/json_list.h"
#include "models/operation_report.h"

namespace {

// Shared by the five lists so that they convert their entries in the same way.
std::vector<ProductPerformanceItem> items(const Json& map, const char* key)
{
    return report_values::mapList<ProductPerformanceItem>(map, key, &ProductPerformanceItem::fromJson);
}

} // namespace

ProductAnalysis ProductAnalysis::fromJson(const Json& map, bool withPeriod)
{
    ProductAnalysis analysis;
    // With `withPeriod` false the period stays 0, even if the map has a `period_days` key.
    analysis.periodDays = withPeriod ? report_values::toInt(report_values::firstValue(map, {"period_days"})) : 0;
    analysis.salesByProduct = items(map, "sales_by_product");
    analysis.topSellingProducts = items(map, "top_selling_products");
    analysis.leastSellingProducts = items(map, "least_selling_products");
    analysis.stockAlerts = items(map, "stock_alerts");
    analysis.reorderSuggestions = items(map, "reorder_suggestions");
    return analysis;
}

Json ProductAnalysis::toJson() const
{
    // List order is kept as held: the ranking is neither computed nor checked here. A period of 0
    // is written like any other.
    return Json{{"period_days", periodDays},
                {"sales_by_product", jsonList(salesByProduct)},
                {"top_selling_products", jsonList(topSellingProducts)},
                {"least_selling_products", jsonList(leastSellingProducts)},
                {"stock_alerts", jsonList(stockAlerts)},
                {"reorder_suggestions", jsonList(reorderSuggestions)}};
}
