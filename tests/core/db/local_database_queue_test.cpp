/*
 * Checks what db().insertSyncItem leaves behind: a queue row, an acknowledgement row and a log
 * entry that appear together, or none of them when the item is skipped or refused. Tests send
 * items through the queue helper and read the results back with queueRow, ackRow and eventsNamed.
 * The skip cases first seed a record and a "synced" queue row, since the outcome depends on both.
 * Expected times come from the fixture's clock through nowText().
 */
#include "core/db/local_database.h"

#include "core/db/database_error.h"
#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;
using testsupport::loggedEventCodes;
using testsupport::loggedEvents;

// Serves as both the default local id and the usual sale_uuid, so local_id and entity_uuid
// coincide unless a test passes its own.
constexpr const char* kSaleUuid = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* kClientUuid = "c11e0000-0000-4000-8000-000000000002";

// Keeps the logged order. An event without an "event" key counts as "" and is passed over instead
// of throwing.
std::vector<Json> eventsNamed(const std::string& code)
{
    std::vector<Json> out;
    for (const Json& event : loggedEvents()) {
        if (event.value("event", "") == code)
            out.push_back(event);
    }
    return out;
}

class InsertSyncItem : public SyncQueueTest {
public:
    // Waits for the insert to finish, so its exceptions surface here and EXPECT_THROW can catch
    // them. The sync id comes first here, whereas insertSyncItem takes the action first.
    static void queue(const char* syncId, Json payload, const char* action = "create", const char* localId = kSaleUuid,
                      const char* type = "sale", int priority = 0)
    {
        awaitTask(db().insertSyncItem(action, syncId, localId, std::move(payload), type, priority));
    }

    // The payload column holds JSON text, hence the second parse. If the row is missing, at()
    // throws on the null row and the test fails.
    static Json queuedPayload(const std::string& syncId)
    {
        return Json::parse(queueRow(syncId).at("payload").get<std::string>());
    }
};

// The queued row, its pending acknowledgement and its log entry, from one call.
TEST_F(InsertSyncItem, WritesQueueRowAckAndLog)
{
    InMemorySecretStore secrets;
    // Saved before queueing because the row's device_id is expected to be this session's "dev-1".
    awaitTask(SessionManager::saveSession({"a@b.c", "t-1", "srv-token", "dev-1"}));
    queue("sync-1", {{"sale_uuid", kSaleUuid}, {"client_id", 4}, {"lignes", Json::array({{{"produit_id", 1}}})}},
          "create", kSaleUuid, "sale", 3);

    const Json row = queueRow("sync-1");
    EXPECT_EQ(row.at("type"), "sale");
    EXPECT_EQ(row.at("action"), "create");
    EXPECT_EQ(row.at("local_id"), kSaleUuid);
    EXPECT_EQ(row.at("entity_uuid"), kSaleUuid);
    EXPECT_EQ(row.at("device_id"), "dev-1");
    EXPECT_EQ(row.at("status"), "pending");
    EXPECT_EQ(row.at("retries"), 0);
    EXPECT_EQ(row.at("retry_count"), 0);
    EXPECT_EQ(row.at("priority"), 3);
    EXPECT_EQ(row.at("created_at"), nowText());
    EXPECT_EQ(row.at("updated_at"), nowText());
    for (const char* empty : {"synced_at", "available_at", "last_error", "next_retry_at", "depends_on"})
        EXPECT_TRUE(row.at(empty).is_null()) << empty;

    // The numeric ids must be gone at the top level and inside the nested lines alike, while
    // updated_at is added because the caller gave none.
    const Json payload = queuedPayload("sync-1");
    EXPECT_EQ(payload.at("updated_at"), nowText());
    EXPECT_FALSE(payload.contains("client_id"));
    EXPECT_FALSE(payload.at("lignes").at(0).contains("produit_id"));

    const Json ack = ackRow("sync-1");
    EXPECT_EQ(ack.at("type"), "sale");
    EXPECT_EQ(ack.at("status"), "pending");
    EXPECT_TRUE(ack.at("acknowledged_at").is_null());

    const auto logged = eventsNamed("INSERT_SYNC_ITEM");
    ASSERT_EQ(logged.size(), 1u);
    // Index 1 pins the key order as well: sync_id must be the entry's second key.
    EXPECT_EQ(keysOf(logged[0]).at(1), "sync_id");
    EXPECT_EQ(logged[0].at("entity_uuid"), kSaleUuid);
    EXPECT_EQ(logged[0].at("status"), "pending");
    EXPECT_EQ(logged[0].at("timestamp"), nowText());
}

