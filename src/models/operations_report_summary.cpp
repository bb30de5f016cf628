/*
 * Turns the summary block of an operations report from JSON into a struct and back. Reading goes
 * field by field through small helpers that look up one or more key names and supply a default
 * when no number is found. Several defaults are worked out from fields filled in a few lines
 * earlier, so the order of the assignments in fromJson is part of the logic. Writing puts each
 * field under its first key name, derived figures included, so a stored summary carries its
 * results and does not depend on the defaults when it is read again.
 */
#include "models/operations_report_summary.h"

#include "core/utils/value_text.h"
#include "models/operation_report.h"
#include "models/record_readers.h"

namespace {

// The fallback applies when the lookup and conversion give no number. It is an ordinary argument,
// evaluated before the call even when the key is present, so whatever it is computed from must
// already be set and valid.
double decimalOr(const Json& map, std::initializer_list<const char*> keys, double fallback)
{
    return report_values::toDoubleNullable(report_values::firstValue(map, keys)).value_or(fallback);
}

// For figures with no substitute: a missing one becomes 0.0 and can then no longer be told from a
// zero that was sent.
double decimal(const Json& map, std::initializer_list<const char*> keys)
{
    return decimalOr(map, keys, 0.0);
}

// Takes a single key, since none of the counters has an alternative name; a missing counter gets
// whatever toInt makes of an absent value.
std::int64_t integer(const Json& map, const char* key)
{
    return report_values::toInt(report_values::firstValue(map, {key}));
}

// Only the boolean true or a value whose text is "1"; the text "true" is false.
bool financeFlag(const Json& value)
{
    // Booleans are settled here, so their text form plays no part in the test below.
    if (value.is_boolean())
        return value.get<bool>();
    // Null is ruled out before a text form is asked for; any other text than "1" gives false.
    return !value.is_null() && valueText(value) == "1";
}

} // namespace

// Fills a default-constructed summary from top to bottom. Moving a line above the fields its
// fallback uses would make that fallback work with the initial zeros.
OperationsReportSummary OperationsReportSummary::fromJson(const Json& map)
{
    OperationsReportSummary s;
    s.operationsCount = integer(map, "operations_count");
    s.salesCount = integer(map, "sales_count");
    s.paymentsCount = integer(map, "payments_count");
    s.expensesCount = integer(map, "expenses_count");
    s.cancelledSalesCount = integer(map, "cancelled_sales_count");
    s.cashMovementsCount = integer(map, "cash_movements_count");
    s.stockMovementsCount = integer(map, "stock_movements_count");
    // The second name of a pair is an alternative accepted on input; toJson writes the first one.
    s.salesTotal = decimal(map, {"sales_total", "total_ventes"});
    s.paymentsTotal = decimal(map, {"payments_total", "total_paiements"});
    // Needs paymentsTotal from the line above: with payments of 800 and no `collected_total`, the
    // collected total is 800.
    s.collectedTotal = decimalOr(map, {"collected_total"}, s.paymentsTotal);
    s.receivablesTotal = decimal(map, {"receivables_total"});
    s.expensesTotal = decimal(map, {"expenses_total", "total_depenses"});
    // Shared default of the commercial net and the net result: sales of 1000 and expenses of 300
    // give 700 for whichever of the two is missing. It can be negative.
    const double salesLessExpenses = s.salesTotal - s.expensesTotal;
    s.commercialNetTotal = decimalOr(map, {"commercial_net_total"}, salesLessExpenses);
    s.purchasesInvestmentTotal = decimal(map, {"purchases_investment_total"});
    s.costOfGoodsSoldTotal = decimal(map, {"cost_of_goods_sold_total"});
    s.grossMarginTotal = decimalOr(map, {"gross_margin_total"}, s.salesTotal);
    // The two rates have no computed default; a missing rate reads as 0 even when the totals
    // beside it were derived.
    s.grossMarginRate = decimal(map, {"gross_margin_rate"});
    // Without a separate figure, all expenses count as operating expenses.
    s.operatingExpensesTotal = decimalOr(map, {"operating_expenses_total"}, s.expensesTotal);
    s.netResultTotal = decimalOr(map, {"net_result_total"}, salesLessExpenses);
    s.netMarginRate = decimal(map, {"net_margin_rate"});
    s.cashAfterInvestmentTotal = decimal(map, {"cash_after_investment_total"});
    // Uses the collected total after its own fallback, so it must stay below that line. Sales of
    // 1000 with 800 collected leave a gap of 200; collecting more than was sold makes it negative.
    s.collectionGapTotal = decimalOr(map, {"collection_gap_total"}, s.salesTotal - s.collectedTotal);
    // Falls back to the purchase value of the stock, the same key that fills stockPurchaseValue
    // further down.
    s.remainingStockValue = decimal(map, {"remaining_stock_value", "stock_purchase_value"});
    // The default code and the default label describe the same outcome, so change them together,
    // along with the initialisers in the header.
    s.resultStatus = report_values::text(map, {"result_status"}, ReportResultStatus::kEquilibre);
    s.resultLabel = report_values::text(map, {"result_label"}, "Equilibre");
    s.financeDataComplete = financeFlag(report_values::firstValue(map, {"finance_data_complete"}));
    s.financeExplanation = report_values::text(map, {"finance_explanation"}, "");
    // The count check is needed even when the key is present, because the fallback is computed
    // first. Sales of 1000 over 4 sales give 250; a count of zero or less gives 0.0 instead of a
    // division.
    s.averageTicket = decimalOr(map, {"average_ticket"},
                                s.salesCount >= 1 ? s.salesTotal / static_cast<double>(s.salesCount) : 0.0);
    s.cashInTotal = decimal(map, {"cash_in_total", "cash_in"});
    s.cashOutTotal = decimal(map, {"cash_out_total", "cash_out"});
    s.cashNetTotal = decimal(map, {"cash_net_total", "cash_net"});
    s.stockInQuantity = decimal(map, {"stock_in_quantity"});
    s.stockOutQuantity = decimal(map, {"stock_out_quantity"});
    s.pendingLocalCount = integer(map, "pending_local_count");
    s.productsSoldCount = integer(map, "products_sold_count");
    s.activeProductsCount = integer(map, "active_products_count");
    s.unitsSold = decimal(map, {"units_sold"});
    s.productSalesTotal = decimal(map, {"product_sales_total"});
    s.stockUnitsTotal = decimal(map, {"stock_units_total"});
    s.stockPurchaseValue = decimal(map, {"stock_purchase_value"});
    s.stockSaleValue = decimal(map, {"stock_sale_value"});
    s.outOfStockCount = integer(map, "out_of_stock_count");
    s.lowStockCount = integer(map, "low_stock_count");
    s.watchStockCount = integer(map, "watch_stock_count");
    s.slowProductsCount = integer(map, "slow_products_count");
    s.reorderProductsCount = integer(map, "reorder_products_count");
    // Stays empty when unknown rather than becoming 0, which would read as a stock that covers no
    // days at all.
    s.stockCoverageDays = report_values::toDoubleNullable(report_values::firstValue(map, {"stock_coverage_days"}));
    return s;
}

