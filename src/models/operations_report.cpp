/*
 * Assembles a whole operations report from a server or stored map and writes it back in a full or
 * a snapshot form. Reading unwraps `data` when it is a map, then hands each section to its own
 * record type. Both written forms go through one private writer, whose flag decides whether some
 * lists are repeated at the root.
 */
#include "models/operations_report.h"

#include "core/utils/json_list.h"
#include "models/operation_report.h"
#include "models/record_readers.h"

namespace {

std::vector<OperationReportItem> lines(const Json& map, const char* key)
{
    return report_values::mapList<OperationReportItem>(map, key, &OperationReportItem::fromJson);
}

} // namespace

OperationsReport OperationsReport::fromJson(const Json& outer, const std::string& source)
{
    const Json& data = report_values::firstValue(outer, {"data"});
    // Everything below reads from the chosen map only; root keys beside a `data` map are ignored.
    const Json& map = data.is_object() ? data : outer;

    OperationsReport report;
    const std::int64_t version = report_values::toInt(report_values::firstValue(map, {"report_version"}));
    // An absent, unreadable or zero version counts as version 1.
    report.reportVersion = version == 0 ? 1 : version;
    const Json& summary = report_values::firstValue(map, {"summary"});
    report.summary = OperationsReportSummary::fromJson(summary.is_object() ? summary : Json::object());
    report.commercialOperations =
        lines(map, report_values::firstValue(map, {"commercial_operations"}).is_null() ? "operations" : "commercial_operations");
    report.cashOperations = lines(map, "cash_operations");
    report.stockOperations = lines(map, "stock_operations");
    const Json& analysis = report_values::firstValue(map, {"product_analysis"});
    // Without a nested analysis map, the product lists are looked for in the report map itself.
    report.productAnalysis =
        analysis.is_object() ? ProductAnalysis::fromJson(analysis) : ProductAnalysis::fromJson(map, false);
    report.generatedAt = report_values::optionalText(map, {"generated_at"});
    // Comes from the caller; a `source` key in the map is not read.
    report.source = source;
    return report;
}

Json OperationsReport::toJson() const
{
    return toJson(true);
}

Json OperationsReport::toSnapshotJson() const
{
    return toJson(false);
}

Json OperationsReport::toJson(bool repeatLists) const
{
    Json out = Json::object();
    out["report_version"] = reportVersion;
    out["summary"] = summary.toJson();
    Json commercial = jsonList(commercialOperations);
    // Must copy before the move below, which leaves `commercial` without its content.
    if (repeatLists)
        out["operations"] = commercial;
    out["commercial_operations"] = std::move(commercial);
    out["cash_operations"] = jsonList(cashOperations);
    out["stock_operations"] = jsonList(stockOperations);
    out["product_analysis"] = productAnalysis.toJson();
    if (repeatLists) {
        // Copies from the section written just above, so `product_analysis` has to be set first
        // and its JSON must hold all five keys: `at` throws on a missing one.
        for (const char* key : {"sales_by_product", "top_selling_products", "least_selling_products", "stock_alerts",
                                "reorder_suggestions"})
            out[key] = out["product_analysis"].at(key);
    }
    out["generated_at"] = orNull(generatedAt);
    out["source"] = source;
    return withoutNulls(std::move(out));
}

std::size_t OperationsReport::totalVisibleOperations() const
{
    // A plain sum of sizes: an operation present in two of the lists counts twice.
    return commercialOperations.size() + cashOperations.size() + stockOperations.size();
}
