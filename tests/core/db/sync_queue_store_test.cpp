#include "core/db/sync_queue_store.h"

#include "core/db/database_error.h"
#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;
using testsupport::loggedEventCodes;
using testsupport::loggedEventsNamed;

constexpr const char* kQueuedSaleUuid = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* kClientUuid = "c11e0000-0000-4000-8000-000000000002";

class InsertSyncItem : public SyncQueueTest {
public:
    static void queue(const char* syncId, Json payload, const char* action = "create", const char* localId = kQueuedSaleUuid,
                      const char* type = "sale", int priority = 0)
    {
        awaitTask(syncQueue().insertSyncItem(action, syncId, localId, std::move(payload), type, priority));
    }

    static Json queuedPayload(const std::string& syncId)
    {
        return Json::parse(queueRow(syncId).at("payload").get<std::string>());
    }
};

// The queued row, its pending acknowledgement and its log entry, from one call.
TEST_F(InsertSyncItem, WritesQueueRowAckAndLog)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "t-1", "srv-token", "dev-1"}));
    queue("sync-1", {{"sale_uuid", kQueuedSaleUuid}, {"client_id", 4}, {"lignes", Json::array({{{"produit_id", 1}}})}},
          "create", kQueuedSaleUuid, "sale", 3);

    const Json row = queueRow("sync-1");
    EXPECT_EQ(row.at("type"), "sale");
    EXPECT_EQ(row.at("action"), "create");
    EXPECT_EQ(row.at("local_id"), kQueuedSaleUuid);
    EXPECT_EQ(row.at("entity_uuid"), kQueuedSaleUuid);
    EXPECT_EQ(row.at("device_id"), "dev-1");
    EXPECT_EQ(row.at("status"), "pending");
    EXPECT_EQ(row.at("retries"), 0);
    EXPECT_EQ(row.at("retry_count"), 0);
    EXPECT_EQ(row.at("priority"), 3);
    EXPECT_EQ(row.at("created_at"), nowText());
    EXPECT_EQ(row.at("updated_at"), nowText());
    for (const char* empty : {"synced_at", "available_at", "last_error", "next_retry_at", "depends_on"})
        EXPECT_TRUE(row.at(empty).is_null()) << empty;

    const Json payload = queuedPayload("sync-1");
    EXPECT_EQ(payload.at("updated_at"), nowText());
    EXPECT_FALSE(payload.contains("client_id"));
    EXPECT_FALSE(payload.at("lignes").at(0).contains("produit_id"));

    const Json ack = ackRow("sync-1");
    EXPECT_EQ(ack.at("type"), "sale");
    EXPECT_EQ(ack.at("status"), "pending");
    EXPECT_TRUE(ack.at("acknowledged_at").is_null());

    const auto logged = loggedEventsNamed("INSERT_SYNC_ITEM");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(keysOf(logged[0]).at(1), "sync_id");
    EXPECT_EQ(logged[0].at("entity_uuid"), kQueuedSaleUuid);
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
    const std::vector<Case> cases = {{std::nullopt, 1}, {Json(7), 8}, {Json("x"), 1}, {Json("4"), 5}, {Json(), 1}};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string syncId = "sync-" + std::to_string(n);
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
    putRow({.id = kQueuedSaleUuid, .resource = "sales", .status = "synced", .entityUuid = kQueuedSaleUuid, .serverId = "42"});
    putQueueRow({.id = "old", .action = "create", .localId = kQueuedSaleUuid, .entityUuid = kQueuedSaleUuid, .status = "synced"});

    queue("sync-new", {{"sale_uuid", kQueuedSaleUuid}, {"total", 5}}, "update");

    EXPECT_TRUE(queueRow("sync-new").is_null());
    EXPECT_TRUE(ackRow("sync-new").is_null());
    EXPECT_TRUE(loggedEventsNamed("INSERT_SYNC_ITEM").empty());
}

// The second rule: the same local id, type and action already synced, even under another UUID.
TEST_F(InsertSyncItem, SameLocalIdTypeAndActionSyncedIsSkipped)
{
    putRow({.id = "row-1", .resource = "clients", .status = "synced", .entityUuid = "other", .serverId = "7"});
    putQueueRow({.id = "old", .type = "client", .action = "update", .localId = "row-1", .entityUuid = "other",
                 .status = "synced"});

    queue("sync-new", {{"client_uuid", kClientUuid}}, "update", "row-1", "client");
    EXPECT_TRUE(queueRow("sync-new").is_null());

    // Another action of the same record is queued.
    queue("sync-create", {{"client_uuid", kClientUuid}}, "create", "row-1", "client");
    EXPECT_EQ(queueRow("sync-create").at("entity_uuid"), kClientUuid);
}

