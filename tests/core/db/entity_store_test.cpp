/*
 * Runs the store's reads, single writes, sync counts and sale rollback against a SQLite database.
 * Tests seed rows with putRow or exec, await calls through entities(), then compare the stored
 * rows and the events in the diagnostic log. Reading hides or selects demo rows by a preference,
 * while inserting takes a UUID from the payload and decides by it whether the record is already
 * there. Later tests count rows not yet confirmed by the server, on an older table layout and on
 * the current one, and check that a sale rollback is all or nothing.
 */
#include "core/db/entity_store.h"

#include "core/db/database_error.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;
using testsupport::loggedEventsNamed;

std::string stamp(int n)
{
    return "2024-01-01T00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".000Z";
}

// The fixture keeps the suite name "EntityStore"; in a namespace of its own it
// leaves the unqualified name EntityStore to the store class everywhere else.
namespace entity_store_suite {

// Inside this namespace the fixture hides the store class, so tests that call the store's static
// helpers must write ::EntityStore.
class EntityStore : public EntityStoreTest {
public:
    static std::vector<Json> read(const char* resource)
    {
        return awaitTask(entities().getEntitiesByResource(resource));
    }
};

// Rows past the inline limit are decoded by a background worker; the result is
// the one the calling task would give, malformed payloads included.
TEST_F(EntityStore, ReadsOfFiftyAndFiftyOneRowsGiveTheSameRowMaps)
{
    // Holds the read taken when exactly 50 rows exist, to set against a later read of 51.
    std::vector<Json> fifty;
    for (int i = 0; i < 51; ++i) {
        std::string payload = R"({"z":1,"a":)" + std::to_string(i) + R"(,"prix":12.0})";
        // Valid JSON, but a list where a map is expected; the next row is no JSON at all. Both
        // must come back as an empty map on either side of the limit.
        if (i == 7)
            payload = "[1,2]";
        if (i == 8)
            payload = "not json";
        putRow({.id = "p" + std::to_string(i), .resource = "clients", .payload = payload,
                .entityUuid = "u" + std::to_string(i), .createdAt = stamp(i)});
        // Row 49 is the fiftieth, so this read happens at the limit; the loop then adds one more
        // row and the read after it goes past the limit.
        if (i == 49)
            fifty = read("clients");
    }
    const auto fiftyOne = read("clients");
    ASSERT_EQ(fifty.size(), 50u);
    ASSERT_EQ(fiftyOne.size(), 51u);
    // Only the first 50 rows exist in both reads. Dumps are compared so that a change in key order
    // or number format between the two decoding paths fails too.
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(fiftyOne[i].dump(), fifty[i].dump()) << i;

    // The row map is a fixed choice of columns in a fixed order; `sync_id` and `synced_at` are
    // stored but left out.
    EXPECT_EQ(keysOf(fiftyOne[0]), (std::vector<std::string>{"id", "resource", "payload", "server_id", "entity_uuid",
                                                              "tenant_id", "device_id", "sync_version", "sync_status",
                                                              "created_at", "updated_at"}));
    // Decoding keeps the key order of the text, `z` before `a`, and 12.0 does not turn into 12.
    EXPECT_EQ(fiftyOne[3].at("payload").dump(), R"({"z":1,"a":3,"prix":12.0})");
    EXPECT_EQ(fiftyOne[7].at("payload"), Json::object());
    EXPECT_EQ(fiftyOne[8].at("payload"), Json::object());
    EXPECT_EQ(fiftyOne[50].at("id"), "p50");
}

// Exactly the resource as passed, oldest first; no row gives an empty list.
TEST_F(EntityStore, ReadsOneResourceExactlyInCreationOrder)
{
    // Rows go in newest first, so a read in insertion order would give b, a and fail.
    putRow({.id = "b", .resource = "clients", .createdAt = stamp(2)});
    putRow({.id = "a", .resource = "clients", .createdAt = stamp(1)});
    // A singular name and another letter case are different resources for a read. Both rows are
    // also the oldest, so they would head the list if matched.
    putRow({.id = "c", .resource = "client", .createdAt = stamp(0)});
    putRow({.id = "d", .resource = "Clients", .createdAt = stamp(0)});
    EXPECT_EQ(idsOf(read("clients")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read("caisses").empty());
}

// The demo workspace preference shows only demo rows; without it exactly those are hidden.
TEST_F(EntityStore, DemoPreferenceSelectsDemoRowsOrHidesThem)
{
    struct Case {
        const char* id;
        const char* status;
        const char* payload;
        bool demo;
    };
    // The status column is trimmed and compared without case, as " Sandbox_Only " shows. Flags
    // such as `is_demo` need a truthy value, while `demo_sector` and `demo_session_id` count once
    // they hold something: 7 does, blank text and null do not. The `payload_status` row stays real
    // because its column says "pending".
    const std::vector<Case> cases = {
        {"sandbox", "sandbox_only", "{}", true},
        {"demo_only", "demo_only", "{}", true},
        {"status_case", " Sandbox_Only ", "{}", true},
        {"is_demo_1", "pending", R"({"is_demo":1})", true},
        {"is_demo_true", "pending", R"({"is_demo":true})", true},
        {"oui", "synced", R"({"created_for_demo":"OuI"})", true},
        {"yes", "pending", R"({"is_sandbox":" yes "})", true},
        {"sandbox_flag", "pending", R"({"sandbox":"1"})", true},
        {"sector", "pending", R"({"demo_sector":"boulangerie"})", true},
        {"session", "pending", R"({"demo_session_id":7})", true},
        {"is_demo_false", "pending", R"({"is_demo":false})", false},
        {"is_demo_0", "pending", R"({"is_demo":"0"})", false},
        {"is_demo_empty", "pending", R"({"is_demo":""})", false},
        {"blank_sector", "pending", R"({"demo_sector":"  ","demo_session_id":null})", false},
        {"payload_status", "pending", R"({"sync_status":"sandbox_only"})", false},
        {"plain", "synced", R"({"nom":"Pain"})", false},
    };
    std::vector<std::string> demoIds;
    std::vector<std::string> realIds;
    int n = 0;
    // Rising stamps make the read order equal the table order, so the ids can be compared as lists
    // without sorting.
    for (const Case& c : cases) {
        putRow({.id = c.id, .resource = "sales", .payload = c.payload, .status = c.status, .createdAt = stamp(n++)});
        (c.demo ? demoIds : realIds).push_back(c.id);
    }

    EXPECT_EQ(idsOf(read("sales")), realIds);
    PreferencesStore::instance().setBool("tiravend_sandbox_active", true);
    EXPECT_EQ(idsOf(read("sales")), demoIds);
    // A stored false has to act like a preference that was never set.
    PreferencesStore::instance().setBool("tiravend_sandbox_active", false);
    EXPECT_EQ(idsOf(read("sales")), realIds);
    // A value of another type is no demo workspace.
    PreferencesStore::instance().setString("tiravend_sandbox_active", "true");
    // The text "true" is not converted to a boolean, so the real rows are still shown.
    EXPECT_EQ(idsOf(read("sales")), realIds);
}

// The payload's status counts only when the row has none.
TEST_F(EntityStore, PayloadStatusCountsOnlyWithoutColumnStatus)
{
    // The rule is called directly here, with nullopt for a row that has no status of its own.
    const Json payload = {{"sync_status", "demo_only"}};
    EXPECT_TRUE(::EntityStore::_isDemoPayload(payload, std::nullopt));
    // A column status shuts the payload's out even when it is not a demo status itself.
    EXPECT_FALSE(::EntityStore::_isDemoPayload(payload, std::string("pending")));
    EXPECT_FALSE(::EntityStore::_isDemoPayload(Json::object(), std::nullopt));
}

// Text is trimmed and compared without case against a few words, so " TRUE " and "oui" pass. A
// number passes only when it equals 1, so 2 is false, and a list is false even when it holds a 1.
TEST_F(EntityStore, TruthyAcceptsTheDemoMarkWords)
{
    for (const Json& yes : {Json(true), Json(1), Json(1.0), Json("1"), Json(" TRUE "), Json("Yes"), Json("oui")})
        EXPECT_TRUE(::EntityStore::_truthy(yes)) << yes.dump();
    for (const Json& no : {Json(false), Json(0), Json(2), Json(nullptr), Json("0"), Json(""), Json("non"),
                           Json::array({1}), Json::object()})
        EXPECT_FALSE(::EntityStore::_truthy(no)) << no.dump();
}

// Product reads leave a snapshot of what they returned in the diagnostic log.
TEST_F(EntityStore, ProductReadsLogASnapshotOfTheKeptRows)
{
    // The payload uses `product_uuid` and `name`, but the snapshot reports them as `produit_uuid`
    // and `nom`, so either spelling has to be understood.
    putRow({.id = "p1", .resource = "products", .payload = R"({"product_uuid":"pu","name":"Pain"})",
            .entityUuid = "e1"});
    // A demo row is filtered out before the snapshot is taken, so p2 must not appear in the logged
    // rows.
    putRow({.id = "p2", .resource = "products", .payload = R"({"nom":"Demo","is_demo":true})", .createdAt = stamp(5)});
    read("products");
    // Reading another resource adds no snapshot, which is why a single event is expected after two
    // reads.
    read("clients");
    const auto events = loggedEventsNamed("SQL_PRODUCTS_SNAPSHOT");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("resource"), "products");
    EXPECT_EQ(events[0].at("rows").dump(),
              R"([{"id":"p1","entity_uuid":"e1","produit_uuid":"pu","nom":"Pain","mode":"real"}])");
}

// A record whose UUID already has a row under its resource is not written again.
TEST_F(EntityStore, InsertEntitySkipsAnExistingUuidOnlyUnderItsResource)
{
    const std::string uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    putRow({.id = "old", .resource = "products", .payload = R"({"nom":"Ancien"})", .entityUuid = uuid});

    // The local id is new and only the UUID matches, yet the write is dropped and the stored
    // payload is not refreshed.
    awaitTask(entities().insertEntity("new", {{"nom", "Nouveau"}, {"produit_uuid", uuid}}, "products"));
    EXPECT_EQ(count("local_entities"), 1);
    EXPECT_EQ(storedRow("old").at("payload"), R"({"nom":"Ancien"})");
    // A skipped write raises no error; the log event is where it shows, with the id that was
    // refused and not the id of the row already there.
    const auto skipped = loggedEventsNamed("APPLY_SKIPPED_ALREADY_EXISTS");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].at("resource"), "products");
    EXPECT_EQ(skipped[0].at("entity_uuid"), uuid);
    EXPECT_EQ(skipped[0].at("local_id"), "new");

    // The singular name is looked up under the plural one.
    awaitTask(entities().insertEntity("new", {{"produit_uuid", uuid}}, "produit"));
    EXPECT_EQ(count("local_entities"), 1);

    // The same UUID under another resource is a different record, so the check must cover resource
    // and UUID together.
    awaitTask(entities().insertEntity("other", {{"produit_uuid", uuid}}, "stock_items"));
    EXPECT_EQ(storedRow("other").at("entity_uuid"), uuid);
    EXPECT_EQ(storedRow("other").at("resource"), "stock_items");
}

