/*
 * These tests seed entity rows, queue rows and acknowledgements, run one repair pass to its end
 * with awaitTask, then read back the stored rows, the returned JSON and the logged events. Two
 * passes send synced records back to pending along with their queue rows, one because no server id
 * is held, the other because the server's list lacks the record. A third pass creates queue rows
 * for pending records that have no live one. Local rows and queue rows are tied by local id or by
 * entity UUID, so the seeds vary both links, as well as status spelling and queue type.
 */
#include "core/db/local_repairs.h"

#include "support/diagnostic_log.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::lastLoggedEvent;
using testsupport::loggedEvents;

// Makes two JSON lists comparable when their order is not fixed: each item becomes its text and
// the texts are sorted. Only the outer order is ignored; arrays inside an item, such as sync_ids,
// must still match in order.
std::vector<std::string> sortedByDump(const Json& list)
{
    std::vector<std::string> out;
    for (const Json& item : list)
        out.push_back(item.dump());
    std::sort(out.begin(), out.end());
    return out;
}

// Adds to the queue fixture a way to seed finished queue items that carry an acknowledgement,
// which the passes must withdraw or leave alone.
class QueueRepairs : public SyncQueueTest {
public:
    // The defaults describe a "create" that was sent and accepted, so a test names only what
    // differs. An empty entityUuid is used for rows that can be matched by local id alone.
    struct QueueItem {
        std::string id;
        std::string type;
        std::string localId;
        std::optional<std::string> entityUuid;
        std::string status = "synced";
        std::string action = "create";
    };

    // A queue row with its acknowledgement, as a past send left them.
    static void putQueued(const QueueItem& item)
    {
        // available_at and last_error get non-null marker values on purpose: a reset must clear
        // the first and replace the second, while a row still reading "OLD" shows the pass did not
        // touch it.
        putQueueRow({.id = item.id, .type = item.type, .action = item.action, .localId = item.localId,
                     .entityUuid = item.entityUuid, .status = item.status, .availableAt = "2024-01-03",
                     .lastError = "OLD"});
        // The queue row has to exist before this update, which finds it by id. Without a synced_at
        // value, the later checks that it became null would prove nothing.
        exec("UPDATE sync_queue SET synced_at = '2024-01-02' WHERE id = ?", sqlArgs(item.id));
        putAck(item.id, "acked", item.type);
    }

    // ackRow gives a null JSON value when the queue id has no acknowledgement.
    static bool hasAck(const std::string& syncId) { return !ackRow(syncId).is_null(); }
};