// Without a server id the record is queued even next to a "synced" row.
TEST_F(InsertSyncItem, SyncedRowWithoutServerIdDoesNotSkip)
{
    putRow({.id = kQueuedSaleUuid, .resource = "sales", .status = "synced", .entityUuid = kQueuedSaleUuid});
    putQueueRow({.id = "old", .localId = kQueuedSaleUuid, .entityUuid = kQueuedSaleUuid, .status = "synced"});
    queue("sync-new", {{"sale_uuid", kQueuedSaleUuid}}, "update");
    EXPECT_EQ(queueRow("sync-new").at("status"), "pending");
}

// A second pending row of the same record and action is refused; the first stays as it was.
TEST_F(InsertSyncItem, DuplicatePendingItemFailsAndKeepsTheFirst)
{
    queue("sync-1", {{"sale_uuid", kQueuedSaleUuid}, {"total", 1}});
    const Json first = queueRow("sync-1");
    const Json firstAck = ackRow("sync-1");

    m_clock.advance(std::chrono::seconds(5));
    EXPECT_THROW(queue("sync-2", {{"sale_uuid", kQueuedSaleUuid}, {"total", 2}}), DatabaseError);
    EXPECT_EQ(queueRow("sync-1"), first);
    EXPECT_EQ(ackRow("sync-1"), firstAck);
    EXPECT_TRUE(queueRow("sync-2").is_null());
    EXPECT_TRUE(ackRow("sync-2").is_null());
    EXPECT_EQ(loggedEventsNamed("INSERT_SYNC_ITEM").size(), 1u);

    // The same sync id for another record is refused too.
    EXPECT_THROW(queue("sync-1", {{"client_uuid", kClientUuid}}, "create", "c1", "client"), DatabaseError);
    EXPECT_EQ(count("sync_queue"), 1);
}

// A record that cannot be identified writes nothing and reaches the caller with its code.
TEST_F(InsertSyncItem, UnidentifiableRecordWritesNothing)
{
    try {
        queue("sync-1", {{"id", 12}}, "create", "p1", "product");
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unresolved_product_key");
    }
    EXPECT_THROW(queue("sync-2", Json::array({1}), "create", "p2", "sale"), std::invalid_argument);
    EXPECT_EQ(count("sync_queue") + count("sync_ack"), 0);
}

using QueueSelection = SyncQueueTest;

// The due rule: `available_at` equal to now is due; one second later is not, and counts as waiting for a retry.
TEST_F(QueueSelection, DueRuleAndRetryWaiting)
{
    const std::string now = nowText();
    m_clock.advance(std::chrono::seconds(1));
    const std::string later = nowText();
    m_clock.advance(std::chrono::seconds(-1));
    putQueueRow({.id = "due-now", .entityUuid = "u1", .availableAt = now});
    putQueueRow({.id = "due-later", .entityUuid = "u2", .availableAt = later});
    putQueueRow({.id = "no-time", .entityUuid = "u3"});

    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems())), (std::vector<std::string>{"due-now", "no-time"}));
    const Json counts = awaitTask(syncQueue().getSyncQueueCounts());
    EXPECT_EQ(counts.at("pending"), 3);
    EXPECT_EQ(counts.at("retry_waiting"), 1);

    m_clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(awaitTask(syncQueue().getPendingSyncItems()).size(), 3u);
    EXPECT_EQ(awaitTask(syncQueue().getSyncQueueCounts()).at("retry_waiting"), 0);
}

