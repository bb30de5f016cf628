/*
 * Adds up the audit's five counts and renders them as JSON and as one line of text.
 */
#include "core/startup/startup_integrity_audit_summary.h"

#include <QStringList>

int StartupIntegrityAuditSummary::totalIssues() const
{
    // One row can count twice: a blocked queue item without a local record makes this 2.
    return orphanSyncItems + orphanLocalEntities + rejectedEntities + blockedSyncItems + deadLetterSyncItems;
}

Json StartupIntegrityAuditSummary::toJson() const
{
    Json map = Json::object();
    map["orphan_sync_items"] = orphanSyncItems;
    map["orphan_local_entities"] = orphanLocalEntities;
    map["rejected_entities"] = rejectedEntities;
    map["blocked_sync_items"] = blockedSyncItems;
    map["dead_letter_sync_items"] = deadLetterSyncItems;
    map["total_issues"] = totalIssues();
    return map;
}

QString StartupIntegrityAuditSummary::toPlainText() const
{
    // Built from toJson so both forms agree; get<int> throws on text, so every value there must
    // stay a number.
    const Json map = toJson();
    QStringList entries;
    for (const auto& [key, value] : map.items())
        entries << QString::fromStdString(key) + QStringLiteral(": ") + QString::number(value.get<int>());
    return QStringLiteral("{") + entries.join(QStringLiteral(", ")) + QStringLiteral("}");
}
