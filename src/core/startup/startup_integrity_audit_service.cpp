/*
 * Counts the rows of sync_queue and local_entities that show unfinished synchronisation, one
 * SELECT after another, and logs the result. The queries at the top hold placeholders that
 * runReadOnlyAudit fills by position, so the two must change together. runAtStartup wraps that
 * audit: it prints the summary when there are issues and turns a std::exception into a log record.
 */
#include "core/startup/startup_integrity_audit_service.h"

#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/sync_file_logger.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <QDebug>

namespace {

// A queue row matches a record by its non-empty entity UUID, or by its local id.
const QString kOrphanSyncItems = QStringLiteral(
    "SELECT q.id FROM sync_queue q LEFT JOIN local_entities e "
    "ON ((q.entity_uuid IS NOT NULL AND q.entity_uuid != ? AND e.entity_uuid = q.entity_uuid) OR e.id = q.local_id) "
    "WHERE e.id IS NULL");
// NOT EXISTS yields an entity at most once, whereas a plain join could repeat it for several queue
// rows.
const QString kOrphanLocalEntities = QStringLiteral(
    "SELECT e.id FROM local_entities e WHERE e.resource IN (?, ?, ?, ?) AND e.sync_status != ? "
    "AND NOT EXISTS (SELECT 1 FROM sync_queue q WHERE q.local_id = e.id "
    "OR (q.entity_uuid IS NOT NULL AND q.entity_uuid != ? AND q.entity_uuid = e.entity_uuid))");
const QString kRejectedEntities = QStringLiteral("SELECT id FROM local_entities WHERE sync_status = ?");
const QString kBlockedSyncItems = QStringLiteral("SELECT id FROM sync_queue WHERE status IN (?, ?)");
// These statuses do not overlap with the two above, so a queue row falls in at most one of the two
// counts.
const QString kDeadLetterSyncItems = QStringLiteral("SELECT id FROM sync_queue WHERE status IN (?, ?, ?)");

// Arguments are taken by value, as a reference could dangle once the coroutine suspends. The
// result is the number of rows returned, so a query must select one row per issue; a COUNT(*)
// would always give 1.
QCoro::Task<int> countRows(QString sql, Json params)
{
    const std::vector<Json> rows = co_await LocalDatabase::instance().query(std::move(sql), std::move(params));
    co_return static_cast<int>(rows.size());
}

Json timestamped(Json record)
{
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    return record;
}

} // namespace

StartupIntegrityAuditService& StartupIntegrityAuditService::instance()
{
    return processInstance<StartupIntegrityAuditService>();
}

QCoro::Task<StartupIntegrityAuditSummary> StartupIntegrityAuditService::runReadOnlyAudit()
{
    co_await LocalDatabase::instance().databaseSafely();

    StartupIntegrityAuditSummary summary;
    summary.orphanSyncItems = co_await countRows(kOrphanSyncItems, sqlArgs(""));
    // The values follow the placeholders: four resources, the status left out, then the UUID text
    // treated as none.
    summary.orphanLocalEntities = co_await countRows(kOrphanLocalEntities,
        sqlArgs("sales", "paiements", "stock_movements", "caisse_movements", "synced", ""));
    summary.rejectedEntities = co_await countRows(kRejectedEntities, sqlArgs("rejected"));
    summary.blockedSyncItems = co_await countRows(kBlockedSyncItems, sqlArgs("blocked", "waiting_dependency"));
    summary.deadLetterSyncItems =
        co_await countRows(kDeadLetterSyncItems, sqlArgs("dead_letter", "failed", "error"));

    Json record = Json::object();
    record["event"] = "STARTUP_INTEGRITY_AUDIT_SUMMARY";
    record.update(summary.toJson());
    SyncFileLogger::logFailure(timestamped(std::move(record)));
    // No count is negative, so a total of 0 means all five are 0 and only the first record is
    // written.
    if (summary.totalIssues() > 0) {
        Json issues = Json::object();
        issues["event"] = "STARTUP_INTEGRITY_AUDIT_ISSUES_DETECTED";
        issues["summary"] = summary.toJson();
        SyncFileLogger::logFailure(timestamped(std::move(issues)));
    }
    co_return summary;
}

QCoro::Task<> StartupIntegrityAuditService::runAtStartup()
{
    try {
        // The audit has already logged its summary when it returns.
        const StartupIntegrityAuditSummary summary = co_await runReadOnlyAudit();
        if (summary.totalIssues() > 0)
            qInfo().noquote() << QStringLiteral("STARTUP AUDIT DETECTED ISSUES => ") + summary.toPlainText();
    } catch (const std::exception& error) {
        Json record = Json::object();
        record["event"] = "STARTUP_AUDIT_CRASH";
        record["error"] = error.what();
        // C++ exceptions carry no stack trace; the field is kept for the log's readers.
        record["stacktrace"] = "";
        SyncFileLogger::logFailure(timestamped(std::move(record)));
    }
}