// Selection: "pending" and "waiting_dependency" only, highest priority first, then oldest; type filter and limit.
TEST_F(QueueSelection, OrderFilterAndLimit)
{
    putQueueRow({.id = "old", .entityUuid = "u1", .createdAt = "2026-01-01T00:00:01.000Z"});
    putQueueRow({.id = "new", .entityUuid = "u2", .createdAt = "2026-01-01T00:00:02.000Z"});
    putQueueRow({.id = "urgent", .type = "depense", .entityUuid = "u3", .priority = 10,
                 .createdAt = "2026-01-01T00:00:03.000Z"});
    putQueueRow({.id = "waiting", .entityUuid = "u4", .status = "waiting_dependency",
                 .createdAt = "2026-01-01T00:00:00.000Z"});
    for (const char* status : {"processing", "synced", "failed_final", "failed", "blocked"})
        putQueueRow({.id = status, .entityUuid = status, .status = status});

    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems())),
              (std::vector<std::string>{"urgent", "waiting", "old", "new"}));
    // A waiting row is offered again on every selection.
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(2))), (std::vector<std::string>{"urgent", "waiting"}));
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems(50, QStringLiteral("depense")))),
              (std::vector<std::string>{"urgent"}));
}

// A due row: the payload decoded, `retry_count` falling back to `retries`, `depends_on` as stored text;
// the push reads it as a SyncItem. Rows listed by status keep their error text but carry no dependencies.
TEST_F(QueueSelection, PendingEntryFields)
{
    putQueueRow({.id = "s1", .entityUuid = "u1", .payload = R"({"a":1})", .lastError = "E", .retries = 2});
    exec("UPDATE sync_queue SET depends_on = '[\"x\"]'");
    const auto items = awaitTask(syncQueue().getPendingSyncItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(keysOf(items[0].toMap()),
              (std::vector<std::string>{"id", "type", "action", "local_id", "entity_uuid", "payload", "status",
                                        "retries", "retry_count", "priority", "created_at", "updated_at",
                                        "available_at", "last_error", "next_retry_at", "depends_on"}));
    EXPECT_EQ(items[0].payload, Json({{"a", 1}}));
    EXPECT_EQ(items[0].retryCount, 2);
    EXPECT_EQ(items[0].lastError, QStringLiteral("E"));
    EXPECT_EQ(items[0].dependsOn, QStringLiteral(R"(["x"])"));
    EXPECT_EQ(items[0].entityUuid, QStringLiteral("u1"));

    const SyncItem item = items[0].toSyncItem();
    EXPECT_EQ(item.retries, 2);
    EXPECT_EQ(item.dependsOn, QStringList{QStringLiteral("x")});

    exec("UPDATE sync_queue SET retry_count = 3");
    const auto shortRows = awaitTask(syncQueue().getSyncItemsByStatus("pending", 40));
    ASSERT_EQ(shortRows.size(), 1u);
    EXPECT_EQ(shortRows[0].payload, Json({{"a", 1}}));
    EXPECT_EQ(shortRows[0].retries, 2);
    EXPECT_EQ(shortRows[0].retryCount, 2);
    // The error stays: it is what explains a problem row to the user.
    EXPECT_EQ(shortRows[0].lastError, QStringLiteral("E"));
    EXPECT_FALSE(shortRows[0].dependsOn);
    EXPECT_FALSE(shortRows[0].entityUuid);
}

// A row whose payload is not a JSON object is skipped and logged; the others are still returned.
TEST_F(QueueSelection, CorruptPayloadRowIsSkipped)
{
    putQueueRow({.id = "good-1", .entityUuid = "u1", .createdAt = "2026-01-01T00:00:01.000Z"});
    putQueueRow({.id = "broken", .entityUuid = "u2", .payload = "{not json", .createdAt = "2026-01-01T00:00:02.000Z"});
    putQueueRow({.id = "list", .entityUuid = "u3", .payload = "[1]", .createdAt = "2026-01-01T00:00:03.000Z"});
    putQueueRow({.id = "good-2", .entityUuid = "u4", .createdAt = "2026-01-01T00:00:04.000Z"});

    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems())), (std::vector<std::string>{"good-1", "good-2"}));
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getSyncItemsByStatus("pending", 40))),
              (std::vector<std::string>{"good-1", "good-2"}));
    const auto logged = loggedEventsNamed("SYNC_ITEM_PAYLOAD_NOT_A_MAP");
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0].at("sync_id"), "broken");
    EXPECT_EQ(logged[1].at("sync_id"), "list");
}