// A movement already applied to stock is not written again.
TEST_F(EntityStore, InsertEntitySkipsAnAppliedMovement)
{
    // No entity row exists for this movement; the applied_movements entry alone must stop the
    // insert.
    exec("INSERT INTO applied_movements VALUES ('mv-1', 't')");
    // The camel-case key is read as well as `mouvement_uuid`, which the second insert uses.
    awaitTask(entities().insertEntity("m1", {{"mouvementUuid", "mv-1"}}, "stock_movements"));
    EXPECT_EQ(count("local_entities"), 0);
    const auto skipped = loggedEventsNamed("APPLY_SKIPPED_ALREADY_EXISTS");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].at("movement_uuid"), "mv-1");

    awaitTask(entities().insertEntity("m2", {{"mouvement_uuid", "mv-2"}, {"client_uuid", "c"}}, "stock_movements"));
    // The movement's own key gives the UUID; the `client_uuid` beside it names another record.
    EXPECT_EQ(storedRow("m2").at("entity_uuid"), "mv-2");
}

// Only a "synced" write takes a server id, from `server_id` else `id`, as text.
TEST_F(EntityStore, InsertEntityStampsSessionStatusAndServerId)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "t-9", "srv-token", "dev-1"}));

    // Three writes share `id` 42. The first takes it as server id, the second is pending and takes
    // none, and the third prefers its `server_id`.
    awaitTask(entities().insertEntity("m1", {{"id", 42}, {"sync_version", 3}}, "caisse_movements", "synced"));
    awaitTask(entities().insertEntity("m2", {{"id", 42}, {"sync_version", "3"}}, "caisse_movements"));
    awaitTask(entities().insertEntity("m3", {{"id", 42}, {"server_id", "s-7"}}, "caisse_movements", "synced"));

    const Json synced = storedRow("m1");
    EXPECT_EQ(synced.at("server_id"), "42");
    EXPECT_EQ(synced.at("sync_status"), "synced");
    EXPECT_EQ(synced.at("sync_version"), 3);
    EXPECT_EQ(synced.at("tenant_id"), "t-9");
    EXPECT_EQ(synced.at("device_id"), "dev-1");
    // With no UUID in the payload the local id serves as the record's UUID.
    EXPECT_EQ(synced.at("entity_uuid"), "m1");
    // The payload is stored as given; status, tenant and the other stamps go to columns only. A
    // server copy written by upsertServerEntity differs, since there some of them are added to the
    // payload.
    EXPECT_EQ(synced.at("payload"), R"({"id":42,"sync_version":3})");
    EXPECT_TRUE(synced.at("sync_id").is_null());
    // Status "synced" on insert leaves `synced_at` NULL; markEntitySynced is a call that fills it.
    EXPECT_TRUE(synced.at("synced_at").is_null());
    EXPECT_EQ(synced.at("created_at"), synced.at("updated_at"));

    EXPECT_TRUE(storedRow("m2").at("server_id").is_null());
    EXPECT_EQ(storedRow("m2").at("sync_status"), "pending");
    // The version was given as the text "3", which is not taken as a number, so the row gets 1.
    EXPECT_EQ(storedRow("m2").at("sync_version"), 1);
    EXPECT_EQ(storedRow("m3").at("server_id"), "s-7");
}

