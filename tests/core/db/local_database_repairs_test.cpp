/*
 * Two repairs of wrongly settled sync state run against a seeded local store, and the stored rows
 * are read back afterwards. Both tests seed records with putRow and queue rows with putQueued,
 * mixing rows that qualify with rows that miss one condition. They await the repair on db(), then
 * check the returned JSON, the record columns, the payload, the queue rows, the acknowledgements
 * and the logged event. The store is kept for the whole test, so the later calls in a test work on
 * what the first one left behind.
 */
#include "core/db/local_database.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::lastLoggedEvent;

// Expected in updated_at and in the event timestamp. Queue rows are seeded with 2024 dates, so a
// rewritten value cannot be mistaken for an old one.
constexpr const char* kNow = "2026-01-15T10:00:00.000Z";

// Compares two lists as multisets: items are ordered by their serialized text, and duplicates are
// kept, so a doubled item still fails the comparison.
std::vector<std::string> sortedByDump(const Json& list)
{
    std::vector<std::string> out;
    for (const Json& item : list)
        out.push_back(item.dump());
    std::sort(out.begin(), out.end());
    return out;
}

class QueueRepairs : public EntityStoreTest {
public:
    // No test here sets it, so its initial reading has to match kNow for the timestamp checks to
    // hold.
    FakeClock clock;

    // The defaults describe a create that was sent and accepted; tests override the fields that
    // matter to a case.
    struct QueueItem {
        std::string id;
        std::string type;
        std::string localId;
        // Unset is passed as JSON null, while an empty string is stored as it is. The q-d1 row
        // below relies on that difference.
        std::optional<std::string> entityUuid;
        std::string status = "synced";
        std::string action = "create";
    };

    // A queue row with its acknowledgement, as a past send left them.
    static void putQueued(const QueueItem& item)
    {
        // synced_at, available_at and last_error start with values, so a reset that forgets one of
        // them shows up. 'OLD' also marks rows that a repair must not touch.
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, device_id, status, priority, "
             "synced_at, created_at, updated_at, available_at, last_error) "
             "VALUES (?, ?, ?, ?, ?, '{}', 'dev-1', ?, 0, '2024-01-02', '2024-01-01', '2024-01-01', '2024-01-03', "
             "'OLD')",
             sqlArgs(item.id, item.type, item.action, item.localId,
                     item.entityUuid ? Json(*item.entityUuid) : Json(nullptr), item.status));
        exec("INSERT INTO sync_ack (sync_id, type, status, created_at) VALUES (?, ?, 'acked', '2024-01-01')",
             sqlArgs(item.id, item.type));
    }

    // at(0) throws when the id is unknown, so a missing row fails the test instead of comparing as
    // empty.
    static Json queueRow(const std::string& id)
    {
        return rows("SELECT * FROM sync_queue WHERE id = ?", sqlArgs(id)).at(0);
    }

    static bool hasAck(const std::string& syncId)
    {
        return integer("SELECT COUNT(*) FROM sync_ack WHERE sync_id = ?", sqlArgs(syncId)) > 0;
    }

    // Parsing throws on invalid JSON, so calling this on a repaired record also proves that its
    // payload is readable.
    static Json payloadOf(const std::string& id)
    {
        return Json::parse(storedRow(id).at("payload").get<std::string>());
    }
};