// Records marked synced (any letter case) without a server id go back to
// pending with every queue row of theirs; their acknowledgements are withdrawn.
TEST_F(QueueRepairs, FalseSyncedRecordsWithoutServerIdGoBackToPending)
{
    // The payload carries its own sync_status, so the pass has to correct the JSON as well as the
    // column.
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","sync_status":"synced"})",
            .status = "Synced", .entityUuid = "uuid-c1"});
    // Two edge cases in one row: a server id made of spaces counts as none, and a payload that is
    // not JSON is replaced by an object holding just the two pending fields.
    putRow({.id = "p1", .resource = "products", .payload = "not json", .status = "SYNCED", .entityUuid = "uuid-p1",
            .serverId = "  "});
    // Found through a queue row that names it by local id only.
    putRow({.id = "d1", .resource = "depenses", .payload = R"({"montant":"5.00"})", .status = "synced"});
    // c1 has two queue rows, one synced "create" and one failed "update". Both must return to
    // pending under a single result item, whatever their status or action was.
    putQueued({.id = "q-c1a", .type = "client", .localId = "c1", .entityUuid = "uuid-c1"});
    putQueued({.id = "q-c1b", .type = "client", .localId = "c1", .entityUuid = "uuid-c1", .status = "failed_final",
               .action = "update"});
    putQueued({.id = "q-p1", .type = "product", .localId = "p1", .entityUuid = "uuid-p1"});
    // With no UUID to report, the result item for this record gives the local id "d1" as its
    // entity_uuid.
    putQueued({.id = "q-d1", .type = "depense", .localId = "d1", .entityUuid = ""});

    // Left alone: a server id, no queue row, a resource not asked for, not synced.
    putRow({.id = "c2", .resource = "clients", .status = "synced", .entityUuid = "uuid-c2", .serverId = "4"});
    putQueued({.id = "q-c2", .type = "client", .localId = "c2", .entityUuid = "uuid-c2"});
    putRow({.id = "c3", .resource = "clients", .status = "synced", .entityUuid = "uuid-c3"});
    // ai_messages is outside the resources handled when the pass is called without arguments. The
    // same row is reset at the end of the test, once the resource is named.
    putRow({.id = "m1", .resource = "ai_messages", .status = "synced", .entityUuid = "uuid-m1"});
    putQueued({.id = "q-m1", .type = "ai_message", .localId = "m1", .entityUuid = "uuid-m1"});
    putRow({.id = "c4", .resource = "clients", .status = "rejected", .entityUuid = "uuid-c4"});
    putQueued({.id = "q-c4", .type = "client", .localId = "c4", .entityUuid = "uuid-c4", .status = "failed_final"});

    // No resource list is passed, so the default set applies.
    const Json result = awaitTask(repairs().repairFalseSyncedEntitiesWithoutServerId());
    // The count is of records, not queue rows: c1, p1 and d1 make 3, although four queue rows are
    // reset.
    EXPECT_EQ(result.at("reset"), 3);
    // The selection has no order of its own.
    EXPECT_EQ(sortedByDump(result.at("items")),
              sortedByDump(Json::parse(R"([{"resource":"clients","entity_uuid":"uuid-c1","sync_ids":["q-c1a","q-c1b"]},
                                           {"resource":"products","entity_uuid":"uuid-p1","sync_ids":["q-p1"]},
                                           {"resource":"depenses","entity_uuid":"d1","sync_ids":["q-d1"]}])")));

    // Comparing the dumped text also fixes key order: sync_status is changed where it stood and
    // pending is appended after it.
    EXPECT_EQ(storedPayload("c1").dump(), R"({"nom":"Awa","sync_status":"pending","pending":true})");
    EXPECT_EQ(storedPayload("p1").dump(), R"({"sync_status":"pending","pending":true})");
    for (const char* id : {"c1", "p1", "d1"}) {
        const Json row = storedRow(id);
        EXPECT_EQ(row.at("sync_status"), "pending") << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        // The stamp written during the pass must equal nowText() read afterwards, so this check
        // needs a test clock that stands still in between.
        EXPECT_EQ(row.at("updated_at"), nowText()) << id;
    }
    for (const char* id : {"q-c1a", "q-c1b", "q-p1", "q-d1"}) {
        const Json row = queueRow(id);
        EXPECT_EQ(row.at("status"), "pending") << id;
        EXPECT_EQ(row.at("last_error"), "LOCAL_SYNC_RESET_NO_SERVER_ID") << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        EXPECT_TRUE(row.at("available_at").is_null()) << id;
        EXPECT_EQ(row.at("updated_at"), nowText()) << id;
        EXPECT_FALSE(hasAck(id)) << id;
    }
    // The marker text and the acknowledgement both survive, which shows that the queue rows of
    // skipped records were not rewritten.
    for (const char* id : {"q-c2", "q-m1", "q-c4"}) {
        EXPECT_EQ(queueRow(id).at("last_error"), "OLD") << id;
        EXPECT_TRUE(hasAck(id)) << id;
    }
    for (const char* id : {"c2", "c3", "m1"})
        EXPECT_EQ(storedRow(id).at("sync_status"), "synced") << id;

    const Json event = lastLoggedEvent("SYNC_FALSE_SYNCED_ENTITY_RESET");
    EXPECT_EQ(event.at("reset"), 3);
    EXPECT_EQ(event.at("items"), result.at("items"));
    EXPECT_EQ(event.at("timestamp"), nowText());

    // Names are trimmed and deduplicated; none left means nothing to do.
    const Json again = awaitTask(repairs().repairFalseSyncedEntitiesWithoutServerId({" ai_messages ", "ai_messages"}));
    // Both names reduce to "ai_messages", and m1 is reset once, not twice.
    EXPECT_EQ(again.at("reset"), 1);
    // A list with nothing but blank names does not fall back to the default resources; it selects
    // nothing.
    const Json none = awaitTask(repairs().repairFalseSyncedEntitiesWithoutServerId({" ", ""}));
    EXPECT_EQ(none, Json::parse(R"({"reset":0,"items":[]})"));
}

