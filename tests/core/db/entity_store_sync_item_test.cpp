/*
 * Drives insertEntityWithSyncItem, which stores a record in local_entities and queues it in
 * sync_queue and sync_ack as one transaction. Tests mostly call write, which waits for the task,
 * then read the tables back with storedRow and queueRow. The stored payload keeps its id
 * references, while the queued copy loses them and carries a version one higher. Two failure cases
 * use triggers to break the write at a chosen point and expect three empty tables; the diagnostic
 * log shows whether a commit was claimed.
 */
#include "core/db/entity_store.h"

#include "core/db/database_error.h"
#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEventCodes;

constexpr const char* kSaleUuid = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* kRegisterUuid = "ca155e00-0000-4000-8000-000000000009";

// True when no map at any depth holds a key that names another record by id.
bool freeOfIdReferences(const Json& value)
{
    // Both spellings are listed because the payload tested below mixes them: `client_id` at the
    // top, `caisseId` inside a line's `produit`.
    static const std::vector<std::string> kReferences = {"client_id", "produit_id", "caisse_id", "product_id",
                                                         "clientId", "produitId", "caisseId", "productId"};
    // Text, numbers and null fall through to true; maps and lists are searched further.
    // {"lignes":[{"produit_id":1}]} goes map, list, map and gives false at the inner key.
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            if (std::find(kReferences.begin(), kReferences.end(), item.key()) != kReferences.end())
                return false;
            if (!freeOfIdReferences(item.value()))
                return false;
        }
    }
    if (value.is_array()) {
        for (const Json& element : value) {
            if (!freeOfIdReferences(element))
                return false;
        }
    }
    return true;
}

class InsertWithSyncItem : public EntityStoreTest {
public:
    // The same id goes in as second and fourth argument, so the entity row's id and the queue
    // row's local_id are equal in these tests.
    static void write(const char* id, Json payload, const char* syncId, const char* action = "create",
                      std::optional<QStringList> dependsOn = std::nullopt)
    {
        awaitTask(entities().insertEntityWithSyncItem(action, id, std::move(payload), id, "sales", syncId, "sale",
                                                std::move(dependsOn)));
    }

    // A missing queue row makes at(0) throw and fails the test; storedRow differs, giving null for
    // a missing row.
    static Json queueRow(const std::string& id)
    {
        return rows("SELECT * FROM sync_queue WHERE id = ?", sqlArgs(id)).at(0);
    }
};