// Without a session the stamps are empty texts.
TEST_F(EntityStore, InsertEntityWithoutSessionStampsEmptyTexts)
{
    awaitTask(entities().insertEntity("c1", {{"nom", "A"}}, "clients"));
    EXPECT_EQ(storedRow("c1").at("tenant_id"), "");
    EXPECT_EQ(storedRow("c1").at("device_id"), "");
}

// A record's own UUID keys win over the UUIDs of the records it names.
TEST_F(EntityStore, InsertEntityTakesTheKindsOwnUuidBeforeOtherUuidKeys)
{
    // The sale's own key comes last on purpose: taking the first "_uuid" key would give
    // "client-1".
    awaitTask(entities().insertEntity("s1", {{"client_uuid", "client-1"}, {"caisse_uuid", "reg-1"}, {"sale_uuid", "sale-1"}},
                                "sales"));
    // With no `sale_uuid` the general `entity_uuid` is next, still ahead of the client's and the
    // register's.
    awaitTask(entities().insertEntity("s2", {{"client_uuid", "client-1"}, {"caisse_uuid", "reg-1"}, {"entity_uuid", "sale-2"}},
                                "sales"));
    // Both sales name the same client. Had its UUID been taken for theirs, the second sale would
    // count as already present and be skipped.
    EXPECT_EQ(count("local_entities"), 2);
    EXPECT_EQ(storedRow("s1").at("entity_uuid"), "sale-1");
    EXPECT_EQ(storedRow("s2").at("entity_uuid"), "sale-2");
    EXPECT_TRUE(loggedEventsNamed("APPLY_SKIPPED_ALREADY_EXISTS").empty());

    // Any other resource takes its first "_uuid" key with a value.
    awaitTask(entities().insertEntity("f1", {{"nom", "X"}, {"client_uuid", nullptr}, {"caisse_uuid", 5},
                                       {"fournisseur_uuid", "f"}},
                                "fournisseurs"));
    // The null `client_uuid` is passed over, and the number 5 counts as a value and becomes text,
    // so `fournisseur_uuid` is never reached.
    EXPECT_EQ(storedRow("f1").at("entity_uuid"), "5");
    awaitTask(entities().insertEntity("f2", {{"nom", "X"}}, "fournisseurs"));
    EXPECT_EQ(storedRow("f2").at("entity_uuid"), "f2");
}