// Records marked synced (any letter case) without a server id go back to
// pending with every queue row of theirs; their acknowledgements are withdrawn.
TEST_F(QueueRepairs, FalseSyncedRecordsWithoutServerIdGoBackToPending)
{
    putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","sync_status":"synced"})",
            .status = "Synced", .entityUuid = "uuid-c1"});
    // Two edge cases in one record: a server id of blanks counts as none, and a payload that does
    // not parse must not stop the repair.
    putRow({.id = "p1", .resource = "products", .payload = "not json", .status = "SYNCED", .entityUuid = "uuid-p1",
            .serverId = "  "});
    // Found through a queue row that names it by local id only.
    putRow({.id = "d1", .resource = "depenses", .payload = R"({"montant":"5.00"})", .status = "synced"});
    putQueued({.id = "q-c1a", .type = "client", .localId = "c1", .entityUuid = "uuid-c1"});
    // A queue row that ended in failed_final is reset along with its synced sibling, and its
    // action makes no difference.
    putQueued({.id = "q-c1b", .type = "client", .localId = "c1", .entityUuid = "uuid-c1", .status = "failed_final",
               .action = "update"});
    putQueued({.id = "q-p1", .type = "product", .localId = "p1", .entityUuid = "uuid-p1"});
    // Neither d1 nor its queue row carries a usable uuid, so the match rests on the local id,
    // which the result then reports as entity_uuid.
    putQueued({.id = "q-d1", .type = "depense", .localId = "d1", .entityUuid = ""});

    // Left alone: a server id, no queue row, a resource not asked for, not synced.
    putRow({.id = "c2", .resource = "clients", .status = "synced", .entityUuid = "uuid-c2", .serverId = "4"});
    putQueued({.id = "q-c2", .type = "client", .localId = "c2", .entityUuid = "uuid-c2"});
    putRow({.id = "c3", .resource = "clients", .status = "synced", .entityUuid = "uuid-c3"});
    // Meets the other conditions but is outside the default resources. The call near the end names
    // ai_messages and picks it up.
    putRow({.id = "m1", .resource = "ai_messages", .status = "synced", .entityUuid = "uuid-m1"});
    putQueued({.id = "q-m1", .type = "ai_message", .localId = "m1", .entityUuid = "uuid-m1"});
    putRow({.id = "c4", .resource = "clients", .status = "rejected", .entityUuid = "uuid-c4"});
    putQueued({.id = "q-c4", .type = "client", .localId = "c4", .entityUuid = "uuid-c4", .status = "failed_final"});

    const Json result = awaitTask(db().repairFalseSyncedEntitiesWithoutServerId());
    // Counts records, not queue rows: c1, p1 and d1 make 3, although four queue rows are reset.
    EXPECT_EQ(result.at("reset"), 3);
    // The selection has no order of its own.
    EXPECT_EQ(sortedByDump(result.at("items")),
              sortedByDump(Json::parse(R"([{"resource":"clients","entity_uuid":"uuid-c1","sync_ids":["q-c1a","q-c1b"]},
                                           {"resource":"products","entity_uuid":"uuid-p1","sync_ids":["q-p1"]},
                                           {"resource":"depenses","entity_uuid":"d1","sync_ids":["q-d1"]}])")));

    // Other keys survive, and the sync_status inside the payload is overwritten to agree with the
    // column.
    EXPECT_EQ(payloadOf("c1").dump(), R"({"nom":"Awa","sync_status":"pending","pending":true})");
    // The unreadable text is replaced by an object holding just the two sync keys.
    EXPECT_EQ(payloadOf("p1").dump(), R"({"sync_status":"pending","pending":true})");
    for (const char* id : {"c1", "p1", "d1"}) {
        const Json row = storedRow(id);
        EXPECT_EQ(row.at("sync_status"), "pending") << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        EXPECT_EQ(row.at("updated_at"), kNow) << id;
    }
    for (const char* id : {"q-c1a", "q-c1b", "q-p1", "q-d1"}) {
        const Json row = queueRow(id);
        EXPECT_EQ(row.at("status"), "pending") << id;
        EXPECT_EQ(row.at("last_error"), "LOCAL_SYNC_RESET_NO_SERVER_ID") << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        EXPECT_TRUE(row.at("available_at").is_null()) << id;
        EXPECT_EQ(row.at("updated_at"), kNow) << id;
        EXPECT_FALSE(hasAck(id)) << id;
    }
    // c3 has no queue row to check here; it is covered by the record check that follows.
    for (const char* id : {"q-c2", "q-m1", "q-c4"}) {
        EXPECT_EQ(queueRow(id).at("last_error"), "OLD") << id;
        EXPECT_TRUE(hasAck(id)) << id;
    }
    // c4 is absent because it was seeded as rejected, not synced.
    for (const char* id : {"c2", "c3", "m1"})
        EXPECT_EQ(storedRow(id).at("sync_status"), "synced") << id;

    const Json event = lastLoggedEvent("SYNC_FALSE_SYNCED_ENTITY_RESET");
    EXPECT_EQ(event.at("reset"), 3);
    EXPECT_EQ(event.at("items"), result.at("items"));
    EXPECT_EQ(event.at("timestamp"), kNow);

    // Names are trimmed and deduplicated; none left means nothing to do.
    const Json again = awaitTask(db().repairFalseSyncedEntitiesWithoutServerId({" ai_messages ", "ai_messages"}));
    // m1 is still synced because the first call passed it over. The two spellings become one name,
    // so it is counted once.
    EXPECT_EQ(again.at("reset"), 1);
    // Blank names are not the same as leaving the argument out: the default resources are not used
    // in their place.
    const Json none = awaitTask(db().repairFalseSyncedEntitiesWithoutServerId({" ", ""}));
    EXPECT_EQ(none, Json::parse(R"({"reset":0,"items":[]})"));
}

// The server's complete list decides: a synced expense with an expense queue
// item that the list lacks goes back to pending, without server id anywhere.
TEST_F(QueueRepairs, ExpensesMissingFromTheServerListGoBackToPending)
{
    // The server id is planted in both the column and the payload, since the repair has to clear
    // both. The note key shows that unrelated content is kept.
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
    // The queue row's uuid differs from the record's, so d2 is found through its local id.
    putQueued({.id = "q-d2", .type = "depense", .localId = "d2", .entityUuid = "other"});
    putQueued({.id = "q-d3", .type = "depense", .localId = "d3", .entityUuid = "uuid-d3"});
    putQueued({.id = "q-d4", .type = "depense", .localId = "d4", .entityUuid = "uuid-d4"});
    // Local id and uuid both match d5; the type alone keeps it from counting as an expense item.
    putQueued({.id = "q-d5", .type = "client", .localId = "d5", .entityUuid = "uuid-d5"});

    // The listed uuid is trimmed and compared without regard to case, so it protects d3. The blank
    // entry matches nothing.
    const Json result = awaitTask(db().resetLocalDepensesMissingFromCompleteServerList({" UUID-D3 ", ""}));
    // Compared in order, unlike the result of the other repair: d1 comes before d2.
    EXPECT_EQ(result, Json::parse(R"({"reset":2,"items":[{"entity_uuid":"uuid-d1"},{"entity_uuid":"uuid-d2"}]})"));
    for (const char* id : {"d1", "d2"}) {
        const Json row = storedRow(id);
        EXPECT_EQ(row.at("sync_status"), "pending") << id;
        EXPECT_TRUE(row.at("server_id").is_null()) << id;
        EXPECT_TRUE(row.at("synced_at").is_null()) << id;
        // server_id is gone from the payload too, while montant and note keep their values.
        EXPECT_EQ(payloadOf(id).dump(), R"({"montant":"5.00","note":"x","sync_status":"pending","pending":true})")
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
    // With all five records synced again, d1 to d4 qualify and d5 does not, which gives 4. The
    // queue rows of d1 and d2 are pending by now, so the status of the queue row does not matter.
    const Json all = awaitTask(db().resetLocalDepensesMissingFromCompleteServerList({}));
    EXPECT_EQ(all.at("reset"), 4);
    EXPECT_EQ(storedRow("d5").at("sync_status"), "synced");
}

} // namespace
