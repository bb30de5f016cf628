/*
 * Runs the ledger calls against rows planted in the tables, then reads the tables and the log
 * back, so that answers, stored columns and logged events are all checked. Three tables work
 * together: a record in local_entities, its item in sync_queue and that item's acknowledgement in
 * sync_ack, tied by record UUID, local id and sync id. The idempotency tests use
 * applied_operations and applied_movements instead. The calls are coroutines, which awaitTask runs
 * to their end before the next step, and expected times come from nowText(), which follows the
 * fixture's clock and so can be compared exactly.
 */
#include "core/db/sync_ledgers.h"

#include "core/db/database_error.h"
#include "support/diagnostic_log.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

using Acknowledgements = SyncQueueTest;

// Only "acknowledged" or "ack", in any letter case, count; a trailing blank does not.
TEST_F(Acknowledgements, StatusWordsThatCount)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ACK", true},       {"ack", true},      {"Acknowledged", true}, {"acknowledged", true},
        {"acknowledged ", false}, {"pending", false}, {"", false}};
    int n = 0;
    for (const auto& [status, expected] : cases) {
        // Every case has its own sync id, "s0" to "s6", so an acknowledgement left by an earlier
        // case cannot answer for a later one.
        const std::string id = "s" + std::to_string(n++);
        putAck(id, status);
        EXPECT_EQ(awaitTask(ledgers().isSyncAcknowledged(QString::fromStdString(id))), expected) << '"' << status << '"';
    }
    // An id with no row and an empty id both give false, not an error.
    EXPECT_FALSE(awaitTask(ledgers().isSyncAcknowledged("no-row")));
    EXPECT_FALSE(awaitTask(ledgers().isSyncAcknowledged("")));
}

// A queue item just written has a pending acknowledgement: not acknowledged.
TEST_F(Acknowledgements, NewItemIsNotAcknowledged)
{
    // This insert already writes the acknowledgement row with its type, so the mark below meets an
    // existing row, unlike in MarkCreatesOneRow.
    awaitTask(syncQueue().insertSyncItem("create", "s1", "local-1", {{"entity_uuid", "u1"}}, "client"));
    EXPECT_FALSE(awaitTask(ledgers().isSyncAcknowledged("s1")));
    awaitTask(ledgers().markSyncAcked("s1"));
    EXPECT_TRUE(awaitTask(ledgers().isSyncAcknowledged("s1")));
    // The type given at insert survives the mark: only the state of the existing row changes,
    // where a replaced row would come back with a null type.
    EXPECT_EQ(ackRow("s1").at("type"), "client");
    EXPECT_EQ(ackRow("s1").at("acknowledged_at"), nowText());
}

// Marking a missing row creates it acknowledged with no type; twice leaves one row; "" does nothing.
TEST_F(Acknowledgements, MarkCreatesOneRow)
{
    awaitTask(ledgers().markSyncAcked("s1"));
    awaitTask(ledgers().markSyncAcked("s1"));
    awaitTask(ledgers().markSyncAcked(""));
    const auto acks = rows("SELECT * FROM sync_ack");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].at("status"), "acknowledged");
    EXPECT_TRUE(acks[0].at("type").is_null());
    EXPECT_EQ(acks[0].at("created_at"), nowText());
    // Three calls give two entries: the repeated mark is logged although it adds no row, while the
    // empty id is dropped before logging.
    const auto logged = loggedEventsNamed("SYNC_MARK_ACKED");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].at("sync_id"), "s1");
}

using StrongConfirmation = SyncQueueTest;