// Of a row whose UUID exists, the new write replaces id and times; of a row
// whose id exists, the stored UUID stays.
TEST_F(EntityStore, UpsertUpdatesByUuidThenByIdElseInserts)
{
    // Server id "5" is there to show that the null in the next write really overwrites it.
    putRow({.id = "old", .resource = "clients", .payload = "{}", .entityUuid = "u1", .serverId = "5"});
    const auto row = [](const char* id, const char* uuid, const char* payload) {
        return Json{{"id", id}, {"resource", "Clients"}, {"payload", payload}, {"server_id", nullptr},
                    {"entity_uuid", uuid}, {"sync_status", "pending"}, {"created_at", "C2"}, {"updated_at", "U2"}};
    };
    // The UUID matches while the id does not, so the existing row is renamed from "old" to "new"
    // instead of a second one being added.
    awaitTask(entities()._upsertLocalEntity(row("new", "u1", R"({"v":1})")));
    EXPECT_TRUE(storedRow("old").is_null());
    const Json replaced = storedRow("new");
    EXPECT_EQ(replaced.at("entity_uuid"), "u1");
    EXPECT_EQ(replaced.at("created_at"), "C2");
    // The resource is written as passed, capital included; insertEntity, by contrast, maps a name
    // such as "produit" to its plural.
    EXPECT_EQ(replaced.at("resource"), "Clients");
    EXPECT_TRUE(replaced.at("server_id").is_null());

    // No row has u2, so the match falls to the id. The payload changes but the row keeps u1, since
    // its UUID is its identity.
    awaitTask(entities()._upsertLocalEntity(row("new", "u2", R"({"v":2})")));
    EXPECT_EQ(storedRow("new").at("entity_uuid"), "u1");
    EXPECT_EQ(storedRow("new").at("payload"), R"({"v":2})");

    // Neither UUID nor id is known, which leaves the insert.
    awaitTask(entities()._upsertLocalEntity(row("third", "u3", "{}")));
    EXPECT_EQ(count("local_entities"), 2);

    // The logged action tells which of the three branches ran, in call order.
    std::vector<std::string> actions;
    for (const Json& event : loggedEventsNamed("INSERT_ENTITY_COMMIT"))
        actions.push_back(event.at("action"));
    EXPECT_EQ(actions, (std::vector<std::string>{"update", "update_by_id", "insert"}));
}