// The server's complete list decides: a synced expense with an expense queue
// item that the list lacks goes back to pending, without server id anywhere.
TEST_F(QueueRepairs, ExpensesMissingFromTheServerListGoBackToPending)
{
    // The server id is stored in the column and in the payload, since a reset has to remove both
    // copies; the note after it shows that the neighbouring keys are kept.
    const auto putExpense = [](const std::string& id, const std::string& uuid, const std::string& status) {
        putRow({.id = id, .resource = "depenses", .payload = R"({"montant":"5.00","server_id":"9","note":"x"})",
                .status = status, .entityUuid = uuid, .serverId = "9"});
    };
    putExpense("d1", "uuid-d1", "synced");
    putExpense("d2", "uuid-d2", "Synced");
    putExpense("d3", "uuid-d3", "synced");   // on the server (listed in upper case)
    putExpense("d4", "uuid-d4", "pending");  // not synced
    putExpense("d5", "uuid-d5", "synced");   // no expense queue item
    putQueued({.id = "q-d1", .type = "depense", .localId = "d1", .entityUuid = "uuid-d1"});
    // The UUID here belongs to no seeded record, so d2 can be linked to this item by local id
    // only.
    putQueued({.id = "q-d2", .type = "depense", .localId = "d2", .entityUuid = "other"});
    putQueued({.id = "q-d3", .type = "depense", .localId = "d3", .entityUuid = "uuid-d3"});
    putQueued({.id = "q-d4", .type = "depense", .localId = "d4", .entityUuid = "uuid-d4"});
    // Local id and UUID both match d5, so the item's type is the one thing that keeps d5 from
    // being reset.
    putQueued({.id = "q-d5", .type = "client", .localId = "d5", .entityUuid = "uuid-d5"});

    // The listed UUIDs are trimmed and compared without regard to letter case, so " UUID-D3 "
    // protects d3. The empty entry protects nothing.
    const Json result = awaitTask(repairs().resetLocalDepensesMissingFromCompleteServerList({" UUID-D3 ", ""}));
    EXPECT_EQ(result, Json::parse(R"({"reset":2,"items":[{"entity_uuid":"uuid-d1"},{"entity_uuid":"uuid-d2"}]})"));
    for (const char* id : {"d1", "d2"}) {
        const Json row = storedRow(id);
        EXPECT_EQ(row.at("sync_status"), "pending") << id;
        EXPECT_TRUE(row.at("server_id").is_null()) << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        // server_id is gone from the middle of the object, and the two pending fields follow the
        // keys that were kept.
        EXPECT_EQ(storedPayload(id).dump(), R"({"montant":"5.00","note":"x","sync_status":"pending","pending":true})")
            << id;
    }
    for (const char* id : {"q-d1", "q-d2"}) {
        const Json row = queueRow(id);
        EXPECT_EQ(row.at("status"), "pending") << id;
        EXPECT_EQ(row.at("last_error"), "DEPENSE_ABSENTE_DU_SERVEUR_REMISE_EN_ATTENTE") << id;
        EXPECT_TRUE(row.at("available_at").is_null()) << id;
        EXPECT_FALSE(hasAck(id)) << id;
    }
    for (const char* id : {"d3", "d4", "d5"})
        EXPECT_EQ(storedRow(id).at("server_id"), "9") << id;
    for (const char* id : {"q-d3", "q-d4", "q-d5"})
        EXPECT_TRUE(hasAck(id)) << id;
    EXPECT_EQ(lastLoggedEvent("DEPENSE_SERVER_LIST_RECONCILIATION_RESET").at("items"), result.at("items"));

    // An empty server list resets every synced expense that has an expense queue item.
    exec("UPDATE local_entities SET sync_status = 'synced'");
    // An empty list here means the server holds no expenses, not that there is nothing to do. d1
    // to d4 are all reset, 4 in total, including d1 and d2, whose server ids the first call
    // already removed; d5 still lacks an expense item.
    const Json all = awaitTask(repairs().resetLocalDepensesMissingFromCompleteServerList({}));
    EXPECT_EQ(all.at("reset"), 4);
    EXPECT_EQ(storedRow("d5").at("sync_status"), "synced");
}