// The seven count keys in order, all 0 on an empty queue; each status under its key.
TEST_F(QueueSelection, CountsBySevenKeys)
{
    const std::vector<std::string> keys = {"pending",  "failed",       "synced",       "waiting_dependency",
                                           "syncing", "failed_final", "retry_waiting"};
    const Json empty = awaitTask(syncQueue().getSyncQueueCounts());
    EXPECT_EQ(keysOf(empty), keys);
    for (const auto& item : empty.items())
        EXPECT_EQ(item.value(), 0) << item.key();

    int n = 0;
    for (const char* status : {"pending", "failed", "error", "synced", "blocked", "waiting_dependency", "processing",
                               "dead_letter", "failed_final", "failed_final"})
        putQueueRow({.id = "s" + std::to_string(n++), .entityUuid = "u" + std::to_string(n), .status = status});
    const Json counts = awaitTask(syncQueue().getSyncQueueCounts());
    EXPECT_EQ(counts, Json({{"pending", 1},
                            {"failed", 2},
                            {"synced", 1},
                            {"waiting_dependency", 2},
                            {"syncing", 1},
                            {"failed_final", 3},
                            {"retry_waiting", 0}}));
}

// The snapshot lists the latest expense items and counts them by type and status.
TEST_F(QueueSelection, DebugSnapshotOfExpenseItems)
{
    putQueueRow({.id = "d1", .type = "depense", .entityUuid = "u1", .status = "processing"});
    putQueueRow({.id = "d2", .type = "depense", .entityUuid = "u2", .status = "processing",
                 .createdAt = "2026-01-02T00:00:00.000Z"});
    putQueueRow({.id = "c1", .type = "depense_category", .entityUuid = "u3"});
    putQueueRow({.id = "s1", .type = "sale", .entityUuid = "u4"});
    const Json snapshot = awaitTask(syncQueue().debugSyncQueueSnapshot());
    EXPECT_EQ(snapshot.at("counts"), Json({{"depense:processing", 2}, {"depense_category:pending", 1}}));
    ASSERT_EQ(snapshot.at("latest").size(), 3u);
    EXPECT_EQ(snapshot.at("latest").at(0).at("id"), "d2");
    EXPECT_EQ(keysOf(snapshot.at("latest").at(0)),
              (std::vector<std::string>{"id", "type", "status", "entity_uuid", "local_id", "last_error", "updated_at",
                                        "created_at"}));
}

using QueueTransitions = SyncQueueTest;

// An empty list runs no statement at all: the database is not even opened.
TEST_F(QueueTransitions, ProcessingWithEmptyListRunsNoSql)
{
    awaitTask(syncQueue().markSyncItemsProcessing({}));
    EXPECT_FALSE(db().isOpen());

    putQueueRow({.id = "a", .entityUuid = "u1"});
    putQueueRow({.id = "b", .entityUuid = "u2"});
    putQueueRow({.id = "c", .entityUuid = "u3"});
    awaitTask(syncQueue().markSyncItemsProcessing({"a", "c"}));
    EXPECT_EQ(texts("SELECT status FROM sync_queue ORDER BY id"),
              (std::vector<std::string>{"processing", "pending", "processing"}));
    EXPECT_EQ(queueRow("a").at("updated_at"), nowText());
}

// A retry sets the count and the time; without `lastError` the stored error stays.
TEST_F(QueueTransitions, RetryKeepsOldErrorWhenNoneGiven)
{
    putQueueRow({.id = "s1", .entityUuid = "u1", .status = "processing", .lastError = "OLD"});
    const QDateTime next = Clock::instance().now().addSecs(30);
    awaitTask(syncQueue().incrementSyncItemRetry("s1", next, 2));
    Json row = queueRow("s1");
    EXPECT_EQ(row.at("status"), "pending");
    EXPECT_EQ(row.at("retries"), 2);
    EXPECT_EQ(row.at("retry_count"), 2);
    EXPECT_EQ(row.at("last_error"), "OLD");
    EXPECT_EQ(row.at("available_at"), toStd(SyncTime::toUtcIso(next)));
    EXPECT_EQ(row.at("next_retry_at"), row.at("available_at"));
    EXPECT_EQ(row.at("last_attempt_at"), nowText());
    EXPECT_TRUE(awaitTask(syncQueue().getPendingSyncItems()).empty());

    awaitTask(syncQueue().incrementSyncItemRetry("s1", next, 3, QStringLiteral("HTTP_500")));
    EXPECT_EQ(queueRow("s1").at("last_error"), "HTTP_500");
}