// A stock movement row without UUID takes its movement's key from the payload.
TEST_F(EntityStore, UpsertGivesAStockMovementItsPayloadUuid)
{
    // The null `uuid` is skipped and the search goes on to `movement_uuid`.
    awaitTask(entities()._upsertLocalEntity({{"id", "m1"}, {"resource", "stock_movements"},
                                       {"payload", R"({"uuid":null,"movement_uuid":"mv-9"})"},
                                       {"entity_uuid", nullptr}, {"sync_status", "pending"},
                                       {"created_at", "c"}, {"updated_at", "u"}}));
    EXPECT_EQ(storedRow("m1").at("entity_uuid"), "mv-9");
}

// A refused write is logged and reaches the caller; unknown columns never reach SQL.
TEST_F(EntityStore, UpsertFailureIsLoggedAndRaised)
{
    // The clash below matches "mine" by UUID u1 and would rename it to "taken", an id another row
    // already holds, so the database refuses the update.
    putRow({.id = "taken", .resource = "clients", .entityUuid = "u0"});
    putRow({.id = "mine", .resource = "clients", .entityUuid = "u1"});
    const Json clash = {{"id", "taken"}, {"resource", "clients"}, {"payload", "{}"}, {"entity_uuid", "u1"},
                        {"sync_status", "pending"}, {"created_at", "c"}, {"updated_at", "u"}};
    EXPECT_THROW(awaitTask(entities()._upsertLocalEntity(clash)), DatabaseError);
    const auto failures = loggedEventsNamed("DB_UPSERT_FAILED");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].at("entity_id"), "taken");
    EXPECT_EQ(failures[0].at("entity_uuid"), "u1");
    EXPECT_EQ(failures[0].at("resource"), "clients");
    // Only the presence of a message is checked, so the test does not depend on the database's
    // wording.
    EXPECT_FALSE(failures[0].at("error").get<std::string>().empty());

    // Column names cannot be bound as parameters, so they are checked before the statement is
    // built. The exception type shows it: invalid_argument, not a DatabaseError from a statement
    // that ran.
    EXPECT_THROW(awaitTask(entities()._upsertLocalEntity({{"id", "x"}, {"payload = payload; --", "{}"}})),
                 std::invalid_argument);
}