// A record with a local pending status, a sync type and no live queue item is
// queued again: "create" without server id, "update" with one, priority 10 for
// expenses. Other statuses, resources without a sync type and empty payloads
// are never queued; an item under an alias spelling of the type is live.
TEST_F(QueueRepairs, PendingRecordsWithoutLiveItemAreQueuedAgain)
{
    // The status is matched after trimming and without regard to case. The created_at values rise
    // by one second per record, which gives the result order checked below.
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","client_uuid":"uuid-c1"})",
            .status = " Pending ", .entityUuid = "uuid-c1", .createdAt = "2024-01-01T00:00:01.000Z"});
    putRow({.id = "d1", .resource = "depenses", .payload = R"({"montant":"5.00","depense_uuid":"uuid-d1"})",
            .status = "failed", .entityUuid = "uuid-d1", .createdAt = "2024-01-01T00:00:02.000Z"});
    // A stored server id turns the new item into an "update"; the records without one get
    // "create".
    putRow({.id = "k1", .resource = "caisses", .payload = R"({"nom":"Caisse 1","caisse_uuid":"uuid-k1"})",
            .status = "waiting_dependency", .entityUuid = "uuid-k1", .serverId = "12",
            .createdAt = "2024-01-01T00:00:03.000Z"});
    // Its only queue rows are over: it has no live item.
    putRow({.id = "c2", .resource = "clients", .payload = R"({"nom":"Bii","client_uuid":"uuid-c2"})",
            .entityUuid = "uuid-c2", .createdAt = "2024-01-01T00:00:04.000Z"});
    // Neither old row is a "create", so the new one does not collide with them. An old "create"
    // for the same record would be refused, as the next test shows.
    putQueued({.id = "q-c2a", .type = "client", .localId = "c2", .entityUuid = "uuid-c2", .status = "failed_final",
               .action = "update"});
    // This row reaches c2 through the UUID only, its local id being "x". A dead_letter row is
    // over, so it does not count as live either.
    putQueued({.id = "q-c2b", .type = "client", .localId = "x", .entityUuid = "uuid-c2", .status = "dead_letter",
               .action = "delete"});

    // Never queued.
    putRow({.id = "r1", .resource = "clients", .payload = R"({"nom":"R"})", .status = "rejected",
            .entityUuid = "uuid-r1"});
    // "Synced" is not the exact text "synced", yet the status test ignores case and still keeps
    // this record out of the queue.
    putRow({.id = "s1", .resource = "clients", .payload = R"({"nom":"S"})", .status = "Synced", .entityUuid = "uuid-s1"});
    putRow({.id = "y1", .resource = "paiements", .payload = R"({"montant":1})", .entityUuid = "uuid-y1"});
    putRow({.id = "m1", .resource = "ai_messages", .payload = R"({"texte":"?"})", .entityUuid = "uuid-m1"});
    putRow({.id = "e1", .resource = "clients", .payload = "{}", .entityUuid = "uuid-e1"});
    // Valid JSON that is not an object is treated like an empty payload.
    putRow({.id = "e2", .resource = "clients", .payload = "[1]", .entityUuid = "uuid-e2"});
    // Live items, one under each alias spelling, one found by local id.
    putRow({.id = "c3", .resource = "clients", .payload = R"({"nom":"C"})", .entityUuid = "uuid-c3"});
    // The plural "clients" stands for the type "client"; if the spellings were not treated as one,
    // c3 would be queued twice.
    putQueued({.id = "q-c3", .type = "clients", .localId = "c3", .entityUuid = "uuid-c3", .status = "pending"});
    putRow({.id = "v1", .resource = "caisse_movements", .payload = R"({"montant":"2.00"})", .entityUuid = "uuid-v1"});
    // An item being processed is live too, here under a type spelled differently from its
    // resource.
    putQueued({.id = "q-v1", .type = "cash_movement", .localId = "v1", .entityUuid = "uuid-v1", .status = "processing"});
    putRow({.id = "c4", .resource = "clients", .payload = R"({"nom":"D"})", .entityUuid = "uuid-c4"});
    // The empty UUID leaves the local id as the only link, and waiting_dependency counts as live.
    putQueued({.id = "q-c4", .type = "client", .localId = "c4", .entityUuid = "", .status = "waiting_dependency"});

    const Json result = awaitTask(repairs().repairMissingSyncItemsForPendingEntities());
    // Of the thirteen stored records nine count as scanned. A record that already has a live item
    // is counted, as the second call below shows with d1.
    EXPECT_EQ(result.at("scanned"), 9);
    EXPECT_EQ(result.at("repaired"), 4);
    const Json& items = result.at("items");
    ASSERT_EQ(items.size(), 4u);
    struct Expected {
        std::string localId, resource, type, uuid, action;
        int priority;
    };
    // Listed by created_at, oldest first, because the result items are compared by position.
    const std::vector<Expected> expected = {
        {"c1", "clients", "client", "uuid-c1", "create", 0},
        {"d1", "depenses", "depense", "uuid-d1", "create", 10},
        {"k1", "caisses", "caisse", "uuid-k1", "update", 0},
        {"c2", "clients", "client", "uuid-c2", "create", 0},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [localId, resource, type, uuid, action, priority] = expected[i];
        EXPECT_EQ(items[i].at("resource"), resource) << i;
        EXPECT_EQ(items[i].at("type"), type) << i;
        EXPECT_EQ(items[i].at("entity_uuid"), uuid) << i;
        // The sync_id in the result must be the id of a stored queue row, so the item is read back
        // through it rather than searched for by record.
        const Json row = queueRow(items[i].at("sync_id").get<std::string>());
        EXPECT_EQ(row.at("type"), type) << i;
        EXPECT_EQ(row.at("action"), action) << i;
        EXPECT_EQ(row.at("priority"), priority) << i;
        EXPECT_EQ(row.at("status"), "pending") << i;
        EXPECT_EQ(row.at("entity_uuid"), uuid) << i;
        EXPECT_EQ(row.at("local_id"), localId) << i;
    }
    // c3 shows 1 because its seeded item is itself pending. v1 and c4 have live items in other
    // statuses, so 0 means no pending row was added.
    for (const char* id : {"r1", "s1", "y1", "m1", "e1", "e2", "c3", "v1", "c4"})
        EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE local_id = ? AND status = 'pending'", sqlArgs(id)),
                  std::string(id) == "c3" ? 1 : 0)
            << id;
    const Json event = lastLoggedEvent("SYNC_QUEUE_REPAIRED_MISSING_ITEMS");
    EXPECT_EQ(event.at("scanned"), 9);
    EXPECT_EQ(event.at("repaired"), 4);
    EXPECT_EQ(event.at("items"), items);

    // Now every record has a live item: nothing more to do, nothing logged.
    const std::size_t logged = loggedEvents().size();
    // The filter is trimmed and deduplicated, so d1 is scanned once. The item queued by the first
    // call makes it live, which is why running the pass again adds nothing.
    const Json again = awaitTask(repairs().repairMissingSyncItemsForPendingEntities(QStringList{" depenses ", "depenses"}));
    EXPECT_EQ(again, Json::parse(R"({"scanned":1,"repaired":0,"items":[]})"));
    EXPECT_EQ(loggedEvents().size(), logged);
}

