#pragma once

#include "models/product_analysis.h"
#include "models/report_product_totals.h"

// The product analysis of a report built on the device, with the product
// totals that its summary copies.
struct LocalProductAnalysisResult : ReportProductTotals {
    ProductAnalysis analysis;
};