// Payload update and sync mark go by UUID, else by local id.
TEST_F(EntityStore, PayloadUpdateAndSyncMarkFallBackToTheId)
{
    // Ids and UUIDs share no value here, so a call can match a row in just one of the two ways.
    putRow({.id = "row-1", .resource = "depenses", .payload = R"({"a":1})", .entityUuid = "uuid-1"});
    putRow({.id = "row-2", .resource = "depenses", .payload = R"({"a":2})", .entityUuid = "uuid-2"});

    awaitTask(entities().updateEntityPayload("uuid-1", {{"a", 10}}));
    awaitTask(entities().updateEntityPayload("row-2", {{"a", 20}}));
    EXPECT_EQ(storedRow("row-1").at("payload"), R"({"a":10})");
    EXPECT_EQ(storedRow("row-2").at("payload"), R"({"a":20})");
    EXPECT_NE(storedRow("row-1").at("updated_at"), "2024-01-01T00:00:00.000Z");
    // Changing the payload moves `updated_at` but leaves the sync status alone.
    EXPECT_EQ(storedRow("row-1").at("sync_status"), "pending");

    // A server id may come as a number and is stored as text, so 77 reads back as "77".
    awaitTask(entities().markEntitySynced("row-2", 77));
    awaitTask(entities().markEntitySynced("uuid-1", "s-1"));
    const Json synced = storedRow("row-2");
    EXPECT_EQ(synced.at("server_id"), "77");
    EXPECT_EQ(synced.at("sync_status"), "synced");
    EXPECT_EQ(synced.at("synced_at"), synced.at("updated_at"));
    // The server id goes to its column and is not added to the payload.
    EXPECT_EQ(synced.at("payload"), R"({"a":20})");
    EXPECT_EQ(storedRow("row-1").at("server_id"), "s-1");

    // Without a server id there is nothing to confirm, so null is refused before a row is marked.
    EXPECT_THROW(awaitTask(entities().markEntitySynced("row-1", nullptr)), std::invalid_argument);
}

// Rows not yet confirmed, with a NULL status of older files among them.
class EntitiesNotSynced : public EntityStore {
public:
    // The base set-up has to come first, because it provides the database whose table is then
    // replaced.
    void SetUp() override
    {
        EntityStore::SetUp();
        // Older files allow a NULL status.
        exec("DROP TABLE local_entities");
        // Declares `sync_status` without NOT NULL, which is what lets the row with a NULL status
        // below be inserted.
        exec("CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT NOT NULL, payload TEXT NOT NULL, "
             "server_id TEXT, entity_uuid TEXT, tenant_id TEXT, device_id TEXT, sync_version INTEGER DEFAULT 1, "
             "sync_status TEXT, sync_id TEXT, synced_at TEXT, is_server_confirmed INTEGER DEFAULT 0, "
             "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
        int n = 0;
        for (const char* status : {"pending", "waiting_dependency", "rejected", "demo_only", "synced", "sandbox_only",
                                   "failed"})
            putRow({.id = status, .resource = "caisse_movements", .payload = R"({"montant":"5"})", .status = status,
                    .createdAt = stamp(n++)});
        // Besides the NULL status, the payload is a list, so this one row also serves the test of
        // payloads that are not maps. It takes the last stamp and is therefore read last.
        exec("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
             "VALUES ('null', 'caisse_movements', '[1]', NULL, ?, ?)",
             sqlArgs(stamp(n), stamp(n)));
        // One unsettled row of another resource, to show that counts and lists do not mix
        // resources.
        putRow({.id = "other", .resource = "sales", .createdAt = stamp(0)});
    }
};

TEST_F(EntitiesNotSynced, CountTakesEveryStatusButSyncedAndSandbox)
{
    // Seven statuses less "synced" and "sandbox_only" leave five, and the NULL row makes six;
    // "demo_only" still counts.
    EXPECT_EQ(awaitTask(entities().countEntitiesNotSynced("caisse_movements")), 6);
    EXPECT_EQ(awaitTask(entities().countEntitiesNotSynced("nothing")), 0);
}

// The grouped count agrees with the count of each resource alone: statuses
// close to the two synced ones, other cases and non-text values count as
// "neither of the two" says; a resource without rows counts 0.
TEST_F(EntitiesNotSynced, GroupedCountMatchesThePlainDefinition)
{
    int n = 100;
    // Of these ten statuses only the exact "synced" is settled. "sandbox_only " with its trailing
    // space and "SYNCED" are different texts to SQLite's default comparison, so nine count.
    for (const char* status : {"", "sandbox_onl", "sandbox_onlz", "sandbox_only ", "synce", "syncedx", "SYNCED",
                               "synced", "zzz", "a"})
        putRow({.id = std::string("s-") + status, .resource = "stock_movements", .status = status, .createdAt = stamp(n++)});
    // The column is TEXT in this table, so SQLite stores the 7 as the text '7'. It equals neither
    // settled status and brings the count to ten.
    exec("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
         "VALUES ('int', 'stock_movements', '{}', 7, ?, ?)",
         sqlArgs(stamp(n), stamp(n)));
    // The reference the store is measured against. IS NULL must be spelled out, because NULL !=
    // 'synced' gives NULL in SQL and would drop those rows.
    const auto plain = [](const char* resource) {
        return integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = ? AND (sync_status IS NULL "
                                      "OR (sync_status != 'synced' AND sync_status != 'sandbox_only'))"),
                       sqlArgs(resource));
    };
    const std::map<QString, qint64> counts = awaitTask(
        entities().countEntitiesNotSyncedByResource({"caisse_movements", "stock_movements", "sales", "nothing"}));
    EXPECT_EQ(counts.at("caisse_movements"), plain("caisse_movements"));
    EXPECT_EQ(counts.at("stock_movements"), plain("stock_movements"));
    EXPECT_EQ(counts.at("stock_movements"), 10);
    EXPECT_EQ(counts.at("sales"), plain("sales"));
    EXPECT_EQ(counts.at("nothing"), 0);
    // A resource without rows still gets an entry, so callers can use at() for any name they
    // passed.
    EXPECT_EQ(counts.size(), 4u);
    EXPECT_EQ(awaitTask(entities().countEntitiesNotSynced("stock_movements")), 10);
}

