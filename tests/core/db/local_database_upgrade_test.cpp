/*
 * Writes SQLite files in earlier table layouts with plain SQL, lets the local database open and
 * upgrade them, and checks the schema, version and rows that result. In most tests makeFile first
 * creates and stamps the file, then init with the same user id finds it and runs the steps above
 * its stamp, and the query helpers read the result through the opened database. Each test uses its
 * own user ids, so files do not mix within a test. Two tests differ: one starts from a file the
 * database made itself and takes it back to version 10, the other reads the file through its own
 * connection because the opening has failed.
 */
#include "core/db/local_database.h"

#include "core/db/database_error.h"
#include "core/db/database_factory_service.h"
#include "core/db/record_day_index.h"
#include "core/db/sqlite_connection.h"
#include "support/local_database_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

// Layouts written by older releases, made with plain SQL.
constexpr const char* kEntitiesV1 =
    "CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT NOT NULL, payload TEXT NOT NULL, "
    "server_id INTEGER, sync_status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)";
// The server id is already text here, so a file with this table has no integer ids to convert.
// entity_uuid carries no unique constraint, which lets a test store the same uuid twice before the
// upgrade decides which indexes it can create.
constexpr const char* kEntitiesV4 =
    "CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT NOT NULL, payload TEXT NOT NULL, "
    "server_id TEXT, sync_status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "entity_uuid TEXT, tenant_id TEXT, device_id TEXT, sync_version INTEGER DEFAULT 1)";
// Eleven columns, with no entity_uuid yet. The defaults on retries and priority and the nullable
// available_at let the test inserts leave those three out.
constexpr const char* kQueueV2 =
    "CREATE TABLE sync_queue (id TEXT PRIMARY KEY, type TEXT NOT NULL, action TEXT NOT NULL, local_id TEXT NOT NULL, "
    "payload TEXT NOT NULL, status TEXT NOT NULL, retries INTEGER NOT NULL DEFAULT 0, "
    "priority INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, available_at TEXT)";
// SQLite adds one column per ALTER TABLE, so each column is its own statement. Appending them this
// way also gives the column order a really upgraded file would have.
constexpr const char* kQueueV4Columns[] = {"ALTER TABLE sync_queue ADD COLUMN entity_uuid TEXT",
                                           "ALTER TABLE sync_queue ADD COLUMN device_id TEXT"};
// These go after the two version 4 columns, which brings the queue to 16 columns. The upgrade to
// the current layout adds synced_at, retry_count and last_attempt_at, for 19.
constexpr const char* kQueueV5Columns[] = {"ALTER TABLE sync_queue ADD COLUMN last_error TEXT",
                                           "ALTER TABLE sync_queue ADD COLUMN next_retry_at TEXT",
                                           "ALTER TABLE sync_queue ADD COLUMN depends_on TEXT"};

// filePath and makeFile work on a file that the database has not opened yet; indexes and columns
// query the opened database, so they need a successful init before them. The last init decides
// which file they describe, which matters in the tests that open two.
class LocalDatabaseUpgradeTest : public LocalDatabaseTest {
public:
    // Asking the factory for the path makes the prepared file the same one that init opens for
    // this user id. A path built by hand could miss it, and init would then start from a new file
    // instead of upgrading the prepared one.
    static std::string filePath(const QString& userId)
    {
        return DatabaseFactoryService::getDatabaseFilePath(userId).toStdString();
    }

    // Runs the statements in the order given, so a table must come before the ALTER and INSERT
    // statements that use it. The connection is local to this function, so the file is no longer
    // held by the test when init opens it.
    static void makeFile(const QString& userId, int version, const std::vector<std::string>& statements)
    {
        SqliteConnection file;
        file.open(filePath(userId));
        for (const auto& statement : statements)
            file.execute(statement);
        file.execute("PRAGMA user_version = " + std::to_string(version));
    }

    // The columns are added by ALTER statements after the version 2 queue is created, so
    // entity_uuid and device_id stand last, behind available_at.
    static std::vector<std::string> v4Layout()
    {
        return {kEntitiesV4, kQueueV2, kQueueV4Columns[0], kQueueV4Columns[1]};
    }

    // Extends v4Layout, so a change there reaches this layout too. The version 7 test also builds
    // on it and adds synced_at itself.
    static std::vector<std::string> v5Layout()
    {
        auto statements = v4Layout();
        statements.insert(statements.end(), std::begin(kQueueV5Columns), std::end(kQueueV5Columns));
        return statements;
    }