// An error text is kept to 2 KiB of UTF-8, cut between characters, by every
// transition that stores one; a short one is kept whole.
TEST_F(QueueTransitions, LongErrorsAreCutTo2KiB)
{
    const QString huge = QStringLiteral("x") + QString(200'000, QChar(0x00E9)); // "é": two bytes each
    const QDateTime next = Clock::instance().now().addSecs(30);
    putQueueRow({.id = "s1", .entityUuid = "u1", .status = "processing"});
    putQueueRow({.id = "s2", .entityUuid = "u2", .status = "pending"});
    putQueueRow({.id = "s3", .entityUuid = "u3", .status = "processing"});
    awaitTask(syncQueue().incrementSyncItemRetry("s1", next, 1, huge));
    awaitTask(syncQueue().markSyncItemBlocked("s2", huge));
    awaitTask(syncQueue().markSyncItemFailed("s3", huge));
    for (const char* id : {"s1", "s2", "s3"}) {
        const std::string stored = queueRow(id).at("last_error").get<std::string>();
        EXPECT_LE(stored.size(), SyncQueueStore::kMaxLastErrorBytes) << id;
        EXPECT_GT(stored.size(), SyncQueueStore::kMaxLastErrorBytes - 8) << id;
        EXPECT_TRUE(stored.ends_with("...")) << id;
        EXPECT_EQ(QString::fromStdString(stored).toStdString(), stored) << id; // valid UTF-8, no half character
    }
    awaitTask(syncQueue().incrementSyncItemRetry("s1", next, 2, QString(1000, QChar(0x00E9))));
    EXPECT_EQ(queueRow("s1").at("last_error"), toStd(QString(1000, QChar(0x00E9))));
}

// The current time given in any zone makes the item due at once.
TEST_F(QueueTransitions, RetryAtNowInAnyZoneIsDue)
{
    putQueueRow({.id = "s1", .entityUuid = "u1", .status = "failed_final"});
    const QDateTime ahead = Clock::instance().now().toTimeZone(QTimeZone(14 * 3600));
    awaitTask(syncQueue().incrementSyncItemRetry("s1", ahead, 1));
    EXPECT_EQ(queueRow("s1").at("available_at"), nowText());
    EXPECT_EQ(idsOf(awaitTask(syncQueue().getPendingSyncItems())), (std::vector<std::string>{"s1"}));
}

// A blocked item marks its record too: by UUID, else the row whose id is that UUID.
TEST_F(QueueTransitions, BlockedMarksTheRecord)
{
    putRow({.id = "e1", .resource = "sales", .entityUuid = "u1"});
    putRow({.id = "u2", .resource = "sales", .entityUuid = "something-else"});
    putQueueRow({.id = "s1", .entityUuid = "u1", .lastError = "OLD"});
    putQueueRow({.id = "s2", .entityUuid = "u2"});

    awaitTask(syncQueue().markSyncItemBlocked("s1"));
    EXPECT_EQ(queueRow("s1").at("status"), "waiting_dependency");
    EXPECT_EQ(queueRow("s1").at("last_error"), "OLD");
    EXPECT_EQ(storedRow("e1").at("sync_status"), "waiting_dependency");

    awaitTask(syncQueue().markSyncItemBlocked("s2", QStringLiteral("DEPENDENCY_MISSING")));
    EXPECT_EQ(queueRow("s2").at("last_error"), "DEPENDENCY_MISSING");
    EXPECT_EQ(storedRow("u2").at("sync_status"), "waiting_dependency");
}

// A failed item rejects its record; one without UUID leaves the queue for the quarantine, whole.
TEST_F(QueueTransitions, FailedItemRejectsRecordOrMovesToQuarantine)
{
    putRow({.id = "e1", .resource = "sales", .entityUuid = "u1"});
    putRow({.id = "local-2", .resource = "sales", .entityUuid = ""});
    putQueueRow({.id = "s1", .entityUuid = "u1"});
    putQueueRow({.id = "s2", .action = "update", .localId = "local-2", .entityUuid = "", .payload = R"({"t":1})"});

    awaitTask(syncQueue().markSyncItemFailed("s1", QStringLiteral("HTTP_422")));
    EXPECT_EQ(queueRow("s1").at("status"), "failed_final");
    EXPECT_EQ(queueRow("s1").at("last_error"), "HTTP_422");
    EXPECT_EQ(queueRow("s1").at("last_attempt_at"), nowText());
    EXPECT_EQ(storedRow("e1").at("sync_status"), "rejected");

    awaitTask(syncQueue().markSyncItemFailed("s2", std::nullopt));
    EXPECT_TRUE(queueRow("s2").is_null());
    EXPECT_EQ(storedRow("local-2").at("sync_status"), "pending");
    const auto moved = rows("SELECT * FROM sync_queue_quarantine");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].at("original_id"), "s2");
    EXPECT_NE(moved[0].at("id"), "s2");
    EXPECT_EQ(moved[0].at("status"), "failed_final");
    EXPECT_EQ(moved[0].at("reason"), "missing_entity_uuid_on_mark_failed");
    EXPECT_EQ(moved[0].at("moved_at"), nowText());
    // The change itself is kept with it, not lost.
    EXPECT_EQ(moved[0].at("action"), "update");
    EXPECT_EQ(moved[0].at("payload"), R"({"t":1})");
}