// The queued `version` is one above the given one, read leniently; `updated_at` given is kept.
TEST_F(InsertSyncItem, VersionGoesUpByOne)
{
    struct Case {
        std::optional<Json> version; // none: no `version` key
        int expected;
    };
    // An absent version, a null and the unreadable "x" all count as 0 and give 1; the text "4" is
    // read as a number and gives 5.
    const std::vector<Case> cases = {{std::nullopt, 1}, {Json(7), 8}, {Json("x"), 1}, {Json("4"), 5}, {Json(), 1}};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string syncId = "sync-" + std::to_string(n);
        // Each case needs its own record, as a second pending "create" for the same one would be
        // refused. The single digit n completes the UUID's last group, so this holds for up to ten
        // cases.
        const std::string uuid = "5a1e0000-0000-4000-8000-00000000010" + std::to_string(n);
        Json payload = {{"sale_uuid", uuid}, {"updated_at", "given"}};
        if (cases[n].version)
            payload["version"] = *cases[n].version;
        queue(syncId.c_str(), payload, "create", uuid.c_str());
        EXPECT_EQ(queuedPayload(syncId).at("version"), cases[n].expected) << n;
        EXPECT_EQ(queuedPayload(syncId).at("updated_at"), "given");
    }
}

// A record that reached the server through a "synced" queue row is not queued again.
TEST_F(InsertSyncItem, RecordSyncedWithServerIdIsSkipped)
{
    // The old queue row is a "create" and the new item an "update", so this match rests on the
    // record, not on the action.
    putRow({.id = kSaleUuid, .resource = "sales", .status = "synced", .entityUuid = kSaleUuid, .serverId = "42"});
    putQueueRow({.id = "old", .action = "create", .localId = kSaleUuid, .entityUuid = kSaleUuid, .status = "synced"});

    queue("sync-new", {{"sale_uuid", kSaleUuid}, {"total", 5}}, "update");

    // Skipping is silent: the call returns without an exception.
    EXPECT_TRUE(queueRow("sync-new").is_null());
    EXPECT_TRUE(ackRow("sync-new").is_null());
    EXPECT_TRUE(eventsNamed("INSERT_SYNC_ITEM").empty());
}

// The second rule: the same local id, type and action already synced, even under another UUID.
TEST_F(InsertSyncItem, SameLocalIdTypeAndActionSyncedIsSkipped)
{
    // Both seeded rows carry the UUID "other" while the new payload carries kClientUuid, so only
    // the local id, type and action can match.
    putRow({.id = "row-1", .resource = "clients", .status = "synced", .entityUuid = "other", .serverId = "7"});
    putQueueRow({.id = "old", .type = "client", .action = "update", .localId = "row-1", .entityUuid = "other",
                 .status = "synced"});

    queue("sync-new", {{"client_uuid", kClientUuid}}, "update", "row-1", "client");
    EXPECT_TRUE(queueRow("sync-new").is_null());

    // Another action of the same record is queued.
    queue("sync-create", {{"client_uuid", kClientUuid}}, "create", "row-1", "client");
    // The UUID is taken from the payload, not from the stored record, which still says "other".
    EXPECT_EQ(queueRow("sync-create").at("entity_uuid"), kClientUuid);
}

// Without a server id the record is queued even next to a "synced" row.
TEST_F(InsertSyncItem, SyncedRowWithoutServerIdDoesNotSkip)
{
    putRow({.id = kSaleUuid, .resource = "sales", .status = "synced", .entityUuid = kSaleUuid});
    putQueueRow({.id = "old", .localId = kSaleUuid, .entityUuid = kSaleUuid, .status = "synced"});
    queue("sync-new", {{"sale_uuid", kSaleUuid}}, "update");
    EXPECT_EQ(queueRow("sync-new").at("status"), "pending");
}

// A second pending row of the same record and action is refused; the first stays as it was.
TEST_F(InsertSyncItem, DuplicatePendingItemFailsAndKeepsTheFirst)
{
    queue("sync-1", {{"sale_uuid", kSaleUuid}, {"total", 1}});
    const Json first = queueRow("sync-1");
    const Json firstAck = ackRow("sync-1");

    // Time moves on so that a rewrite of the first row would show in its timestamps.
    m_clock.advance(std::chrono::seconds(5));
    // The sync id and total differ, so the clash can only come from the record and action.
    EXPECT_THROW(queue("sync-2", {{"sale_uuid", kSaleUuid}, {"total", 2}}), DatabaseError);
    EXPECT_EQ(queueRow("sync-1"), first);
    EXPECT_EQ(ackRow("sync-1"), firstAck);
    EXPECT_TRUE(queueRow("sync-2").is_null());
    EXPECT_TRUE(ackRow("sync-2").is_null());
    EXPECT_EQ(eventsNamed("INSERT_SYNC_ITEM").size(), 1u);

    // The same sync id for another record is refused too.
    EXPECT_THROW(queue("sync-1", {{"client_uuid", kClientUuid}}, "create", "c1", "client"), DatabaseError);
    EXPECT_EQ(count("sync_queue"), 1);
}

// A record that cannot be identified writes nothing and reaches the caller with its code.
TEST_F(InsertSyncItem, UnidentifiableRecordWritesNothing)
{
    // A plain try block is used because the message itself is checked, not just the exception
    // type.
    try {
        queue("sync-1", {{"id", 12}}, "create", "p1", "product");
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unresolved_product_key");
    }
    // A payload that is not an object fails differently: std::invalid_argument is not a
    // std::runtime_error.
    EXPECT_THROW(queue("sync-2", Json::array({1}), "create", "p2", "sale"), std::invalid_argument);
    EXPECT_EQ(count("sync_queue") + count("sync_ack"), 0);
}

} // namespace