// On the current schema the count goes through the status index by ranges:
// statuses either side of the two settled ones, numbers and blobs (which sort
// before and after every text) count as the plain definition says.
TEST_F(EntityStore, NotSyncedCountThroughTheStatusIndexMatchesThePlainDefinition)
{
    int n = 0;
    // The near misses sit right beside the two settled values in sort order, such as "synce" and
    // "syncedx" around "synced". A range with a wrong bound would lose or add one of them.
    for (const char* status : {"pending", "", "sandbox_onl", "sandbox_only", "sandbox_only ", "sandbox_onlz", "synce",
                               "synced", "syncedx", "SYNCED", "zzz", "a", "rejected"}) {
        putRow({.id = std::string("c-") + status, .resource = "caisse_movements", .status = status, .createdAt = stamp(n++)});
        putRow({.id = std::string("s-") + status, .resource = "sales", .status = status, .createdAt = stamp(n++)});
    }
    // SQLite sorts numbers before text and blobs after it, so these two rows lie outside any range
    // that is bounded by text at both ends.
    exec("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
         "VALUES ('int', 'sales', '{}', 7, ?, ?), ('blob', 'sales', '{}', X'00', ?, ?)",
         sqlArgs(stamp(n), stamp(n), stamp(n), stamp(n)));
    const auto plain = [](const char* resource) {
        return integer(QStringLiteral("SELECT COUNT(*) FROM local_entities WHERE resource = ? AND (sync_status IS NULL "
                                      "OR (sync_status != 'synced' AND sync_status != 'sandbox_only'))"),
                       sqlArgs(resource));
    };
    const std::map<QString, qint64> counts =
        awaitTask(entities().countEntitiesNotSyncedByResource({"caisse_movements", "sales", "clients"}));
    EXPECT_EQ(counts.at("caisse_movements"), plain("caisse_movements"));
    // Thirteen statuses less the two settled ones.
    EXPECT_EQ(counts.at("caisse_movements"), 11);
    EXPECT_EQ(counts.at("sales"), plain("sales"));
    // The same eleven, plus the integer and the blob.
    EXPECT_EQ(counts.at("sales"), 13);
    EXPECT_EQ(counts.at("clients"), 0);
}

// A payload that is not a map reads as an empty map and is logged; the others still come.
TEST_F(EntitiesNotSynced, ListReadsShortRowMapsAndSurvivesABadPayload)
{
    const auto rows = awaitTask(entities().getEntitiesNotSynced("caisse_movements"));
    // Rows come in creation order, which is the order they were seeded in; "synced" and
    // "sandbox_only" are missing from it.
    EXPECT_EQ(idsOf(rows),
              (std::vector<std::string>{"pending", "waiting_dependency", "rejected", "demo_only", "failed", "null"}));
    // A shorter map than getEntitiesByResource gives: UUID, tenant, device and sync version are
    // not part of it.
    EXPECT_EQ(keysOf(rows[0]), (std::vector<std::string>{"id", "resource", "payload", "server_id", "sync_status",
                                                         "created_at", "updated_at"}));
    EXPECT_EQ(rows[0].at("payload").dump(), R"({"montant":"5"})");
    EXPECT_EQ(rows[5].at("payload"), Json::object());
    EXPECT_TRUE(rows[5].at("sync_status").is_null());
    const auto logged = loggedEventsNamed("ENTITY_PAYLOAD_NOT_A_MAP");
    // One event for six rows: a bad payload is reported for its own row and does not stop the
    // list.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("id"), "null");
}