// Strong only when the record is "synced" with a server id that reads as a whole number above 0.
TEST_F(StrongConfirmation, ServerIdMustBePositive)
{
    struct Case {
        // std::nullopt leaves the column NULL, which is a different stored value from "" and is
        // tested apart from it.
        std::optional<std::string> serverId;
        std::string status;
        bool expected;
    };
    // The id is read after trimming, so " 42 " counts as 42, and the status is compared without
    // regard to case. The last case has a good id but is still "pending", which shows that the id
    // alone is not enough.
    const std::vector<Case> cases = {{" 42 ", "synced", true}, {"7", "SYNCED", true}, {"0", "synced", false},
                                     {"", "synced", false},    {"x", "synced", false}, {std::nullopt, "synced", false},
                                     {"-3", "synced", false},  {"42", "pending", false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string uuid = "u" + std::to_string(n);
        // n goes up here, after the UUID has used it: the first case gets "u0" and "s0", and a
        // failure in it is reported as 1.
        const std::string id = "s" + std::to_string(n++);
        putRow({.id = "e-" + uuid, .resource = "sales", .status = c.status, .entityUuid = uuid, .serverId = c.serverId});
        putQueueRow({.id = id, .localId = "e-" + uuid, .entityUuid = uuid});
        // The blanks around the id make the lookup depend on trimming: " s0 " has to find the row
        // "s0".
        EXPECT_EQ(awaitTask(ledgers().hasStrongServerConfirmationForSyncItem(QString::fromStdString(" " + id + " "))),
                  c.expected)
            << n;
    }
    EXPECT_FALSE(awaitTask(ledgers().hasStrongServerConfirmationForSyncItem("missing")));
    EXPECT_FALSE(awaitTask(ledgers().hasStrongServerConfirmationForSyncItem("  ")));
}

// The record is also found by the queue row's local id; an empty UUID matches no record.
TEST_F(StrongConfirmation, FoundByLocalIdButNotByEmptyUuid)
{
    // The record's UUID "other" differs from the queue row's "u1", so the shared "local-1" is the
    // only way to find it.
    putRow({.id = "local-1", .resource = "sales", .status = "synced", .entityUuid = "other", .serverId = "5"});
    putQueueRow({.id = "s1", .localId = "local-1", .entityUuid = "u1"});
    EXPECT_TRUE(awaitTask(ledgers().hasStrongServerConfirmationForSyncItem("s1")));

    // This record would pass as strong if it were found. Its id differs from the queue row's
    // "local-2", which leaves the two empty UUIDs as the only possible match.
    putRow({.id = "no-uuid", .resource = "clients", .status = "synced", .entityUuid = "", .serverId = "9"});
    putQueueRow({.id = "s2", .localId = "local-2", .entityUuid = ""});
    EXPECT_FALSE(awaitTask(ledgers().hasStrongServerConfirmationForSyncItem("s2")));
}

using WeakInvalidation = SyncQueueTest;

// A weak acknowledgement is withdrawn: ack deleted, item pending again with the reason, records
// without a server id pending too (other payload keys kept); a record with a server id stays.
TEST_F(WeakInvalidation, ItemAndUnconfirmedRecordsGoBackToPending)
{
    putRow({.id = "by-uuid", .resource = "sales", .payload = R"({"total":5,"pending":false,"sync_status":"synced"})",
            .status = "synced", .entityUuid = "u1"});
    // Reached by local id, since its UUID "zz" belongs to no item. Its payload is not JSON, so
    // there are no keys to keep and a new object with just the two state keys takes its place.
    putRow({.id = "local-1", .resource = "clients", .payload = "corrupt", .status = "synced", .entityUuid = "zz"});
    // Shares the UUID "u1" with the first record, so nothing but its server id keeps it from being
    // reset.
    putRow({.id = "confirmed", .resource = "caisses", .payload = R"({"a":1})", .status = "synced", .entityUuid = "u1",
            .serverId = "42"});
    putQueueRow({.id = "s1", .localId = "local-1", .entityUuid = "u1", .status = "synced", .availableAt = "x"});
    // Together with the available_at of "x" above, this gives both columns a value beforehand; the
    // null checks below then prove that they were cleared and not merely never set.
    exec("UPDATE sync_queue SET synced_at = 'then'");
    putAck("s1", "acknowledged");
    // The whole row is kept for comparison, so a change to any column, even a timestamp, would
    // show.
    const Json confirmedBefore = storedRow("confirmed");

    awaitTask(ledgers().invalidateWeakSyncAcknowledgement(" s1 "));

    EXPECT_TRUE(ackRow("s1").is_null());
    const Json item = queueRow("s1");
    EXPECT_EQ(item.at("status"), "pending");
    EXPECT_EQ(item.at("last_error"), "ACK_LOCAL_SANS_PREUVE_SERVEUR");
    EXPECT_TRUE(item.at("synced_at").is_null());
    // An item without an available_at is due at once, so the withdrawn item can be sent again
    // without waiting.
    EXPECT_TRUE(item.at("available_at").is_null());
    EXPECT_EQ(item.at("updated_at"), nowText());

    EXPECT_EQ(storedPayload("by-uuid"), Json({{"total", 5}, {"pending", true}, {"sync_status", "pending"}}));
    EXPECT_EQ(storedRow("by-uuid").at("sync_status"), "pending");
    EXPECT_EQ(storedPayload("local-1"), Json({{"sync_status", "pending"}, {"pending", true}}));
    EXPECT_EQ(storedRow("confirmed"), confirmedBefore);

    const auto logged = loggedEventsNamed("SYNC_WEAK_ACK_INVALIDATED");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("sync_id"), "s1");
    EXPECT_EQ(logged[0].at("reason"), "ACK_LOCAL_SANS_PREUVE_SERVEUR");
}

