#pragma once

#include <QCoro/QCoroTask>

// The operations report's sources and caches. Stateless: each user creates one.
class OperationsReportService final {
public:
    static constexpr const char* kSnapshotPrefix = "operations_report_v5_";

    OperationsReportService() = default;

    // Drops every stored report snapshot after a server action that moved
    // money; never fails.
    QCoro::Task<> invalidateCache();
};
