#pragma once

#include "core/utils/json.h"
#include "models/report_product_totals.h"

#include <cstdint>
#include <string>

// The totals and key figures of an operations report: money as decimals in the
// business currency, rates in percent of the sales (negative allowed), with
// the product totals of its product analysis.
struct OperationsReportSummary : ReportProductTotals {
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

    // Lenient. Missing derived figures are computed from the read ones (the
    // collected total from the payments, the net totals from sales and
    // expenses, the average ticket); the cash net total has no such default.
    static OperationsReportSummary fromJson(const Json& map);
    // Snake_case keys; no `stock_coverage_days` when it is unknown.
    Json toJson() const;

    bool operator==(const OperationsReportSummary&) const = default;
};
