#pragma once

#include "core/utils/json.h"
#include "models/operation_report_item.h"
#include "models/operations_report_summary.h"
#include "models/product_analysis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A whole operations report: the server's answer, a stored snapshot, or one
// built on the device. Its JSON form also feeds the report PDF, so it must
// read back everything it writes.
struct OperationsReport {
    std::int64_t reportVersion = 1;
    OperationsReportSummary summary;
    std::vector<OperationReportItem> commercialOperations;
    std::vector<OperationReportItem> cashOperations;
    std::vector<OperationReportItem> stockOperations;
    ProductAnalysis productAnalysis;
    std::optional<std::string> generatedAt;
    // "remote", "local" or "stable_sqlite": where the caller got it; never read from JSON.
    std::string source;

    // Reads the inner `data` map when there is one (the server's envelope).
    static OperationsReport fromJson(const Json& map, const std::string& source);
    // The full form: the commercial list under `operations` and
    // `commercial_operations`, the analysis lists again at the top level.
    Json toJson() const;
    // The same without those repeated lists; fromJson reads either form.
    Json toSnapshotJson() const;

    std::size_t totalVisibleOperations() const;

    bool operator==(const OperationsReport&) const = default;

private:
    Json toJson(bool repeatLists) const;
};