// The failed sale, its queue rows and each of its movements go once; the rest stays.
TEST_F(EntityStore, SaleRollbackRemovesTheSaleAndItsMovementsOnly)
{
    putRow({.id = "sale-local", .resource = "sales", .entityUuid = "sale-uuid"});
    putRow({.id = "sale-other", .resource = "sales", .entityUuid = "sale-2"});
    putRow({.id = "m1", .resource = "stock_movements", .entityUuid = "mv-1"});
    putRow({.id = "m2", .resource = "stock_movements", .entityUuid = "mv-2"});
    putRow({.id = "m3", .resource = "caisse_movements", .entityUuid = "cash-1"});
    // A product that shares a movement's UUID. It must survive, so deletion has to look at the
    // resource and not at the UUID alone.
    putRow({.id = "m4", .resource = "products", .entityUuid = "mv-1"});
    // Adds a queue row and its acknowledgement under the same id, so the test can tell which of
    // the two the rollback removes.
    const auto queue = [](const char* id, const char* localId, const char* uuid) {
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
             "updated_at) VALUES (?, 't', 'create', ?, ?, '{}', 'pending', 'c', 'u')",
             sqlArgs(id, localId, uuid));
        exec("INSERT INTO sync_ack (sync_id, type, status, created_at) VALUES (?, 't', 'pending', 'c')", sqlArgs(id));
    };
    queue("q-sale", "sale-local", "sale-uuid");
    queue("q-m1", "m1", "mv-1");
    queue("q-m3", "m3", "cash-1");
    queue("q-keep", "sale-other", "sale-2");

    // The arguments carry stray spaces, a blank entry and a repeat. They are cleaned before
    // deleting: " cash-1 " finds m3, the blank matches nothing, and mv-1 is handled once. mv-2 has
    // no queue row, which must not matter.
    awaitTask(entities().rollbackLocalSaleCreation(QString(" cash-1 "), "sale-local", "sale-uuid",
                                             {"mv-1", "", " mv-1", "mv-2", "mv-1"}));

    EXPECT_EQ(texts("SELECT id FROM local_entities ORDER BY id"), (std::vector<std::string>{"m4", "sale-other"}));
    EXPECT_EQ(texts("SELECT id FROM sync_queue"), (std::vector<std::string>{"q-keep"}));
    // Acknowledgements are left in place, those of the removed queue items included.
    EXPECT_EQ(count("sync_ack"), 4);
    const auto done = loggedEventsNamed("SALE_LOCAL_ROLLBACK_DONE");
    ASSERT_EQ(done.size(), 1u);
    // The event records the arguments as they were passed, before trimming and removal of repeats.
    EXPECT_EQ(done[0].at("stock_movement_uuids").dump(), R"(["mv-1",""," mv-1","mv-2","mv-1"])");
    EXPECT_EQ(done[0].at("caisse_movement_uuid"), " cash-1 ");
    EXPECT_EQ(done[0].at("sale_uuid"), "sale-uuid");
}

// A failing deletion undoes every deletion and reaches the caller.
TEST_F(EntityStore, SaleRollbackFailureUndoesEverything)
{
    putRow({.id = "sale-local", .resource = "sales", .entityUuid = "sale-uuid"});
    putRow({.id = "m1", .resource = "stock_movements", .entityUuid = "mv-1"});
    // Refuses just the deletion of m1. The sale row may be deleted freely, so finding both rows
    // afterwards means nothing that was deleted stayed so.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON local_entities WHEN old.id = 'm1' BEGIN "
         "SELECT RAISE(ABORT, 'forced'); END");
    // A sale without a cash movement passes nullopt, which is a valid call; the failure comes from
    // the trigger.
    EXPECT_THROW(awaitTask(entities().rollbackLocalSaleCreation(std::nullopt, "sale-local", "sale-uuid", {"mv-1"})),
                 DatabaseError);
    EXPECT_EQ(count("local_entities"), 2);
    EXPECT_TRUE(loggedEventsNamed("SALE_LOCAL_ROLLBACK_DONE").empty());
}

} // namespace entity_store_suite

} // namespace
