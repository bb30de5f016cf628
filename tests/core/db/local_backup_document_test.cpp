#include "core/db/local_backup_document.h"

#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;

class LocalBackup : public SyncQueueTest {
public:
    static Json exported() { return awaitTask(backupDocument().exportLocalBackup()); }
    // A map without a header gets this program's, so that cases name only what they test.
    static LocalBackupDocument::RestoreOutcome restore(Json backup)
    {
        if (backup.is_object() && !backup.contains("format")) {
            backup["format"] = LocalBackupDocument::kFormat;
            backup["version"] = LocalBackupDocument::kVersion;
        }
        return awaitTask(backupDocument().restoreLocalBackup(std::move(backup)));
    }

    // Every row of a table, every column, in id order.
    static std::vector<Json> table(const char* name)
    {
        return rows(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(name)));
    }

    static std::string restoreFailure(Json backup)
    {
        try {
            restore(std::move(backup));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    void SetUp() override
    {
        SyncQueueTest::SetUp();
        m_clock.setNow(QDateTime(QDate(2026, 3, 3), QTime(8, 5, 1, 250), Qt::UTC));
    }

    InMemorySecretStore secrets;
};

// The header comes first, in its fixed order, then the two row lists.
TEST_F(LocalBackup, ExportOfAnEmptyFileHasTheHeaderInOrderAndEmptyLists)
{
    const Json document = exported();
    EXPECT_EQ(keysOf(document), (std::vector<std::string>{"app", "format", "version", "generated_at",
                                                           "local_entities", "sync_queue"}));
    EXPECT_EQ(document.at("app"), "TiraVend");
    EXPECT_EQ(document.at("format"), "tiravend_local_backup");
    EXPECT_TRUE(document.at("version").is_number_integer());
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_EQ(document.at("generated_at"), "2026-03-03T08:05:01.250Z");
    EXPECT_EQ(document.at("local_entities"), Json::array());
    EXPECT_EQ(document.at("sync_queue"), Json::array());
}

// Rows come oldest first with every column; payloads decoded (unreadable ones
// as {}), `depends_on` kept as its stored text.
TEST_F(LocalBackup, ExportListsRowsOldestFirstWithDecodedPayloads)
{
    putRow({.id = "b", .resource = "clients", .payload = R"({"nom":"B","prix":12.0})", .entityUuid = "ub",
            .createdAt = "2024-01-02T00:00:00.000Z"});
    putRow({.id = "a", .resource = "clients", .payload = "not json", .createdAt = "2024-01-01T00:00:00.000Z"});
    putRow({.id = "c", .resource = "clients", .payload = "[1,2]", .createdAt = "2024-01-03T00:00:00.000Z"});
    putQueueRow({.id = "q1", .payload = R"({"z":1,"a":2})", .retries = 3, .dependsOn = R"(["s1","s2"])"});

    const Json document = exported();
    const Json& entities = document.at("local_entities");
    ASSERT_EQ(entities.size(), 3u);
    EXPECT_EQ(entities[0].at("id"), "a");
    EXPECT_EQ(entities[1].at("id"), "b");
    EXPECT_EQ(entities[2].at("id"), "c");
    EXPECT_EQ(keysOf(entities[0]),
              (std::vector<std::string>{"id", "resource", "payload", "server_id", "entity_uuid", "tenant_id",
                                        "device_id", "sync_version", "sync_status", "sync_id", "synced_at",
                                        "is_server_confirmed", "created_at", "updated_at"}));
    EXPECT_EQ(entities[0].at("payload"), Json::object());
    EXPECT_EQ(entities[1].at("payload").dump(), R"({"nom":"B","prix":12.0})");
    EXPECT_EQ(entities[2].at("payload"), Json::parse("[1,2]"));
    EXPECT_TRUE(entities[0].at("server_id").is_null());
    EXPECT_EQ(entities[0].at("sync_version"), 1);

    const Json& queue = document.at("sync_queue");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].at("payload").dump(), R"({"z":1,"a":2})");
    EXPECT_EQ(queue[0].at("depends_on"), R"(["s1","s2"])");
    EXPECT_EQ(queue[0].at("retry_count"), 3);
}

// Many rows are decoded by a background worker; the document is the same.
TEST_F(LocalBackup, ExportOfManyRowsDecodesEveryPayload)
{
    const auto count = ::EntityStore::kInlineDecodeLimit + 5;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        putRow({.id = "p" + n, .resource = "produits", .payload = i == 3 ? "{oops" : R"({"n":)" + n + "}",
                .createdAt = "2024-01-01T00:00:00." + std::string(3 - n.size(), '0') + n + "Z"});
    }
    const Json document = exported();
    const Json& entities = document.at("local_entities");
    ASSERT_EQ(entities.size(), count);
    EXPECT_EQ(entities[3].at("payload"), Json::object());
    EXPECT_EQ(entities[count - 1].at("payload").at("n"), count - 1);
}