// An error inside undoes every step, and nothing is logged.
TEST_F(WeakInvalidation, FailureUndoesEverything)
{
    putRow({.id = "e1", .resource = "sales", .status = "synced", .entityUuid = "u1"});
    putQueueRow({.id = "s1", .localId = "e1", .entityUuid = "u1", .status = "synced"});
    putAck("s1", "acknowledged");
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves an open transaction
    // standing. The acknowledgement and the queue row therefore keep their old state only if the
    // call rolls back its own transaction.
    exec("CREATE TRIGGER refuse AFTER UPDATE ON local_entities BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_THROW(awaitTask(ledgers().invalidateWeakSyncAcknowledgement("s1")), DatabaseError);
    EXPECT_EQ(ackRow("s1").at("status"), "acknowledged");
    EXPECT_EQ(queueRow("s1").at("status"), "synced");
    EXPECT_TRUE(loggedEventsNamed("SYNC_WEAK_ACK_INVALIDATED").empty());
}

// Fixture for the echo confirmation, which takes the caller's transaction and does not open one:
// confirm supplies it and hands back the JSON result, with the resource fixed to "sales".
class ServerEcho : public SyncQueueTest {
public:
    static Json confirm(const char* uuid, const char* localId, qint64 serverId)
    {
        // The lambda captures the parameters by reference. They stay alive long enough because
        // awaitTask finishes the transaction before confirm returns.
        auto echo = [&](DbTxn& txn) { return ledgers().confirmEntityFromServerEcho(uuid, localId, "sales", serverId, txn); };
        return awaitTask(db().transaction(echo));
    }
};

// The echo confirms the record's rows, its queue items and their
// acknowledgements; a queued update of the record stays due.
TEST_F(ServerEcho, ConfirmsRecordItemsAndAcks)
{
    putRow({.id = "local-1", .resource = "sales", .payload = R"({"total":5,"pending":true})", .entityUuid = "u1"});
    putQueueRow({.id = "s1", .type = "sale", .localId = "local-1", .entityUuid = "u1", .lastError = "E"});
    // Has a different UUID and no acknowledgement, so it is found by local id alone and its
    // acknowledgement has to be created.
    putQueueRow({.id = "s2", .type = "clients", .localId = "local-1", .entityUuid = "other"});
    // Matches the record just as s1 does, by UUID and local id; only the action "update" keeps it
    // out of the confirmed items.
    putQueueRow({.id = "s3", .type = "sale", .action = "update", .localId = "local-1", .entityUuid = "u1"});
    putAck("s1", "pending");
    putAck("s3", "pending");

    const Json result = confirm(" u1 ", "local-1", 42);
    EXPECT_EQ(result.at("confirmed"), true);
    EXPECT_EQ(result.at("sync_ids"), Json({"s1", "s2"}));

    EXPECT_EQ(storedPayload("local-1"),
              Json({{"total", 5}, {"pending", false}, {"sync_status", "synced"}, {"server_id", 42}}));
    const Json entity = storedRow("local-1");
    // The column holds the server id as text, while the payload and the log entry keep it as the
    // number 42.
    EXPECT_EQ(entity.at("server_id"), "42");
    EXPECT_EQ(entity.at("sync_status"), "synced");
    EXPECT_EQ(entity.at("synced_at"), nowText());
    EXPECT_EQ(queueRow("s1").at("status"), "synced");
    EXPECT_TRUE(queueRow("s1").at("last_error").is_null());
    EXPECT_EQ(ackRow("s1").at("status"), "acknowledged");
    EXPECT_EQ(ackRow("s1").at("type"), "sale");
    // A missing acknowledgement is created with the item's type.
    EXPECT_EQ(ackRow("s2").at("status"), "acknowledged");
    EXPECT_EQ(ackRow("s2").at("type"), "clients");
    // Closing this row with the others would drop an update that the echo does not confirm.
    EXPECT_EQ(queueRow("s3").at("status"), "pending");
    EXPECT_EQ(ackRow("s3").at("status"), "pending");

    const auto logged = loggedEventsNamed("SYNC_CONFIRMED_BY_SERVER_PULL_ECHO");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("server_id"), 42);
    EXPECT_EQ(logged[0].at("sync_ids"), Json({"s1", "s2"}));
}