// Synced: the item, its record's rows and its acknowledgement; the payload goes back only to the row it came from.
TEST_F(QueueTransitions, SyncedMarksItemRecordAndAck)
{
    putRow({.id = "sale-row", .resource = "sales", .payload = R"({"total":5,"pending":true})", .entityUuid = "u1",
            .createdAt = "2026-01-01T00:00:00.000Z"});
    putRow({.id = "client-row", .resource = "clients", .payload = R"({"nom":"A"})", .entityUuid = "u1",
            .createdAt = "2026-01-02T00:00:00.000Z"});
    putQueueRow({.id = "s1", .entityUuid = "u1"});
    putAck("s1", "pending");

    awaitTask(syncQueue().markSyncItemSynced("s1"));
    EXPECT_EQ(queueRow("s1").at("status"), "synced");
    EXPECT_EQ(queueRow("s1").at("synced_at"), nowText());
    const std::string first = rows("SELECT id FROM local_entities WHERE entity_uuid = 'u1' LIMIT 1")
                                  .at(0).at("id").get<std::string>();
    const std::string other = first == "sale-row" ? "client-row" : "sale-row";
    EXPECT_EQ(storedPayload(first).at("pending"), false);
    EXPECT_FALSE(storedPayload(other).contains("pending"));
    for (const std::string& id : {first, other}) {
        EXPECT_EQ(storedRow(id).at("sync_status"), "synced");
        EXPECT_EQ(storedRow(id).at("sync_id"), "s1");
    }
    EXPECT_EQ(ackRow("s1").at("status"), "acknowledged");
    EXPECT_EQ(ackRow("s1").at("type"), "sale");
}

// Synced for an unknown item changes no row but leaves an "acknowledged" row with no type.
TEST_F(QueueTransitions, SyncedOnUnknownIdOnlyAcknowledges)
{
    putRow({.id = "e1", .resource = "sales", .entityUuid = "u1"});
    putQueueRow({.id = "s1", .entityUuid = "u1"});
    const Json queueBefore = queueRow("s1");
    const Json entityBefore = storedRow("e1");

    awaitTask(syncQueue().markSyncItemSynced("missing"));
    EXPECT_EQ(queueRow("s1"), queueBefore);
    EXPECT_EQ(storedRow("e1"), entityBefore);
    const Json ack = ackRow("missing");
    EXPECT_EQ(ack.at("status"), "acknowledged");
    EXPECT_TRUE(ack.at("type").is_null());
}

// A record without a readable payload still gets its status, by UUID or else by id.
TEST_F(QueueTransitions, SyncedWithUnreadablePayloadUpdatesColumnsOnly)
{
    putRow({.id = "local-1", .resource = "sales", .payload = "not json", .entityUuid = "x"});
    putQueueRow({.id = "s1", .localId = "local-1", .entityUuid = ""});
    awaitTask(syncQueue().markSyncItemSynced("s1"));
    EXPECT_EQ(storedRow("local-1").at("sync_status"), "synced");
    EXPECT_EQ(storedRow("local-1").at("payload"), "not json");
}

using ServerAcknowledgements = SyncQueueTest;