// One write leaves the entity row, its queue row and its pending acknowledgement.
TEST_F(InsertWithSyncItem, WritesEntityQueueAndAckRows)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "t-1", "srv-token", "dev-1"}));
    // Version 3 is raised twice on the way: 4 in the stored payload, 5 in the queued one.
    const Json payload = {{"sale_uuid", kSaleUuid}, {"client_id", 4}, {"version", 3},
                          {"lignes", Json::array({{{"produit_id", 1}, {"produit", {{"caisseId", 2}, {"nom", "P"}}}}})}};
    write(kSaleUuid, payload, "sync-1", "create", QStringList{"client-uuid", "caisse-uuid"});

    const Json entity = storedRow(kSaleUuid);
    const Json stored = Json::parse(entity.at("payload").get<std::string>());
    EXPECT_EQ(stored.at("version"), 4);
    EXPECT_EQ(stored.at("entity_uuid"), kSaleUuid);
    EXPECT_EQ(stored.at("client_id"), 4);
    EXPECT_FALSE(stored.at("updated_at").is_null());
    EXPECT_EQ(entity.at("entity_uuid"), kSaleUuid);
    EXPECT_EQ(entity.at("sync_status"), "pending");
    EXPECT_TRUE(entity.at("server_id").is_null());
    EXPECT_EQ(entity.at("tenant_id"), "t-1");
    EXPECT_EQ(entity.at("device_id"), "dev-1");

    const Json queue = queueRow("sync-1");
    const Json queued = Json::parse(queue.at("payload").get<std::string>());
    EXPECT_EQ(queued.at("version"), 5);
    // References are dropped at the three depths used here, but the maps around them stay:
    // `produit` loses `caisseId` and keeps `nom`.
    EXPECT_TRUE(freeOfIdReferences(queued)) << queued.dump();
    EXPECT_EQ(queued.at("lignes").at(0).at("produit").at("nom"), "P");
    EXPECT_EQ(queue.at("type"), "sale");
    EXPECT_EQ(queue.at("action"), "create");
    EXPECT_EQ(queue.at("local_id"), kSaleUuid);
    EXPECT_EQ(queue.at("entity_uuid"), kSaleUuid);
    EXPECT_EQ(queue.at("status"), "pending");
    EXPECT_EQ(queue.at("device_id"), "dev-1");
    EXPECT_EQ(queue.at("retries"), 0);
    EXPECT_EQ(queue.at("retry_count"), 0);
    EXPECT_EQ(queue.at("priority"), 0);
    EXPECT_EQ(queue.at("depends_on"), R"(["client-uuid","caisse-uuid"])");
    // One time serves both rows; a second clock reading could differ by a millisecond.
    EXPECT_EQ(queue.at("created_at"), entity.at("created_at"));
    EXPECT_TRUE(queue.at("available_at").is_null());

    const auto acks = rows("SELECT * FROM sync_ack");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].at("sync_id"), "sync-1");
    EXPECT_EQ(acks[0].at("type"), "sale");
    EXPECT_EQ(acks[0].at("status"), "pending");
    EXPECT_TRUE(acks[0].at("acknowledged_at").is_null());

    const auto codes = loggedEventCodes();
    // A single call logs two COMMIT lines, so their number does not count calls.
    EXPECT_EQ(codes, (std::vector<std::string>{"INSERT_ENTITY_BEGIN", "INSERT_ENTITY_COMMIT", "INSERT_ENTITY_COMMIT"}));
}

// Without `version` the record is stored with 1 and queued with 2; no dependencies give NULL.
TEST_F(InsertWithSyncItem, MissingVersionStartsAtOne)
{
    // A `version` that is not a number is treated like a missing one.
    write(kSaleUuid, {{"sale_uuid", kSaleUuid}, {"version", "x"}, {"updated_at", "given"}}, "sync-1");
    const Json stored = Json::parse(storedRow(kSaleUuid).at("payload").get<std::string>());
    EXPECT_EQ(stored.at("version"), 1);
    EXPECT_EQ(stored.at("updated_at"), "given");
    EXPECT_EQ(Json::parse(queueRow("sync-1").at("payload").get<std::string>()).at("version"), 2);
    EXPECT_TRUE(queueRow("sync-1").at("depends_on").is_null());
}

// A second "create" of the same record is refused whole: the first rows stay as they were.
TEST_F(InsertWithSyncItem, SecondCreateOfTheSameRecordFailsAsAWhole)
{
    write(kSaleUuid, {{"sale_uuid", kSaleUuid}, {"total", 1}}, "sync-1");
    const Json entityBefore = storedRow(kSaleUuid);
    // The sync id is new, so the refusal comes from the repeated create of the record.
    EXPECT_THROW(write(kSaleUuid, {{"sale_uuid", kSaleUuid}, {"total", 2}}, "sync-2"), DatabaseError);
    EXPECT_EQ(storedRow(kSaleUuid), entityBefore);
    EXPECT_EQ(texts("SELECT id FROM sync_queue"), (std::vector<std::string>{"sync-1"}));
    EXPECT_EQ(texts("SELECT sync_id FROM sync_ack"), (std::vector<std::string>{"sync-1"}));

    // The same sync id twice is refused as well.
    EXPECT_THROW(write("other", {{"sale_uuid", "other-uuid"}}, "sync-1", "update"), DatabaseError);
    // The record itself clashes with nothing; it is absent because the refused sync id undoes the
    // whole write.
    EXPECT_TRUE(storedRow("other").is_null());

    // Another action of the same record is a new queue item.
    write(kSaleUuid, {{"sale_uuid", kSaleUuid}, {"total", 3}}, "sync-3", "update");
    EXPECT_EQ(count("sync_queue"), 2);
    EXPECT_EQ(Json::parse(storedRow(kSaleUuid).at("payload").get<std::string>()).at("total"), 3);
}