// A server id below 1 or a blank UUID changes nothing.
TEST_F(ServerEcho, NoServerIdChangesNothing)
{
    putRow({.id = "local-1", .resource = "sales", .entityUuid = "u1"});
    putQueueRow({.id = "s1", .localId = "local-1", .entityUuid = "u1"});
    const Json entityBefore = storedRow("local-1");
    const Json queueBefore = queueRow("s1");
    const Json nothing = {{"confirmed", false}, {"sync_ids", Json::array()}};
    EXPECT_EQ(confirm("u1", "local-1", 0), nothing);
    EXPECT_EQ(confirm("  ", "local-1", 5), nothing);
    EXPECT_EQ(storedRow("local-1"), entityBefore);
    EXPECT_EQ(queueRow("s1"), queueBefore);
    // Marking can create missing acknowledgements, so the empty table shows that the call stopped
    // before that step.
    EXPECT_EQ(count("sync_ack"), 0);
    EXPECT_TRUE(loggedEventsNamed("SYNC_CONFIRMED_BY_SERVER_PULL_ECHO").empty());
}

// An empty local row id matches no row that merely has an empty id or local id.
TEST_F(ServerEcho, EmptyLocalIdMatchesNothingExtra)
{
    putRow({.id = "", .resource = "sales", .entityUuid = "x"});
    putQueueRow({.id = "s-empty", .localId = "", .entityUuid = "y"});
    // The UUID and the server id 5 are both valid, so the call gets past its early exit and really
    // searches. No row has the UUID "u1", which leaves the empty local id as the only thing that
    // could match.
    const Json result = confirm("u1", "", 5);
    EXPECT_EQ(result.at("sync_ids"), Json::array());
    EXPECT_EQ(storedRow("").at("sync_status"), "pending");
    EXPECT_EQ(queueRow("s-empty").at("status"), "pending");
}

using IdempotencyLedgers = SyncQueueTest;