// A payload that is not JSON leaves as {} and comes back as the text "{}".
TEST_F(LocalBackup, UnreadablePayloadExportsAsEmptyMapAndRestoresAsEmptyObjectText)
{
    putRow({.id = "a", .resource = "clients", .payload = "<<garbage"});
    putQueueRow({.id = "q1", .payload = "also garbage"});
    const Json document = exported();
    EXPECT_EQ(document.at("local_entities")[0].at("payload"), Json::object());
    EXPECT_EQ(document.at("sync_queue")[0].at("payload"), Json::object());

    restore(document);
    EXPECT_EQ(texts("SELECT payload FROM local_entities"), std::vector<std::string>{"{}"});
    EXPECT_EQ(texts("SELECT payload FROM sync_queue"), std::vector<std::string>{"{}"});
}

// Restoring what was exported gives the same rows back, except for the
// session's tenant and device filling NULLs, sync_version NULL → 1 and
// is_server_confirmed NULL → 0.
TEST_F(LocalBackup, RestoreOfAnExportGivesTheRowsBack)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "t-9", "srv-token", "dev-1"}));
    putRow({.id = "a", .resource = "clients", .payload = R"({"nom":"A","solde":10.5})", .entityUuid = "ua",
            .serverId = "42"});
    exec("UPDATE local_entities SET tenant_id = NULL, device_id = NULL, sync_version = NULL, "
         "is_server_confirmed = NULL WHERE id = 'a'");
    putRow({.id = "b", .resource = "produits", .payload = R"({"x":[1,{"y":null}]})", .status = "synced"});
    exec("UPDATE local_entities SET tenant_id = 't-9', device_id = 'd-1', sync_version = 7, sync_id = 's-b', "
         "synced_at = '2024-02-02', is_server_confirmed = 1 WHERE id = 'b'");
    putQueueRow({.id = "q1", .payload = R"({"k":1})", .status = "failed", .retries = 2, .dependsOn = R"(["q0"])"});
    putQueueRow({.id = "q2", .payload = R"({"k":2})", .createdAt = "2024-01-05T00:00:00.000Z"});
    exec("UPDATE sync_queue SET device_id = NULL, last_error = 'boom', next_retry_at = 'later', "
         "available_at = 'soon', last_attempt_at = 'then', synced_at = 'x' WHERE id = 'q1'");
    const std::vector<Json> entitiesBefore = table("local_entities");
    const std::vector<Json> queueBefore = table("sync_queue");

    const Json document = exported();
    exec("DELETE FROM local_entities");
    exec("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
         "VALUES ('gone', 'clients', '{}', 'pending', 'x', 'x')");
    exec("DELETE FROM sync_queue");
    restore(document);

    const std::vector<Json> entities = table("local_entities");
    ASSERT_EQ(entities.size(), 2u);
    Json expectedA = entitiesBefore[0];
    expectedA["tenant_id"] = "t-9";
    expectedA["device_id"] = "dev-1";
    expectedA["sync_version"] = 1;
    expectedA["is_server_confirmed"] = 0;
    EXPECT_EQ(entities[0], expectedA);
    EXPECT_EQ(entities[1], entitiesBefore[1]);

    const std::vector<Json> queue = table("sync_queue");
    ASSERT_EQ(queue.size(), 2u);
    Json expectedQ1 = queueBefore[0];
    expectedQ1["device_id"] = "dev-1";
    EXPECT_EQ(queue[0], expectedQ1);
    EXPECT_EQ(queue[1], queueBefore[1]);
}