// Each acknowledgement gives its record the server id and "synced"; the payload only on the row it was read from.
TEST_F(ServerAcknowledgements, MarksRecordsAndQueueRows)
{
    putRow({.id = "sale-row", .resource = "sales", .payload = R"({"total":5})", .entityUuid = "u1"});
    putRow({.id = "other-row", .resource = "clients", .payload = R"({"nom":"A"})", .entityUuid = "u1",
            .createdAt = "2026-01-02T00:00:00.000Z"});
    putRow({.id = "u2", .resource = "sales", .payload = "[]", .entityUuid = "zzz"});
    putQueueRow({.id = "s1", .entityUuid = "u1"});
    putQueueRow({.id = "s2", .localId = "u2", .entityUuid = "u2"});

    awaitTask(syncQueue().markEntitiesAndSyncItemsSynced(
        {{{"client_uuid", "u1"}, {"server_id", 42}, {"sync_id", "unknown"}}, {{"client_uuid", "u2"}, {"server_id", "7"}}}));

    const std::string first = rows("SELECT id FROM local_entities WHERE entity_uuid = 'u1' LIMIT 1")
                                  .at(0).at("id").get<std::string>();
    EXPECT_EQ(storedPayload(first).at("pending"), false);
    EXPECT_FALSE(storedPayload(first == "sale-row" ? "other-row" : "sale-row").contains("pending"));
    for (const char* id : {"sale-row", "other-row"}) {
        EXPECT_EQ(storedRow(id).at("server_id"), "42");
        EXPECT_EQ(storedRow(id).at("sync_status"), "synced");
    }
    EXPECT_EQ(queueRow("s1").at("status"), "synced");
    // No entity row of UUID u2: the row whose id is u2, columns only.
    EXPECT_EQ(storedRow("u2").at("server_id"), "7");
    EXPECT_EQ(storedRow("u2").at("payload"), "[]");
    EXPECT_EQ(queueRow("s2").at("status"), "synced");
    // The acknowledgement ledger is not touched.
    EXPECT_EQ(count("sync_ack"), 0);
}

// An acknowledgement naming its queued row marks that row and the UUID's rows
// of the same action only: a later update of the record still has to go.
TEST_F(ServerAcknowledgements, AcknowledgedSyncIdLeavesOtherActionsQueued)
{
    putRow({.id = "e1", .resource = "depenses", .entityUuid = "u1"});
    putQueueRow({.id = "create", .type = "depense", .action = "create", .entityUuid = "u1"});
    putQueueRow({.id = "cancel", .type = "depense", .action = "update", .entityUuid = "u1"});

    awaitTask(syncQueue().markEntitiesAndSyncItemsSynced({{{"client_uuid", "u1"}, {"server_id", 4}, {"sync_id", "create"}}}));
    EXPECT_EQ(queueRow("create").at("status"), "synced");
    EXPECT_EQ(queueRow("cancel").at("status"), "pending");
    EXPECT_EQ(storedRow("e1").at("server_id"), "4");
}

// Mappings without a UUID or a server id (null or blank) are skipped; nothing else changes.
TEST_F(ServerAcknowledgements, IncompleteMappingsAreSkipped)
{
    putRow({.id = "blank", .resource = "sales", .entityUuid = ""});
    putRow({.id = "e1", .resource = "sales", .entityUuid = "u1"});
    putQueueRow({.id = "s1", .localId = "blank", .entityUuid = ""});
    putQueueRow({.id = "s2", .localId = "e1", .entityUuid = "u1"});

    awaitTask(syncQueue().markEntitiesAndSyncItemsSynced({{{"client_uuid", "u1"}},
                                                   {{"client_uuid", "u1"}, {"server_id", nullptr}},
                                                   {{"client_uuid", " "}, {"server_id", 9}},
                                                   {{"server_id", 9}},
                                                   Json("not a map")}));
    EXPECT_EQ(texts("SELECT sync_status FROM local_entities ORDER BY id"),
              (std::vector<std::string>{"pending", "pending"}));
    EXPECT_EQ(texts("SELECT status FROM sync_queue ORDER BY id"), (std::vector<std::string>{"pending", "pending"}));
}

// An acknowledged UUID with no queue row of its own: its rows queued under that local id go to the quarantine.
TEST_F(ServerAcknowledgements, StrayRowsOfTheUuidAreQuarantined)
{
    putRow({.id = "u9", .resource = "clients", .entityUuid = "u9"});
    putQueueRow({.id = "stray", .type = "client", .localId = "u9", .entityUuid = "old-uuid", .payload = R"({"n":1})"});

    awaitTask(syncQueue().markEntitiesAndSyncItemsSynced({{{"client_uuid", "u9"}, {"server_id", 3}}}));
    EXPECT_EQ(storedRow("u9").at("server_id"), "3");
    EXPECT_TRUE(queueRow("stray").is_null());
    const auto moved = rows("SELECT * FROM sync_queue_quarantine");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].at("original_id"), "stray");
    EXPECT_EQ(moved[0].at("type"), "client");
    EXPECT_EQ(moved[0].at("entity_uuid"), "old-uuid");
    EXPECT_EQ(moved[0].at("payload"), R"({"n":1})");
    EXPECT_EQ(moved[0].at("status"), "pending");
    EXPECT_EQ(moved[0].at("reason"), "mapping_missing_entity_uuid_on_sync_complete");
}

