#include "models/product_performance_item.h"

#include "models/operation_report.h"
#include "models/record_readers.h"

namespace {

using namespace report_values;

double decimal(const Json& map, std::initializer_list<const char*> keys)
{
    return toDouble(firstValue(map, keys));
}

} // namespace

ProductPerformanceItem ProductPerformanceItem::fromJson(const Json& map)
{
    ProductPerformanceItem item;
    item.productId = toIntNullable(firstValue(map, {"product_id"}));
    item.productUuid = optionalText(map, {"product_uuid", "produit_uuid"});
    item.code = optionalText(map, {"code"});
    item.productName = text(map, {"product_name", "produit_nom", "designation"}, "Produit");
    item.categoryName = optionalText(map, {"category_name", "categorie_nom"});
    item.quantitySold = decimal(map, {"quantity_sold", "quantite_vendue"});
    item.salesAmount = decimal(map, {"sales_amount", "chiffre_affaires"});
    item.salesCount = toInt(firstValue(map, {"sales_count"}));
    item.currentStock = decimal(map, {"current_stock", "stock_actuel"});
    item.stockMinimum = decimal(map, {"stock_minimum"});
    item.purchasePrice = decimal(map, {"purchase_price", "prix_achat"});
    item.salePrice = decimal(map, {"sale_price", "prix_vente"});
    item.averageDailySales = decimal(map, {"average_daily_sales"});
    item.averageUnitPrice = decimal(map, {"average_unit_price"});
    item.salesSharePercent = decimal(map, {"sales_share_percent"});
    item.stockPurchaseValue = decimal(map, {"stock_purchase_value"});
    item.stockSaleValue = decimal(map, {"stock_sale_value"});
    item.stockCoverageDays = toDoubleNullable(firstValue(map, {"stock_coverage_days"}));
    item.recommendedStock = decimal(map, {"recommended_stock"});
    item.reorderQuantity = decimal(map, {"reorder_quantity"});
    item.stockStatus = text(map, {"stock_status"}, ProductStockStatus::kNormal);
    item.recommendation = text(map, {"recommendation"}, "Stock suffisant");
    item.lastSaleDate = optionalText(map, {"last_sale_date"});
    return item;
}

Json ProductPerformanceItem::toJson() const
{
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
