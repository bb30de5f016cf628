/*
 * Converts one product's report figures between JSON and the struct. Reading accepts French
 * alternatives for some keys and fills gaps with defaults; nothing is recomputed from the other
 * fields. Writing uses the first key name of each group and drops the unknown values.
 */
#include "models/product_performance_item.h"

#include "models/operation_report.h"
#include "models/record_readers.h"

namespace {

double metricDecimal(const Json& map, std::initializer_list<const char*> keys)
{
    return report_values::toDouble(report_values::firstValue(map, keys));
}

} // namespace

ProductPerformanceItem ProductPerformanceItem::fromJson(const Json& map)
{
    ProductPerformanceItem item;
    // Stays empty when there is no usable id, so an unknown product is not mistaken for one with
    // id 0.
    item.productId = report_values::toIntNullable(report_values::firstValue(map, {"product_id"}));
    item.productUuid = report_values::optionalText(map, {"product_uuid", "produit_uuid"});
    item.code = report_values::optionalText(map, {"code"});
    // Three names are tried in this order before the placeholder. Once written by toJson, the
    // placeholder is an ordinary name and is read back as such.
    item.productName = report_values::text(map, {"product_name", "produit_nom", "designation"}, "Produit");
    item.categoryName = report_values::optionalText(map, {"category_name", "categorie_nom"});
    item.quantitySold = metricDecimal(map, {"quantity_sold", "quantite_vendue"});
    item.salesAmount = metricDecimal(map, {"sales_amount", "chiffre_affaires"});
    item.salesCount = report_values::toInt(report_values::firstValue(map, {"sales_count"}));
    item.currentStock = metricDecimal(map, {"current_stock", "stock_actuel"});
    item.stockMinimum = metricDecimal(map, {"stock_minimum"});
    item.purchasePrice = metricDecimal(map, {"purchase_price", "prix_achat"});
    item.salePrice = metricDecimal(map, {"sale_price", "prix_vente"});
    item.averageDailySales = metricDecimal(map, {"average_daily_sales"});
    item.averageUnitPrice = metricDecimal(map, {"average_unit_price"});
    item.salesSharePercent = metricDecimal(map, {"sales_share_percent"});
    // Taken as received, not calculated as current stock times purchase price; the same holds for
    // the sale value below.
    item.stockPurchaseValue = metricDecimal(map, {"stock_purchase_value"});
    item.stockSaleValue = metricDecimal(map, {"stock_sale_value"});
    // Kept optional so that an unknown coverage differs from a coverage of 0 days.
    item.stockCoverageDays = report_values::toDoubleNullable(report_values::firstValue(map, {"stock_coverage_days"}));
    item.recommendedStock = metricDecimal(map, {"recommended_stock"});
    item.reorderQuantity = metricDecimal(map, {"reorder_quantity"});
    // The default status and the default advice belong together and match the header's
    // initialisers; change all of them at once.
    item.stockStatus = report_values::text(map, {"stock_status"}, ProductStockStatus::kNormal);
    item.recommendation = report_values::text(map, {"recommendation"}, "Stock suffisant");
    // Kept as text, without parsing or checking that it is a date.
    item.lastSaleDate = report_values::optionalText(map, {"last_sale_date"});
    return item;
}

Json ProductPerformanceItem::toJson() const
{
    // Six fields are optional: orNull turns an empty one into null and withoutNulls then removes
    // its key. On reading, a missing key gives an empty optional again. The other fields are
    // written even when they are 0 or hold a default.
    return withoutNulls(Json{{"product_id", orNull(productId)},
                             {"product_uuid", orNull(productUuid)},
                             {"code", orNull(code)},
                             {"product_name", productName},
                             {"category_name", orNull(categoryName)},
                             {"quantity_sold", quantitySold},
                             {"sales_amount", salesAmount},
                             {"sales_count", salesCount},
                             {"current_stock", currentStock},
                             {"stock_minimum", stockMinimum},
                             {"purchase_price", purchasePrice},
                             {"sale_price", salePrice},
                             {"average_daily_sales", averageDailySales},
                             {"average_unit_price", averageUnitPrice},
                             {"sales_share_percent", salesSharePercent},
                             {"stock_purchase_value", stockPurchaseValue},
                             {"stock_sale_value", stockSaleValue},
                             {"stock_coverage_days", orNull(stockCoverageDays)},
                             {"recommended_stock", recommendedStock},
                             {"reorder_quantity", reorderQuantity},
                             {"stock_status", stockStatus},
                             {"recommendation", recommendation},
                             {"last_sale_date", orNull(lastSaleDate)}});
}