    // The type and action are fixed, so two rows with the same uuid count as duplicates for the
    // unique queue indexes whatever their ids. The status then decides whether the pending-only
    // index sees them. The values are joined into the SQL as they are, so none of them may contain
    // a single quote; the double quotes of a JSON payload are fine.
    static std::string queueRow(const std::string& id, const std::string& uuid, const std::string& status,
                                const std::string& payload = "{}")
    {
        return "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
               "updated_at) VALUES ('" + id + "', 'product', 'create', 'l', '" + uuid + "', '" + payload + "', '" +
               status + "', 't', 't')";
    }

    // The name filter drops the automatic indexes SQLite makes for primary keys, which would
    // otherwise show up for the TEXT keys. A set is returned, so callers compare presence and not
    // creation order.
    static std::set<std::string> indexes()
    {
        const auto names = texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'");
        return {names.begin(), names.end()};
    }

    static std::vector<std::string> columns(const char* table)
    {
        return texts("SELECT name FROM pragma_table_info(?)", Json::array({table}));
    }
};

// The steps run in the order 2, 3, 4, 5, 6, 9, 10, 7, 8, 11, 12, then the opening's derived
// indexes: what each creates lands in the schema in that order, and the columns each adds are appended in that order.
TEST_F(LocalDatabaseUpgradeTest, StepsRunInThresholdOrder)
{
    // The file has a record table but no queue, so the upgrade must create sync_queue itself. The
    // INSERT names no columns and relies on the seven values following the declared order.
    makeFile("v1", 1, {kEntitiesV1, "INSERT INTO local_entities VALUES ('e1', 'products', '{}', 7, 'synced', 't', 't')"});
    awaitTask(db().init("v1"));

    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    // SQLite adds a row to sqlite_master for each new object, so sorting by rowid gives creation
    // order. local_entities was in the file first yet is expected after sync_queue, because the
    // server id rebuild replaces it with a new table.
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
              (std::vector<std::string>{
                  "sync_queue", "local_entities",                                                   // 2, 3
                  "idx_local_entities_entity_uuid", "idx_local_entities_sync_status",              // 4
                  "idx_local_entities_updated_at", "idx_local_entities_tenant_id", "idx_local_entities_device_id",
                  "idx_sync_queue_entity_uuid", "idx_sync_queue_status", "idx_sync_queue_created_at",
                  "uniq_local_entities_entity_uuid",                                                // 5
                  "applied_movements", "uniq_sync_queue_entity_action",                            // 6
                  "uniq_local_entities_resource_entity_uuid", "applied_operations", "sync_queue_quarantine",
                  "uniq_sync_queue_entity_action_pending",                                          // 9
                  "sync_ack", "idx_sync_ack_status",                                                // 10
                  "stock_movement_packed_facts",                                                    // 11
                  "idx_local_entities_record_day", "idx_local_entities_record_key",               // 12
                  "idx_local_entities_cash_orphan", "idx_local_entities_stock_movement_order",      // at opening
                  "idx_local_entities_cash_product_mention", "idx_local_entities_resource_updated_at",
                  "idx_stock_movements_uuid_key",
                  "idx_caisse_movements_uuid_key", "idx_stock_movements_business_key",
                  "idx_stock_movement_packed_facts_unsettled_uuid",
                  "idx_stock_movement_packed_facts_unsettled_reference",
                  "idx_stock_movement_packed_facts_resolved_reference", "stock_movement_fact_references"}));
    // The first seven are the version 1 columns, carried through the rebuild in their old order;
    // the other seven are appended by later steps. A step that moved would change this list even
    // if the set of columns stayed the same.
    EXPECT_EQ(columns("local_entities"),
              (std::vector<std::string>{"id", "resource", "payload", "server_id", "sync_status", "created_at",
                                        "updated_at", "entity_uuid", "tenant_id", "device_id", "sync_version",
                                        "sync_id", "synced_at", "is_server_confirmed"}));
    // The first eleven match the version 2 queue, followed by two, three and three more columns
    // from later steps. Code that reads rows by position would depend on this order.
    EXPECT_EQ(columns("sync_queue"),
              (std::vector<std::string>{"id", "type", "action", "local_id", "payload", "status", "retries", "priority",
                                        "created_at", "updated_at", "available_at", "entity_uuid", "device_id",
                                        "last_error", "next_retry_at", "depends_on", "synced_at", "retry_count",
                                        "last_attempt_at"}));
}