// A failing write rolls every acknowledgement of the call back.
TEST_F(ServerAcknowledgements, FailureRollsBackTheWholeBatch)
{
    putRow({.id = "e1", .resource = "sales", .entityUuid = "u1"});
    putRow({.id = "e2", .resource = "sales", .entityUuid = "u2"});
    exec("CREATE TRIGGER refuse AFTER UPDATE ON local_entities WHEN NEW.server_id = '666' "
         "BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_THROW(awaitTask(syncQueue().markEntitiesAndSyncItemsSynced(
                     {{{"client_uuid", "u1"}, {"server_id", 1}}, {{"client_uuid", "u2"}, {"server_id", 666}}})),
                 DatabaseError);
    EXPECT_TRUE(storedRow("e1").at("server_id").is_null());
}

using StaleRelease = SyncQueueTest;

// A zero threshold with a type given with capitals and blanks releases that type's "processing" rows.
TEST_F(StaleRelease, ZeroThresholdWithTypeFilter)
{
    putQueueRow({.id = "d1", .type = "depense", .entityUuid = "u1", .status = "processing",
                 .updatedAt = "2026-01-15T09:59:59.000Z"});
    putQueueRow({.id = "d0", .type = "depense", .entityUuid = "u0", .status = "processing",
                 .updatedAt = "2026-01-15T09:00:00.000Z"});
    putQueueRow({.id = "d-now", .type = "depense", .entityUuid = "u5", .status = "processing", .updatedAt = nowText()});
    putQueueRow({.id = "s1", .type = "sale", .entityUuid = "u2", .status = "processing"});
    putQueueRow({.id = "d2", .type = "depense", .entityUuid = "u3", .status = "pending"});

    const Json result =
        awaitTask(syncQueue().releaseStaleProcessingSyncItems(std::chrono::milliseconds(0), QStringList{" Depense ", ""}));
    EXPECT_EQ(result.at("released"), 3);
    ASSERT_EQ(result.at("items").size(), 3u);
    EXPECT_EQ(result.at("items").at(0), Json({{"sync_id", "d0"}, {"type", "depense"}, {"entity_uuid", "u0"},
                                              {"local_id", "local-1"}}));
    for (const char* id : {"d0", "d1", "d-now"}) {
        EXPECT_EQ(queueRow(id).at("status"), "pending");
        EXPECT_EQ(queueRow(id).at("last_error"), "RECOVERED_STALE_PROCESSING");
        EXPECT_EQ(queueRow(id).at("updated_at"), nowText());
    }
    EXPECT_EQ(queueRow("s1").at("status"), "processing");
    EXPECT_TRUE(queueRow("d2").at("last_error").is_null());

    const auto logged = loggedEventsNamed("SYNC_STALE_PROCESSING_RELEASED");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("released"), 3);
    EXPECT_EQ(logged[0].at("threshold"), nowText());
}

// Rows changed within the threshold stay; without a filter every type is released; nothing released logs nothing.
TEST_F(StaleRelease, ThresholdKeepsRecentRows)
{
    putQueueRow({.id = "old", .entityUuid = "u1", .status = "processing", .updatedAt = "2026-01-15T09:58:00.000Z"});
    putQueueRow({.id = "recent", .type = "client", .entityUuid = "u2", .status = "processing",
                 .updatedAt = "2026-01-15T09:59:30.000Z"});
    const Json result = awaitTask(syncQueue().releaseStaleProcessingSyncItems(std::chrono::seconds(60)));
    EXPECT_EQ(result.at("released"), 1);
    EXPECT_EQ(queueRow("old").at("status"), "pending");
    EXPECT_EQ(queueRow("recent").at("status"), "processing");

    const Json none = awaitTask(syncQueue().releaseStaleProcessingSyncItems(std::chrono::seconds(60)));
    EXPECT_EQ(none, Json({{"released", 0}, {"items", Json::array()}}));
    EXPECT_EQ(loggedEventsNamed("SYNC_STALE_PROCESSING_RELEASED").size(), 1u);
}

} // namespace