// Missing values take the restore's defaults: "synced", "pending", "local",
// "restore", the session's tenant and device, the restore time.
TEST_F(LocalBackup, RestoreFillsMissingValuesWithItsDefaults)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "t-9", "srv-token", "dev-1"}));
    restore({{"local_entities", {{{"id", "e1"}, {"resource", "clients"}, {"sync_version", "0"}, {"sync_status", nullptr}}}},
             {"sync_queue", {{{"id", "q1"}}}}});

    const Json entity = storedRow("e1");
    EXPECT_EQ(entity.at("payload"), "{}");
    EXPECT_TRUE(entity.at("server_id").is_null());
    EXPECT_TRUE(entity.at("entity_uuid").is_null());
    EXPECT_EQ(entity.at("tenant_id"), "t-9");
    EXPECT_EQ(entity.at("device_id"), "dev-1");
    EXPECT_EQ(entity.at("sync_version"), 1);
    EXPECT_EQ(entity.at("sync_status"), "synced");
    EXPECT_TRUE(entity.at("sync_id").is_null());
    EXPECT_EQ(entity.at("is_server_confirmed"), 0);
    EXPECT_EQ(entity.at("created_at"), "2026-03-03T08:05:01.250Z");
    EXPECT_EQ(entity.at("updated_at"), "2026-03-03T08:05:01.250Z");

    const Json queue = table("sync_queue").at(0);
    EXPECT_EQ(queue.at("type"), "local");
    EXPECT_EQ(queue.at("action"), "restore");
    EXPECT_EQ(queue.at("local_id"), "");
    EXPECT_TRUE(queue.at("entity_uuid").is_null());
    EXPECT_EQ(queue.at("payload"), "{}");
    EXPECT_EQ(queue.at("device_id"), "dev-1");
    EXPECT_EQ(queue.at("status"), "pending");
    EXPECT_EQ(queue.at("retries"), 0);
    EXPECT_EQ(queue.at("retry_count"), 0);
    EXPECT_EQ(queue.at("priority"), 0);
    EXPECT_EQ(queue.at("created_at"), "2026-03-03T08:05:01.250Z");
    EXPECT_TRUE(queue.at("depends_on").is_null());
}

// Without a session the tenant and device default to "".
TEST_F(LocalBackup, RestoreWithoutSessionUsesEmptyTenantAndDevice)
{
    restore({{"local_entities", {{{"id", "e1"}, {"resource", "clients"}}}}, {"sync_queue", {{{"id", "q1"}}}}});
    EXPECT_EQ(storedRow("e1").at("tenant_id"), "");
    EXPECT_EQ(storedRow("e1").at("device_id"), "");
    EXPECT_EQ(texts("SELECT device_id FROM sync_queue"), std::vector<std::string>{""});
}

// Values are taken as text or lenient integers; elements that are not maps,
// records without id or resource and queue rows without id are skipped; a
// later element with the same id replaces an earlier one.
TEST_F(LocalBackup, RestoreReadsValuesLenientlyAndSkipsIncompleteElements)
{
    restore({{"local_entities",
              {{{"id", 7}, {"resource", "clients"}, {"server_id", 99}, {"sync_version", "3"},
                {"is_server_confirmed", true}, {"payload", {{"a", 1}}}},
               "not a map",
               {{"id", ""}, {"resource", "clients"}},
               {{"id", "no-resource"}},
               {{"id", "dup"}, {"resource", "clients"}, {"payload", {{"v", 1}}}},
               {{"id", "dup"}, {"resource", "clients"}, {"payload", {{"v", 2}}}}}},
             {"sync_queue",
              {{{"id", "q1"}, {"retries", "5"}, {"priority", 2.5}, {"payload", Json::array()}},
               {{"type", "sale"}},
               42}}});

    EXPECT_EQ(texts("SELECT id FROM local_entities ORDER BY id"), (std::vector<std::string>{"7", "dup"}));
    const Json seven = storedRow("7");
    EXPECT_EQ(seven.at("server_id"), "99");
    EXPECT_EQ(seven.at("sync_version"), 3);
    EXPECT_EQ(seven.at("is_server_confirmed"), 0); // a boolean is not a whole number
    EXPECT_EQ(seven.at("payload"), R"({"a":1})");
    EXPECT_EQ(storedRow("dup").at("payload"), R"({"v":2})");

    const Json queue = table("sync_queue").at(0);
    EXPECT_EQ(table("sync_queue").size(), 1u);
    EXPECT_EQ(queue.at("retries"), 5);
    EXPECT_EQ(queue.at("priority"), 0);
    EXPECT_EQ(queue.at("payload"), "{}");
}

// Without a queue list the queue is emptied and only records come back; an
// empty record list empties both tables.
TEST_F(LocalBackup, RestoreWithoutQueueListEmptiesTheQueue)
{
    putQueueRow({.id = "old"});
    restore({{"local_entities", {{{"id", "e1"}, {"resource", "clients"}}}}, {"sync_queue", "nope"}});
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("local_entities"), 1);

    putQueueRow({.id = "old"});
    restore({{"local_entities", Json::array()}});
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("local_entities"), 0);
}