// A version-2 file's integer server ids become text; every row and value survives.
TEST_F(LocalDatabaseUpgradeTest, IntegerServerIdIsRebuiltAsText)
{
    // One record has a server id and the other has none, so the conversion is checked on both: 42
    // must become the text '42', and NULL must stay NULL instead of turning into an empty or
    // literal text.
    makeFile("v2", 2, {kEntitiesV1, kQueueV2,
                       "INSERT INTO local_entities VALUES ('e1', 'products', '{\"a\":1}', 42, 'synced', 'c1', 'u1')",
                       "INSERT INTO local_entities VALUES ('e2', 'clients', '{}', NULL, 'pending', 'c2', 'u2')"});
    awaitTask(db().init("v2"));
    EXPECT_EQ(texts("SELECT type FROM pragma_table_info('local_entities') WHERE name = 'server_id'"),
              std::vector<std::string>{"TEXT"});
    // typeof reports how the value is stored, which the declared column type alone does not prove.
    // The dump below compares the fields in SELECT order, so the expected text must keep that
    // order.
    const auto entities = rows("SELECT id, resource, payload, server_id, typeof(server_id) AS kind, sync_status, "
                               "created_at, updated_at FROM local_entities ORDER BY id");
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0].dump(), R"({"id":"e1","resource":"products","payload":"{\"a\":1}","server_id":"42",)"
                                  R"("kind":"text","sync_status":"synced","created_at":"c1","updated_at":"u1"})");
    EXPECT_TRUE(entities[1]["server_id"].is_null());
    // The rebuild moves the old table aside under this name while it copies. A leftover would mean
    // that the last part of the rebuild did not run.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'local_entities_old'"), 0);
}

// A rebuild whose copy fails keeps the records where they were instead of
// leaving them in a renamed table behind an empty one.
TEST_F(LocalDatabaseUpgradeTest, FailedRebuildKeepsTheRecords)
{
    // This record table has no sync_status column, unlike kEntitiesV1, so the copy into the
    // rebuilt table cannot succeed. The integer server_id is what makes the upgrade attempt the
    // rebuild at all.
    makeFile("v2bad", 2, {"CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT, payload TEXT, "
                          "server_id INTEGER, created_at TEXT, updated_at TEXT)",
                          kQueueV2, "INSERT INTO local_entities VALUES ('e1', 'products', '{}', 42, 'c', 'u')"});
    awaitTask(db().init("v2bad"));
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    // Reading the record under the original table name shows that the rename was undone as well.
    // If the failed copy had left a new table in place, this query would return nothing.
    EXPECT_EQ(texts("SELECT id FROM local_entities"), std::vector<std::string>{"e1"});
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'local_entities_old'"), 0);
    // The later steps still ran on the kept table.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM pragma_table_info('local_entities') WHERE name = 'entity_uuid'"), 1);
}

// Below 5: a unique entity_uuid across resources only when no uuid repeats.
TEST_F(LocalDatabaseUpgradeTest, VersionFourGainsUniqueEntityUuidOnlyWithoutDuplicates)
{
    // The uuid is always 'u1', so calling this twice with different resources gives a uuid that
    // repeats across resources but not within one.
    const auto entity = [](const char* id, const char* resource) {
        return std::string("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at, "
                           "entity_uuid) VALUES ('") + id + "', '" + resource + "', '{}', 'synced', 't', 't', 'u1')";
    };
    // With a single record no uuid repeats, so both the cross-resource index and the per-resource
    // one can be created.
    auto clean = v4Layout();
    clean.push_back(entity("e1", "products"));
    makeFile("v4clean", 4, clean);
    awaitTask(db().init("v4clean"));
    EXPECT_TRUE(indexes().count("uniq_local_entities_entity_uuid"));
    EXPECT_TRUE(indexes().count("uniq_local_entities_resource_entity_uuid"));

    // Now 'u1' belongs to a product and to a client. A unique index on entity_uuid alone would
    // fail on these rows, so the upgrade must do without it and keep the plain lookup index.
    auto shared = v4Layout();
    shared.push_back(entity("e1", "products"));
    shared.push_back(entity("e2", "clients"));
    makeFile("v4shared", 4, shared);
    awaitTask(db().init("v4shared"));
    EXPECT_FALSE(indexes().count("uniq_local_entities_entity_uuid"));
    EXPECT_TRUE(indexes().count("idx_local_entities_entity_uuid"));
    // Different resources: the per-resource rule still holds.
    EXPECT_TRUE(indexes().count("uniq_local_entities_resource_entity_uuid"));
}