// One record the queue refuses (the same item already queued under a status
// that is over, a product without identity) is logged and the pass goes on.
TEST_F(QueueRepairs, ACandidateThatFailsDoesNotStopTheNext)
{
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","client_uuid":"uuid-c1"})",
            .entityUuid = "uuid-c1", .createdAt = "2024-01-01T00:00:01.000Z"});
    // Same record, type and action as the item the pass would create. Being over, it does not
    // count as live, so the pass tries to queue c1 and is refused.
    putQueued({.id = "q-c1", .type = "client", .localId = "c1", .entityUuid = "uuid-c1", .status = "failed_final"});
    // The UUID is empty and the payload names none, so the product has no identity to queue it
    // under.
    putRow({.id = "p1", .resource = "products", .payload = R"({"nom":"Pain"})", .entityUuid = "",
            .createdAt = "2024-01-01T00:00:02.000Z"});
    // The latest created_at places c2 after both failures, so queuing it proves that the pass went
    // on.
    putRow({.id = "c2", .resource = "clients", .payload = R"({"nom":"Bii","client_uuid":"uuid-c2"})",
            .entityUuid = "uuid-c2", .createdAt = "2024-01-01T00:00:03.000Z"});

    const Json result = awaitTask(repairs().repairMissingSyncItemsForPendingEntities());
    // Refused records still count as scanned: 3 scanned, 1 repaired, 2 logged as failed.
    EXPECT_EQ(result.at("scanned"), 3);
    EXPECT_EQ(result.at("repaired"), 1);
    EXPECT_EQ(result.at("items").at(0).at("entity_uuid"), "uuid-c2");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE local_id = 'c2' AND status = 'pending'"), 1);

    std::vector<std::string> failed;
    for (const Json& event : loggedEvents()) {
        if (event.value("event", "") == "SYNC_QUEUE_REPAIR_ITEM_FAILED")
            failed.push_back(event.at("local_id").get<std::string>());
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"c1", "p1"}));
}

// The window is the 500 oldest rows not exactly "synced", taken before the type
// and status tests: newer records wait for a later call.
TEST_F(QueueRepairs, MissingItemRepairLooksAtTheOldestFiveHundredRows)
{
    // Fills the window with 500 rejected rows. They are not "synced", so they take up places in
    // it, but their status keeps them from being queued.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, created_at, updated_at) "
         "SELECT 'r' || i, 'clients', '{\"nom\":\"R\"}', 'uuid-r' || i, 'rejected', '2024-01-01', '2024-01-01' "
         "FROM n");
    // Created a year after the others, c1 is row 501 and falls just outside the window.
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","client_uuid":"uuid-c1"})",
            .entityUuid = "uuid-c1", .createdAt = "2025-01-01T00:00:00.000Z"});
    EXPECT_EQ(awaitTask(repairs().repairMissingSyncItemsForPendingEntities()).at("repaired"), 0);

    // Removing one old row leaves 499, so c1 becomes the 500th and the same call now repairs it.
    exec("DELETE FROM local_entities WHERE id = 'r1'");
    EXPECT_EQ(awaitTask(repairs().repairMissingSyncItemsForPendingEntities()).at("repaired"), 1);
}

} // namespace
