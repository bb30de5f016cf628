#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// The codes that the operations report records carry, and the lenient value
// readers those records share. The records themselves: OperationsReport,
// OperationsReportSummary, OperationReportItem, ProductAnalysis,
// ProductPerformanceItem.

// `OperationReportItem::type` as the device builds it; server lines may carry others.
namespace OperationReportType {
inline constexpr const char* kVente = "VENTE";
inline constexpr const char* kDepense = "DEPENSE";
inline constexpr const char* kPaiement = "PAIEMENT";
inline constexpr const char* kMouvementCaisse = "MOUVEMENT_CAISSE";
inline constexpr const char* kMouvementStock = "MOUVEMENT_STOCK";
} // namespace OperationReportType

// `OperationsReportSummary::resultStatus` and its French label.
namespace ReportResultStatus {
inline constexpr const char* kBenefice = "BENEFICE";
inline constexpr const char* kEquilibre = "EQUILIBRE";
inline constexpr const char* kPerte = "PERTE";
std::string labelOf(const std::string& status);
} // namespace ReportResultStatus

// `ProductPerformanceItem::stockStatus` and the advice that goes with it.
namespace ProductStockStatus {
inline constexpr const char* kRupture = "RUPTURE";
inline constexpr const char* kStockBas = "STOCK_BAS";
inline constexpr const char* kASurveiller = "A_SURVEILLER";
inline constexpr const char* kDormant = "DORMANT";
inline constexpr const char* kNormal = "NORMAL";
std::string recommendationOf(const std::string& status);
} // namespace ProductStockStatus

// Readers of the report records: absent and null are alike; texts are
// trimmed; a text that is not a plain decimal number ("nan", "inf", "0x1A",
// "1 234") reads as nothing.
namespace report_values {

// The first of `keys` whose value is not null; a null value when none.
const Json& firstValue(const Json& map, std::initializer_list<const char*> keys);

// An integer unchanged, another number truncated toward zero, a text parsed as
// a whole number ("12.5" gives nothing); nothing for null or out of range.
std::optional<std::int64_t> toIntNullable(const Json& value);
std::int64_t toInt(const Json& value);
// A number as it is; a text with "," read as "." and trimmed, parsed as a
// plain decimal; nothing for null, blank or unreadable text.
std::optional<double> toDoubleNullable(const Json& value);
double toDouble(const Json& value);
std::optional<double> parseDecimalText(const std::string& text);

// The text form of the first present value of `keys`.
std::optional<std::string> optionalText(const Json& map, std::initializer_list<const char*> keys);
std::string text(const Json& map, std::initializer_list<const char*> keys, const std::string& fallback);

// The maps listed under `key`, each read by `read`; entries that are not maps
// are skipped and a value that is not a list gives none.
template <typename T, typename Reader>
std::vector<T> mapList(const Json& map, const char* key, Reader read)
{
    std::vector<T> out;
    const Json& list = firstValue(map, {key});
    if (!list.is_array())
        return out;
    for (const Json& entry : list) {
        if (entry.is_object())
            out.push_back(read(entry));
    }
    return out;
}

} // namespace report_values