// A new field needs its key both here and in fromJson, or it is lost when a stored report is read
// back.
Json OperationsReportSummary::toJson() const
{
    // The coverage days are the one entry that can be null here, so withoutNulls removes at most
    // that key; zeros and empty texts are still written.
    return withoutNulls(Json{{"operations_count", operationsCount},
                             {"sales_count", salesCount},
                             {"payments_count", paymentsCount},
                             {"expenses_count", expensesCount},
                             {"cancelled_sales_count", cancelledSalesCount},
                             {"cash_movements_count", cashMovementsCount},
                             {"stock_movements_count", stockMovementsCount},
                             {"sales_total", salesTotal},
                             {"payments_total", paymentsTotal},
                             {"collected_total", collectedTotal},
                             {"receivables_total", receivablesTotal},
                             {"expenses_total", expensesTotal},
                             {"commercial_net_total", commercialNetTotal},
                             {"purchases_investment_total", purchasesInvestmentTotal},
                             {"cost_of_goods_sold_total", costOfGoodsSoldTotal},
                             {"gross_margin_total", grossMarginTotal},
                             {"gross_margin_rate", grossMarginRate},
                             {"operating_expenses_total", operatingExpensesTotal},
                             {"net_result_total", netResultTotal},
                             {"net_margin_rate", netMarginRate},
                             {"cash_after_investment_total", cashAfterInvestmentTotal},
                             {"collection_gap_total", collectionGapTotal},
                             {"remaining_stock_value", remainingStockValue},
                             {"result_status", resultStatus},
                             {"result_label", resultLabel},
                             {"finance_data_complete", financeDataComplete},
                             {"finance_explanation", financeExplanation},
                             {"average_ticket", averageTicket},
                             {"cash_in_total", cashInTotal},
                             {"cash_out_total", cashOutTotal},
                             {"cash_net_total", cashNetTotal},
                             {"stock_in_quantity", stockInQuantity},
                             {"stock_out_quantity", stockOutQuantity},
                             {"pending_local_count", pendingLocalCount},
                             {"products_sold_count", productsSoldCount},
                             {"active_products_count", activeProductsCount},
                             {"units_sold", unitsSold},
                             {"product_sales_total", productSalesTotal},
                             {"stock_units_total", stockUnitsTotal},
                             {"stock_purchase_value", stockPurchaseValue},
                             {"stock_sale_value", stockSaleValue},
                             {"out_of_stock_count", outOfStockCount},
                             {"low_stock_count", lowStockCount},
                             {"watch_stock_count", watchStockCount},
                             {"slow_products_count", slowProductsCount},
                             {"reorder_products_count", reorderProductsCount},
                             {"stock_coverage_days", orNull(stockCoverageDays)}});
}
