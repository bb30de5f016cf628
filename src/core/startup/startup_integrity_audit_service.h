#pragma once

#include "core/startup/startup_integrity_audit_summary.h"

#include <QCoro/QCoroTask>

// Counts, without changing anything, the traces of interrupted
// synchronisation in the open local store and writes them to the diagnostic
// log. Nothing is repaired at start-up.
class StartupIntegrityAuditService final {
public:
    static StartupIntegrityAuditService& instance();

    // A database error reaches the caller.
    QCoro::Task<StartupIntegrityAuditSummary> runReadOnlyAudit();
    // The start-up sequence's use of the audit: prints the summary when it
    // found issues, logs "STARTUP_AUDIT_CRASH" when it failed. Never throws.
    QCoro::Task<> runAtStartup();
};
