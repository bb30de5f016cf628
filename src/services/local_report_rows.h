#pragma once

#include "models/operation_report_item.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the operations report keeps of each stored row once it is decoded off
// the user-interface thread: plain values only, so they cross threads freely.

// One product line of a sale, as the product analysis reads it.
struct LocalSoldLine {
    // Product uuid (lower-case), else "product-<id>", else "designation-<name>".
    std::string key;
    std::optional<std::int64_t> productId;
    std::string productUuid;
    std::optional<std::string> code;
    std::string name;
    double quantity = 0;
    double unitPrice = 0;
    double lineTotal = 0;
    // The figures a product outside the catalogue starts from.
    double currentStock = 0;
    double stockMinimum = 0;
    double purchasePrice = 0;
    double salePrice = 0;
};

// A sale row within the report's range that is not deleted.
struct LocalSaleRow {
    OperationReportItem line;
    bool cancelled = false;
    std::string saleId;
    std::string dateText;
    std::optional<QDateTime> moment;
    std::vector<LocalSoldLine> soldLines;
};

// A cash or stock movement row before the uuid claim and the date test.
struct LocalMovementRow {
    OperationReportItem line;
    bool inRange = true;
    // Stock adjustments only: the level after minus the level before, when both are known.
    bool adjustment = false;
    std::optional<double> adjustmentDelta;
};