// A failure after the entity row was written leaves no entity, queue or acknowledgement row.
TEST_F(InsertWithSyncItem, FailureHalfwayLeavesNothing)
{
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open, so an entity row written before it goes away only if the store rolls back.
    exec("CREATE TRIGGER refuse_queue AFTER INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'forced'); END");
    EXPECT_THROW(write(kSaleUuid, {{"sale_uuid", kSaleUuid}}, "sync-1"), DatabaseError);
    EXPECT_EQ(count("local_entities"), 0);
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("sync_ack"), 0);
    const auto codes = loggedEventCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "INSERT_ENTITY_COMMIT"), 0);
}

// The commit itself fails (a deferred foreign key is checked only then): nothing
// is written and no line claims a commit.
TEST_F(InsertWithSyncItem, FailingCommitLogsNoCommit)
{
    exec("PRAGMA foreign_keys = ON");
    exec("CREATE TABLE commit_guard_parent (id TEXT PRIMARY KEY)");
    exec("CREATE TABLE commit_guard (parent TEXT REFERENCES commit_guard_parent(id) DEFERRABLE INITIALLY DEFERRED)");
    // The parent table is empty, so 'none' breaks the key; as the key is deferred, the insert
    // passes and COMMIT fails instead.
    exec("CREATE TRIGGER guard_queue AFTER INSERT ON sync_queue BEGIN INSERT INTO commit_guard VALUES ('none'); END");
    EXPECT_THROW(write(kSaleUuid, {{"sale_uuid", kSaleUuid}}, "sync-1"), DatabaseError);
    // A COMMIT refused for a deferred key leaves the transaction open, so clearing these rows
    // takes a rollback after the failed commit.
    EXPECT_EQ(count("local_entities"), 0);
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("sync_ack"), 0);
    const auto codes = loggedEventCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "INSERT_ENTITY_COMMIT"), 0);
    // The BEGIN line shows that the write had started, so the missing COMMIT is not just a call
    // that never ran.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "INSERT_ENTITY_BEGIN"), 1);
}

// An unidentifiable record writes nothing and reaches the caller with its code.
TEST_F(InsertWithSyncItem, UnresolvableRecordWritesNothing)
{
    try {
        awaitTask(entities().insertEntityWithSyncItem("create", "p1", {{"id", 12}}, "p1", "products", "sync-1", "product"));
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unresolved_product_key");
    }
    EXPECT_EQ(count("local_entities") + count("sync_queue") + count("sync_ack"), 0);
}

// Two cash movements of one register are two records, each under its own UUID.
TEST_F(InsertWithSyncItem, CashMovementsOfOneRegisterKeepDistinctUuids)
{
    // The movements name their register only by `caisse_id` 9, which matches this row's server id;
    // that is how `caisse_uuid` gets its value below.
    putRow({.id = "reg", .resource = "caisses", .entityUuid = kRegisterUuid, .serverId = "9"});
    // The string behind c_str() lives to the end of the full expression, which includes awaitTask,
    // so the pointer stays valid while the task runs.
    for (const char* id : {"m1", "m2"})
        awaitTask(entities().insertEntityWithSyncItem("create", id, {{"caisse_id", 9}, {"montant", "5"}}, id,
                                                "caisse_movements", std::string("s-").append(id).c_str(),
                                                "caisse_movement"));
    const auto movements = rows("SELECT entity_uuid, payload FROM local_entities WHERE resource = 'caisse_movements'");
    ASSERT_EQ(movements.size(), 2u);
    EXPECT_NE(movements[0].at("entity_uuid"), movements[1].at("entity_uuid"));
    for (const Json& row : movements) {
        const Json payload = Json::parse(row.at("payload").get<std::string>());
        EXPECT_EQ(payload.at("caisse_uuid"), kRegisterUuid);
        EXPECT_EQ(payload.at("mouvement_uuid"), row.at("entity_uuid"));
        EXPECT_EQ(payload.at("entity_uuid"), row.at("entity_uuid"));
    }
    EXPECT_EQ(count("sync_queue"), 2);
}

} // namespace