// Below 6 and 9: the full queue rule only without duplicates, the pending-only
// rule unless pending rows repeat.
TEST_F(LocalDatabaseUpgradeTest, VersionFiveQueueDuplicatesDecideTheUniqueIndexes)
{
    // The two rows share uuid, type and action but differ in status. Over both rows the full rule
    // is broken; among pending rows there is just q1, so the pending-only index still fits.
    auto pendingAndSynced = v5Layout();
    pendingAndSynced.push_back(queueRow("q1", "u1", "pending"));
    pendingAndSynced.push_back(queueRow("q2", "u1", "synced"));
    makeFile("v5mixed", 5, pendingAndSynced);
    awaitTask(db().init("v5mixed"));
    EXPECT_FALSE(indexes().count("uniq_sync_queue_entity_action"));
    EXPECT_TRUE(indexes().count("uniq_sync_queue_entity_action_pending"));
    // The pending rule is live: a second pending row of the triple is refused.
    EXPECT_THROW(exec(QString::fromStdString(queueRow("q3", "u1", "pending"))), DatabaseError);

    // With both rows pending, neither unique index can be built. The upgrade must still reach the
    // current version and leave the rows alone, since refusing to open would lock the user out of
    // the queue.
    auto twoPending = v5Layout();
    twoPending.push_back(queueRow("q1", "u1", "pending"));
    twoPending.push_back(queueRow("q2", "u1", "pending"));
    makeFile("v5pending", 5, twoPending);
    awaitTask(db().init("v5pending"));
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    EXPECT_FALSE(indexes().count("uniq_sync_queue_entity_action"));
    EXPECT_FALSE(indexes().count("uniq_sync_queue_entity_action_pending"));
}

// Below 8: the retry columns arrive, and the payloads of items still to be sent
// lose their id-reference keys at every depth; other items keep theirs.
TEST_F(LocalDatabaseUpgradeTest, VersionSevenStripsOpenQueuePayloads)
{
    // The id references sit at three depths: client_id at the top, produit_id inside an array
    // element and caisseId inside a nested object. The last one is in camel case, so both
    // spellings are covered.
    const std::string payload =
        R"({"uuid":"p1","client_id":3,"lignes":[{"produit_id":9,"quantite":2}],"meta":{"caisseId":1,"note":"x"}})";
    // uuid, quantite and note must survive, and the emptied places keep their surrounding array
    // and object. The comparison is on text, so the key order must be kept too.
    const std::string stripped = R"({"uuid":"p1","lignes":[{"quantite":2}],"meta":{"note":"x"}})";
    auto statements = v5Layout();
    // A version 7 queue already has synced_at but not retry_count or last_attempt_at, so the
    // upgrade has exactly those two left to add.
    statements.push_back("ALTER TABLE sync_queue ADD COLUMN synced_at TEXT");
    const std::vector<std::string> open = {"pending", "failed", "error", "blocked", "dead_letter"};
    const std::vector<std::string> closed = {"synced", "processing", "failed_final"};
    // The counter gives each row its own uuid, u1 to u8, so no two rows collide on the unique
    // queue indexes and the test is about payloads alone.
    int n = 0;
    for (const auto& status : open)
        statements.push_back(queueRow(status, "u" + std::to_string(++n), status, payload));
    for (const auto& status : closed)
        statements.push_back(queueRow(status, "u" + std::to_string(++n), status, payload));
    // This row is pending, so the cleaning step does reach it, but its payload cannot be parsed.
    // It must stay as it is and must not stop the rows around it from being cleaned.
    statements.push_back(queueRow("broken", "u99", "pending", "not json"));
    makeFile("v7", 7, statements);

    awaitTask(db().init("v7"));
    // notnull is quoted because it is a keyword in SQLite. The expected default of 0 is also what
    // lets SQLite add a NOT NULL column to a table that already has rows.
    const auto retryCount = rows("SELECT type, \"notnull\", dflt_value FROM pragma_table_info('sync_queue') "
                                 "WHERE name = 'retry_count'");
    ASSERT_EQ(retryCount.size(), 1u);
    EXPECT_EQ(retryCount[0].dump(), R"({"type":"INTEGER","notnull":1,"dflt_value":"0"})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM pragma_table_info('sync_queue') WHERE name = 'last_attempt_at'"), 1);
    for (const auto& status : open)
        EXPECT_EQ(texts("SELECT payload FROM sync_queue WHERE id = ?", Json::array({status})),
                  std::vector<std::string>{stripped}) << status;
    for (const auto& status : closed)
        EXPECT_EQ(texts("SELECT payload FROM sync_queue WHERE id = ?", Json::array({status})),
                  std::vector<std::string>{payload}) << status;
    EXPECT_EQ(texts("SELECT payload FROM sync_queue WHERE id = 'broken'"), std::vector<std::string>{"not json"});
}