// A document without a list of records, or of another format or version, is
// refused before anything is touched.
TEST_F(LocalBackup, RestoreRefusesADocumentWithoutRecordListAndLeavesTheFileAlone)
{
    putRow({.id = "keep", .resource = "clients"});
    putQueueRow({.id = "q-keep"});
    exec("INSERT INTO applied_movements (movement_uuid, applied_at) VALUES ('m1', 'x')");
    const std::string unknown = LocalBackupDocument::kUnknownFormatMessage;
    const std::vector<std::pair<Json, std::string>> invalid = {
        {Json::object(), "Sauvegarde TiraVend invalide."},
        {{{"local_entities", Json::object()}, {"sync_queue", Json::array()}}, "Sauvegarde TiraVend invalide."},
        {{{"local_entities", nullptr}}, "Sauvegarde TiraVend invalide."},
        {{{"local_entities", "[]"}}, "Sauvegarde TiraVend invalide."},
        {Json::array(), unknown},
        {{{"app", "Autre"}, {"format", "x"}, {"version", 1}, {"local_entities", Json::array()}}, unknown},
        {{{"format", "tiravend_local_backup"}, {"version", 2}, {"local_entities", Json::array()}}, unknown},
        {{{"format", "tiravend_local_backup"}, {"version", "1"}, {"local_entities", Json::array()}}, unknown},
        {{{"format", "tiravend_local_backup"}, {"local_entities", Json::array()}}, unknown},
    };
    for (const auto& [document, message] : invalid) {
        EXPECT_EQ(restoreFailure(document), message) << document.dump();
        EXPECT_EQ(texts("SELECT id FROM local_entities"), std::vector<std::string>{"keep"});
        EXPECT_EQ(texts("SELECT id FROM sync_queue"), std::vector<std::string>{"q-keep"});
        EXPECT_EQ(count("applied_movements"), 1);
    }
}

// Queue rows that another device wrote, or that sit in a file of another
// account, would be sent under this account: they are left out and counted;
// the records come back all the same.
TEST_F(LocalBackup, RestoreLeavesOutQueueRowsOfAnotherDeviceOrAccount)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "t-9", "srv-token", "dev-1"}));
    const Json queue = Json::array({{{"id", "mine"}, {"device_id", "dev-1"}}, {{"id", "other"}, {"device_id", "dev-2"}},
        {{"id", "unnamed"}}});
    LocalBackupDocument::RestoreOutcome outcome = restore(
        {{"local_entities", {{{"id", "e1"}, {"resource", "clients"}, {"tenant_id", "t-9"}}}}, {"sync_queue", queue}});
    EXPECT_EQ(texts("SELECT id FROM sync_queue ORDER BY id"), (std::vector<std::string>{"mine", "unnamed"}));
    EXPECT_EQ(outcome.records, 1);
    EXPECT_EQ(outcome.queueRows, 2);
    EXPECT_EQ(outcome.queueRowsLeftOut, 1);

    outcome = restore({{"local_entities", {{{"id", "e1"}, {"resource", "clients"}, {"tenant_id", "t-9"}},
                                              {{"id", "e2"}, {"resource", "clients"}, {"tenant_id", "t-3"}}}},
        {"sync_queue", queue}});
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("local_entities"), 2);
    EXPECT_EQ(outcome.queueRowsLeftOut, 3);
}

// A failing write rolls back both tables: the deletions too.
TEST_F(LocalBackup, FailingInsertRollsBackBothTables)
{
    putRow({.id = "keep", .resource = "clients"});
    putQueueRow({.id = "q-keep"});
    exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON sync_queue WHEN NEW.id = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    const std::string failure = restoreFailure({{"local_entities", {{{"id", "new"}, {"resource", "clients"}}}},
                                                {"sync_queue", {{{"id", "fine"}}, {{"id", "boom"}}}}});
    EXPECT_EQ(failure, "refused");
    EXPECT_EQ(texts("SELECT id FROM local_entities"), std::vector<std::string>{"keep"});
    EXPECT_EQ(texts("SELECT id FROM sync_queue"), std::vector<std::string>{"q-keep"});
}

// The ledgers and the quarantine are not exported. A restore empties the
// applied-movement and applied-operation ledgers (what they say was applied is
// gone with the replaced rows, and the next pull must apply it again); the
// acknowledgements and the quarantine stay.
TEST_F(LocalBackup, LedgersStayOutOfTheDocumentAndAppliedOnesEmptyOnRestore)
{
    exec("INSERT INTO sync_ack (sync_id, type, status, created_at) VALUES ('s1', 'sale', 'pending', 'x')");
    exec("INSERT INTO applied_movements (movement_uuid, applied_at) VALUES ('m1', 'x')");
    exec("INSERT INTO applied_operations (operation_uuid, resource, applied_at) VALUES ('o1', 'clients', 'x')");
    exec("INSERT INTO sync_queue_quarantine (id) VALUES ('qq')");
    const Json document = exported();
    EXPECT_EQ(document.size(), 6u);
    restore(document);
    EXPECT_EQ(count("sync_ack"), 1);
    EXPECT_EQ(count("applied_movements"), 0);
    EXPECT_EQ(count("applied_operations"), 0);
    EXPECT_EQ(count("sync_queue_quarantine"), 1);
}

} // namespace
