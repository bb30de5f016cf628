#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// The totals and key figures of an operations report: money as decimals in the
// business currency, rates in percent of the sales (negative allowed).
struct OperationsReportSummary {
    std::int64_t operationsCount = 0;
    std::int64_t salesCount = 0;
    std::int64_t paymentsCount = 0;
    std::int64_t expensesCount = 0;
    std::int64_t cancelledSalesCount = 0;
    std::int64_t cashMovementsCount = 0;
    std::int64_t stockMovementsCount = 0;
    double salesTotal = 0;
    double paymentsTotal = 0;
    double collectedTotal = 0;
    double receivablesTotal = 0;
    double expensesTotal = 0;
    double commercialNetTotal = 0;
    double purchasesInvestmentTotal = 0;
    double costOfGoodsSoldTotal = 0;
    double grossMarginTotal = 0;
    double grossMarginRate = 0;
    double operatingExpensesTotal = 0;
    double netResultTotal = 0;
    double netMarginRate = 0;
    double cashAfterInvestmentTotal = 0;
    double collectionGapTotal = 0;
    double remainingStockValue = 0;
    // A ReportResultStatus code and its label.
    std::string resultStatus = "EQUILIBRE";
    std::string resultLabel = "Equilibre";
    bool financeDataComplete = false;
    std::string financeExplanation;
    double averageTicket = 0;
    double cashInTotal = 0;
    double cashOutTotal = 0;
    double cashNetTotal = 0;
    double stockInQuantity = 0;
    double stockOutQuantity = 0;
    std::int64_t pendingLocalCount = 0;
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

    // Lenient. Missing derived figures are computed from the read ones (the
    // collected total from the payments, the net totals from sales and
    // expenses, the average ticket); the cash net total has no such default.
    static OperationsReportSummary fromJson(const Json& map);
    // Snake_case keys; no `stock_coverage_days` when it is unknown.
    Json toJson() const;

    bool operator==(const OperationsReportSummary&) const = default;
};
