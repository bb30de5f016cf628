#pragma once

#include "core/utils/json.h"

#include <cstdint>
#include <optional>
#include <string>

// One line of the operations report's commercial, cash or stock list.
// `type` is an OperationReportType code, `nature` "ENTREE" or "SORTIE".
struct OperationReportItem {
    std::string uuid;
    std::string type = "OPERATION";
    std::string group = "operation";
    std::string nature;
    // As the source record stored it: a date or a date-time.
    std::string date;
    std::optional<std::string> reference;
    std::string label = "Operation";
    std::optional<std::string> description;
    std::optional<double> amount;
    std::optional<double> paidAmount;
    std::optional<double> dueAmount;
    std::optional<double> quantity;
    std::optional<std::string> status;
    std::optional<std::string> clientName;
    std::optional<std::string> caisseName;
    std::optional<std::string> categoryName;
    std::optional<std::string> productName;
    std::optional<std::string> beneficiary;
    std::optional<std::string> syncStatus;
    std::optional<std::string> sourceType;
    std::optional<std::int64_t> sourceId;

    // Lenient: each field from the first of its keys that is not null.
    static OperationReportItem fromJson(const Json& map);
    // Snake_case keys, nulls left out.
    Json toJson() const;

    // Letter case ignored.
    bool isSale() const;
    bool isPayment() const;
    bool isExpense() const;
    bool isSortie() const;

    bool operator==(const OperationReportItem&) const = default;
};