// A failing guarded step is swallowed and what it did before failing stays; the
// missing queue is then created whole.
TEST_F(LocalDatabaseUpgradeTest, FailingGuardedStepIsSwallowed)
{
    // The file is stamped 3 but holds no queue. The step below 4 alters both tables, so it gets
    // through the record table and then fails on sync_queue.
    makeFile("v3noqueue", 3, {"CREATE TABLE local_entities (id TEXT PRIMARY KEY, resource TEXT NOT NULL, "
                              "payload TEXT NOT NULL, server_id TEXT, sync_status TEXT NOT NULL, "
                              "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"});
    awaitTask(db().init("v3noqueue"));
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    // The step below 4 failed at the queue, after adding the record columns.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM pragma_table_info('local_entities') WHERE name = 'entity_uuid'"), 1);
    // 19 is the full width of the current queue, the same count the version 1 file ends with. The
    // queue was therefore made complete and not pieced together from the steps that failed.
    EXPECT_EQ(columns("sync_queue").size(), 19u);
    // A newly created queue is empty and so has no duplicates, which is why even the stricter
    // unique index can exist here.
    EXPECT_TRUE(indexes().count("uniq_sync_queue_entity_action"));
}

// A failing unguarded step rolls the whole opening back: the file keeps its old
// version and content, and the opening fails.
TEST_F(LocalDatabaseUpgradeTest, FailingFirstStepLeavesTheFileAtItsVersion)
{
    // Tables and indexes share one namespace in SQLite, so an index named sync_queue prevents the
    // first step from creating the table of that name.
    makeFile("v1blocked", 1, {kEntitiesV1, "CREATE INDEX sync_queue ON local_entities(resource)"});
    EXPECT_THROW(awaitTask(db().init("v1blocked")), DatabaseError);
    EXPECT_FALSE(db().isOpen());

    // The database did not stay open, so the file is inspected through a separate connection. This
    // reads what was really left on disk.
    SqliteConnection file;
    file.open(filePath("v1blocked"));
    EXPECT_EQ(file.queryFirst("PRAGMA user_version")->front(), 1);
    EXPECT_EQ(file.queryFirst("SELECT type FROM pragma_table_info('local_entities') WHERE name = 'server_id'")->front(),
              "INTEGER");
    // local_entities is the single table. A queue or helper table counted here would mean that
    // part of the opening had been committed despite the failure.
    EXPECT_EQ(file.queryFirst("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")->front(), 1);
}

