/*
 * Fills a local database with known records and queue items, runs the start-up audit and compares
 * its counts, log events and console output. The audit compares two tables, local_entities and
 * sync_queue, and returns a summary without changing them. The tests call it in two ways:
 * directly, where a database error reaches the caller, and through runAtStartup(), which logs the
 * error and carries on.
 */
#include "core/startup/startup_integrity_audit_service.h"

#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/local_database_fixture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

class StartupIntegrityAudit : public LocalDatabaseTest {
public:
    void SetUp() override
    {
        // The base class has to prepare the database first, and init() must finish before the
        // helpers can insert rows.
        LocalDatabaseTest::SetUp();
        awaitTask(db().init(""));
    }

    // The UUID is a Json value so that a test can store NULL as well as an empty string; the audit
    // has to treat both as no UUID. It is bound before the status, in column order, which is not
    // the order of the parameters.
    static void entity(const char* id, const char* resource, const char* status, Json uuid)
    {
        exec("INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, updated_at) "
             "VALUES (?, ?, '{}', ?, ?, 't', 't')",
            Json::array({id, resource, uuid, status}));
    }

    static void queued(const char* id, const char* type, const char* localId, Json uuid, const char* status)
    {
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, updated_at) "
             "VALUES (?, ?, 'create', ?, ?, '{}', ?, 't', 't')",
            Json::array({id, type, localId, uuid, status}));
    }

    static StartupIntegrityAuditSummary audit()
    {
        return awaitTask(StartupIntegrityAuditService::instance().runReadOnlyAudit());
    }
};

// Orphans match by a non-empty entity UUID or by the local id; only unsynced
// sales, payments and movements need a queue item.
TEST_F(StartupIntegrityAudit, CountsEachKindOfTrace)
{
    // Expected counts, row by row: orphan queue items q2 and q4, orphan records e2 and e6,
    // rejected e5, blocked q3 and q4, dead q2, q6 and q7. That is 2 + 2 + 1 + 2 + 3 = 10. The
    // total adds up findings and not rows, so q2 and q4 count twice. e6 and q2 both have an empty
    // UUID and must not be matched with each other.
    entity("e1", "sales", "pending", "u1");
    entity("e2", "sales", "pending", "u2");            // no queue item: orphan record
    entity("e3", "sales", "synced", "u3");             // synced: fine without one
    entity("e4", "clients", "pending", "u4");          // not a kind that must be queued
    entity("e5", "paiements", "rejected", nullptr);    // queued by its local id
    entity("e6", "caisse_movements", "pending", "");   // orphan record, empty UUID
    queued("q1", "sale", "no-such-id", "u1", "pending");          // matched by UUID
    queued("q2", "sale", "no-such-id", "", "failed");              // orphan, dead
    queued("q3", "payment", "e5", nullptr, "blocked");             // matched by local id, blocked
    queued("q4", "sale", "gone", "u-missing", "waiting_dependency"); // orphan, blocked
    queued("q5", "client", "e4", "u4", "failed_final");            // not dead
    queued("q6", "sale", "e3", "u3", "dead_letter");
    queued("q7", "clients", "e4", "u4", "error");

    const StartupIntegrityAuditSummary summary = audit();
    // Compared as text, so the order of the fields is fixed along with their values.
    EXPECT_EQ(summary.toJson().dump(), R"({"orphan_sync_items":2,"orphan_local_entities":2,"rejected_entities":1,)"
                                       R"("blocked_sync_items":2,"dead_letter_sync_items":3,"total_issues":10})");

    const Json logged = testsupport::lastLoggedEvent("STARTUP_INTEGRITY_AUDIT_SUMMARY");
    EXPECT_EQ(logged["orphan_local_entities"], 2);
    EXPECT_EQ(logged["total_issues"], 10);
    EXPECT_EQ(testsupport::keysOf(logged).front(), "event");
    const Json issues = testsupport::lastLoggedEvent("STARTUP_INTEGRITY_AUDIT_ISSUES_DETECTED");
    EXPECT_EQ(issues["summary"], summary.toJson());
    // Read-only: nothing was repaired.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue"), 7);

    // Capture starts after the first audit, so the line found below was printed by runAtStartup().
    ConsoleCapture console;
    awaitTask(StartupIntegrityAuditService::instance().runAtStartup());
    EXPECT_TRUE(console.contains("STARTUP AUDIT DETECTED ISSUES => " + summary.toPlainText()));
}

TEST_F(StartupIntegrityAudit, EmptyDatabaseLogsOneSummaryAndPrintsNothing)
{
    ConsoleCapture console;
    awaitTask(StartupIntegrityAuditService::instance().runAtStartup());
    EXPECT_EQ(loggedEventsNamed("STARTUP_INTEGRITY_AUDIT_SUMMARY").size(), 1u);
    // An audit that finds nothing still logs its summary, with a total of 0; only the second event
    // and the console line depend on issues.
    EXPECT_EQ(loggedEventsNamed("STARTUP_INTEGRITY_AUDIT_SUMMARY").at(0)["total_issues"], 0);
    EXPECT_TRUE(loggedEventsNamed("STARTUP_INTEGRITY_AUDIT_ISSUES_DETECTED").empty());
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.startsWith("STARTUP AUDIT")) << line.toStdString();
}

// A database error reaches the audit's caller; the start-up sequence logs it and goes on.
TEST_F(StartupIntegrityAudit, FailureIsLoggedAsACrashAtStartup)
{
    // With the table gone the audit's queries fail. The same error is then met twice, first by the
    // direct call and then by the start-up call.
    exec("DROP TABLE sync_queue");
    EXPECT_ANY_THROW(audit());
    awaitTask(StartupIntegrityAuditService::instance().runAtStartup());
    const Json crash = testsupport::lastLoggedEvent("STARTUP_AUDIT_CRASH");
    EXPECT_EQ(testsupport::keysOf(crash).at(0), "event");
    EXPECT_TRUE(crash.contains("error") && crash.contains("stacktrace") && crash.contains("timestamp"));
    // Neither of the two failed runs logged a summary, so counts from a half-finished audit never
    // appear in the log.
    EXPECT_TRUE(loggedEventsNamed("STARTUP_INTEGRITY_AUDIT_SUMMARY").empty());
}

} // namespace
