#pragma once

#include "core/utils/json.h"

#include <QString>

// What the start-up audit found: traces of interrupted synchronisation.
struct StartupIntegrityAuditSummary {
    int orphanSyncItems = 0;     // queue items without a local record
    int orphanLocalEntities = 0; // unsynced sales, payments and movements without a queue item
    int rejectedEntities = 0;    // local records refused for good by the server
    int blockedSyncItems = 0;    // queue items waiting for a dependency
    int deadLetterSyncItems = 0; // queue items "dead_letter", "failed" or "error"

    int totalIssues() const;
    // The five counts, then `total_issues`, in that order.
    Json toJson() const;
    // The same map as the console shows it: "{orphan_sync_items: 1, ..., total_issues: 1}".
    QString toPlainText() const;
};