// A file whose upgrade finds no record table is not stamped current without its main
// tables: they are created, with their indexes, and the queue gets the columns
// the stopped steps would have added.
TEST_F(LocalDatabaseUpgradeTest, FileWithoutRecordTableEndsWithEveryTable)
{
    // The reverse of the version 1 file above: a queue with one waiting item and no record table.
    // The steps that touch local_entities have nothing to work on, so its creation falls to the
    // end of the opening.
    makeFile("v1empty", 1, {kQueueV2, "INSERT INTO sync_queue (id, type, action, local_id, payload, status, created_at, "
                                      "updated_at) VALUES ('q1', 'product', 'create', 'l', '{}', 'pending', 't', 't')"});
    awaitTask(db().init("v1empty"));
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"applied_movements", "applied_operations", "local_entities",
                                        "stock_movement_fact_references", "stock_movement_packed_facts", "sync_ack",
                                        "sync_queue", "sync_queue_quarantine"}));
    EXPECT_EQ(columns("local_entities").size(), 14u);
    // Compared as a set because this file gets its queue columns by another path than the ordinary
    // steps, so their position is not part of what is checked.
    const auto queueColumns = columns("sync_queue");
    EXPECT_EQ(std::set<std::string>(queueColumns.begin(), queueColumns.end()),
              (std::set<std::string>{"id", "type", "action", "local_id", "entity_uuid", "payload", "device_id",
                                     "status", "retries", "retry_count", "priority", "synced_at", "created_at",
                                     "updated_at", "last_attempt_at", "available_at", "last_error", "next_retry_at",
                                     "depends_on"}));
    // Compared with the version 1 file, uniq_local_entities_entity_uuid is the one index not
    // expected here. The per-resource unique index is there, so a uuid is still unique within its
    // resource.
    EXPECT_EQ(indexes(), (std::set<std::string>{
                             "idx_local_entities_cash_orphan", "idx_local_entities_cash_product_mention",
                             "idx_local_entities_device_id", "idx_local_entities_entity_uuid",
                             "idx_local_entities_record_day", "idx_local_entities_record_key",
                             "idx_local_entities_resource_updated_at", "idx_local_entities_stock_movement_order", "idx_local_entities_sync_status", "idx_local_entities_tenant_id",
                             "idx_local_entities_updated_at", "idx_stock_movement_packed_facts_resolved_reference",
                             "idx_stock_movement_packed_facts_unsettled_reference",
                             "idx_stock_movement_packed_facts_unsettled_uuid",
                             "idx_sync_ack_status", "idx_sync_queue_created_at",
                             "idx_sync_queue_entity_uuid", "idx_sync_queue_status",
                             "idx_stock_movements_uuid_key", "idx_caisse_movements_uuid_key",
                             "idx_stock_movements_business_key",
                             "uniq_local_entities_resource_entity_uuid", "uniq_sync_queue_entity_action",
                             "uniq_sync_queue_entity_action_pending"}));
    EXPECT_EQ(texts("SELECT id FROM sync_queue"), std::vector<std::string>{"q1"});
}

} // namespace

// A version 10 file keeps its records and gains the indexes that find them by
// day and by movement uuid: a period's sale is found without its neighbours.
TEST_F(LocalDatabaseUpgradeTest, VersionTenGainsTheRecordIndexes)
{
    // No file was prepared for this user id, so the first init creates one in the current layout.
    // That gives the records a complete schema before the file is taken back.
    awaitTask(db().init("v10"));
    exec("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) VALUES "
         "('s1', 'sales', '{\"date_facture\":\"2026-03-10T10:00:00\"}', 'synced', 't', 't'), "
         "('s2', 'sales', '{\"date_facture\":\"2026-05-10T10:00:00\"}', 'synced', 't', 't'), "
         "('m1', 'stock_movements', '{\"mouvement_uuid\":\"u-1\"}', 'synced', 't', 't')");
    // Dropping both indexes and lowering the stamp makes the next opening run the steps for 11 and
    // 12. The table from step 11 is not dropped, so that step also has to cope with finding it
    // already there.
    exec("DROP INDEX idx_local_entities_record_day");
    exec("DROP INDEX idx_local_entities_record_key");
    exec("PRAGMA user_version = 10");
    // The file must be closed first; otherwise the next init would not be a fresh opening that
    // reads the lowered version.
    awaitTask(db().close());

    awaitTask(db().init("v10"));
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    EXPECT_TRUE(awaitTask(RecordDayIndex::available(db())));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities"), 3);
    // The sale of 10 March lies inside the range and the one of 10 May well outside it. The lookup
    // returns rowids, which the query below turns back into the record id.
    const std::vector<std::int64_t> march =
        awaitTask(RecordDayIndex::rowIdsAround(db(), QStringLiteral("sales"), QDate(2026, 3, 1), QDate(2026, 3, 31)));
    ASSERT_EQ(march.size(), 1u);
    EXPECT_EQ(texts("SELECT id FROM local_entities WHERE rowid = ?", Json::array({march[0]})),
              std::vector<std::string>{"s1"});
    // The uuid 'u-1' stands only in the payload, as mouvement_uuid; the row was inserted without
    // an entity_uuid. Finding it shows that the lookup reaches into the payload.
    EXPECT_EQ(awaitTask(RecordDayIndex::rowIdsNamed(db(), QStringLiteral("stock_movements"), {"u-1"})).size(), 1u);
}