// An operation is recorded once; the first `applied_at` stays.
TEST_F(IdempotencyLedgers, OperationKeepsFirstRecord)
{
    awaitTask(ledgers().markOperationApplied("op-1", "dev-1", "sales", 3));
    const std::string first = nowText();
    // With the clock moved on, a second write that replaced the row would show up as a later
    // applied_at.
    m_clock.advance(std::chrono::seconds(10));
    awaitTask(ledgers().markOperationApplied("op-1", "dev-2", "clients", std::nullopt));
    awaitTask(ledgers().markOperationApplied("", "dev-2", "clients", std::nullopt));

    const auto ops = rows("SELECT * FROM applied_operations");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0], Json({{"operation_uuid", "op-1"}, {"resource", "sales"}, {"applied_at", first},
                            {"sync_version", 3}, {"device_id", "dev-1"}, {"metadata", nullptr}}));
    EXPECT_TRUE(awaitTask(ledgers().hasAppliedOperation("op-1")));
    EXPECT_FALSE(awaitTask(ledgers().hasAppliedOperation("op-2")));
    EXPECT_FALSE(awaitTask(ledgers().hasAppliedOperation("")));
}

// Movement keys: marked once, read, removed; the mark says whether it ran in a transaction.
TEST_F(IdempotencyLedgers, MovementMarkReadAndRemove)
{
    // An empty key is answered without opening the database.
    EXPECT_FALSE(awaitTask(ledgers().hasAppliedMovement("")));
    awaitTask(ledgers().markMovementApplied(""));
    awaitTask(ledgers().removeAppliedMovement(""));
    // Has to be checked before the first call with a real key, since that one opens the database.
    EXPECT_FALSE(db().isOpen());

    awaitTask(ledgers().markMovementApplied("m1"));
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's own
    // frame. This one captures nothing and reaches the ledgers through the singleton, so it does
    // not depend on how long inBatch lives.
    auto inBatch = [](DbTxn& txn) -> QCoro::Task<bool> {
        co_await LocalDatabase::instance().ledgers().markMovementApplied("m2", &txn);
        // "m1" was already marked outside the transaction; marking it again must neither fail the
        // batch nor add a row.
        co_await LocalDatabase::instance().ledgers().markMovementApplied("m1", &txn);
        // Reads through the same transaction, so it sees "m2" before the commit.
        co_return co_await LocalDatabase::instance().ledgers().hasAppliedMovement("m2", &txn);
    };
    EXPECT_TRUE(awaitTask(db().transaction(inBatch)));
    EXPECT_EQ(count("applied_movements"), 2);
    EXPECT_TRUE(awaitTask(ledgers().hasAppliedMovement("m1")));

    awaitTask(ledgers().removeAppliedMovement("m1"));
    EXPECT_FALSE(awaitTask(ledgers().hasAppliedMovement("m1")));
    EXPECT_TRUE(awaitTask(ledgers().hasAppliedMovement("m2")));

    const auto logged = loggedEventsNamed("MARK_MOVEMENT_APPLIED");
    // Three entries stand against two stored rows, because the repeated mark of "m1" is logged as
    // well; the call with the empty key is not.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].at("txn"), false);
    EXPECT_EQ(logged[1].at("movement_uuid"), "m2");
    EXPECT_EQ(logged[1].at("txn"), true);
}

// A failing ledger write reaches the caller; a failing removal does not.
TEST_F(IdempotencyLedgers, WriteErrorsReachTheCallerRemovalErrorsDoNot)
{
    exec("CREATE TRIGGER refuse_op BEFORE INSERT ON applied_operations BEGIN SELECT RAISE(ABORT, 'forced'); END");
    exec("CREATE TRIGGER refuse_mv BEFORE INSERT ON applied_movements BEGIN SELECT RAISE(ABORT, 'forced'); END");
    exec("CREATE TRIGGER refuse_rm BEFORE DELETE ON applied_movements BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_THROW(awaitTask(ledgers().markOperationApplied("op", "", "sales", std::nullopt)), DatabaseError);
    EXPECT_THROW(awaitTask(ledgers().markMovementApplied("m")), DatabaseError);
    EXPECT_NO_THROW(awaitTask(ledgers().removeAppliedMovement("m")));
    // A mark is logged only when its insert has gone through, so the refused one leaves no entry.
    EXPECT_TRUE(loggedEventsNamed("MARK_MOVEMENT_APPLIED").empty());
}

} // namespace
