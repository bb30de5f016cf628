/*
 * Runs the guest transfer against real SQLite files: reading the work queued without a user,
 * writing it into an account's file, and wiping local or demo data. The transfer tests share one
 * fixture, whose helpers write rows to the open database file and read them back, so which file
 * was opened last decides what a helper sees. Guest items travel between the two files in memory:
 * export while the guest rows exist, open the account's file, then import. The conversion rules of
 * a single item are tested apart, on plain objects without a database. Failures are produced
 * inside SQLite itself, with triggers that abort or a second connection that holds the lock.
 */
#include "core/db/guest_transfer.h"

#include "core/db/database_factory_service.h"
#include "core/session/session_manager.h"
#include "support/diagnostic_log.h"
#include "support/in_memory_secret_store.h"
#include "support/sync_queue_fixture.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::waitUntil;

// The sale's record and its queue row carry this same uuid, so the two halves of the guest sale
// agree on their identity.
constexpr const char* kGuestSaleUuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kCategoryUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class GuestData : public SyncQueueTest {
public:
    // Blocks until the coroutine has finished, so tests can use the list as a plain value.
    static std::vector<GuestPendingItem> exportGuest() { return awaitTask(guestTransfer().exportGuestPendingSyncItems()); }

    static std::vector<std::string> ids(const char* table)
    {
        // A table name cannot be a bound parameter, so it is put into the text; pass fixed names.
        // The sort gives a stable order to compare with a literal list, as text: "cat-1",
        // "client-1", "sale-1".
        return texts(QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(QLatin1String(table)));
    }

    // The no-user file with two pending guest items, one synced and one whose record is missing.
    static void writeGuestFile()
    {
        // The empty user name selects the guest file. This must come first, because the rows below
        // go to whichever file is open.
        awaitTask(db().init(QString()));
        // The record's payload differs on purpose from the queued {"queued":true}: finding "total"
        // later proves that the record's payload was used, not the queue's.
        putRow({.id = "sale-1", .resource = "sales", .payload = R"({"total":"12.00","entity_uuid":")"
                                                                  + std::string(kGuestSaleUuid) + R"("})"});
        // The empty id in the dependency list survives the export as raw text and is dropped by
        // the import, which stores ["s0"].
        putQueueRow({.id = "s1", .localId = "sale-1", .entityUuid = kGuestSaleUuid, .payload = R"({"queued":true})",
                     .retries = 2, .dependsOn = R"(["s0",""])"});
        // No record "cat-1" is written, and the payload is not JSON. The item must still be
        // exported, as failed work is unsynced work too.
        putQueueRow({.id = "s2", .type = "depense_category", .localId = "cat-1", .payload = "not json",
                     .status = "failed", .retries = 5});
        // Already synced, so exports of these three rows give two items.
        putQueueRow({.id = "s3", .localId = "sale-9", .status = "synced"});
    }

    // As a fixture member it is in place before the test body starts and outlives it; gtest builds
    // a new one for each test.
    InMemorySecretStore secrets;
};

// Not-synced items of the no-user file, read beside the account's open file,
// with their record's resource and payload (null when the record is missing).
TEST_F(GuestData, ExportReadsTheGuestQueueWhateverFileIsOpen)
{
    writeGuestFile();
    awaitTask(db().init(QStringLiteral("owner@shop.cd")));
    const QString accountFile = db().currentFilePath();

    const auto items = exportGuest();
    // ASSERT stops the test here when the size is wrong; with EXPECT the indexing below could read
    // past the end.
    ASSERT_EQ(items.size(), 2u);
    const GuestPendingItem& sale = items[0];
    EXPECT_EQ(sale.id, "s1");
    EXPECT_EQ(sale.type, "sale");
    EXPECT_EQ(sale.action, "create");
    EXPECT_EQ(sale.localId, "sale-1");
    EXPECT_EQ(sale.entityUuid, kGuestSaleUuid);
    EXPECT_EQ(sale.status, "pending");
    EXPECT_EQ(sale.dependsOn, R"(["s0",""])");
    EXPECT_EQ(sale.payload, Json({{"queued", true}}));
    EXPECT_EQ(sale.resource, QStringLiteral("sales"));
    EXPECT_EQ(sale.entityPayload.at("total"), "12.00");

    const GuestPendingItem& category = items[1];
    EXPECT_EQ(category.id, "s2");
    EXPECT_EQ(category.status, "failed");
    EXPECT_EQ(category.entityUuid, "");
    EXPECT_TRUE(category.dependsOn.is_null());
    // Unreadable queue text becomes an empty object, while a missing record gives null. The null
    // is what lets the import tell that there is no record payload and use the queued one.
    EXPECT_EQ(category.payload, Json::object());
    EXPECT_FALSE(category.resource.has_value());
    EXPECT_TRUE(category.entityPayload.is_null());

    // The account's connection is left as it was.
    EXPECT_EQ(db().currentFilePath(), accountFile);
    // The count runs on the open connection, so zero shows that it still answers from the
    // account's file and that the export copied nothing into it.
    EXPECT_EQ(count("sync_queue"), 0);
}

// The usual case: the guest file itself is the open one.
TEST_F(GuestData, ExportReadsTheGuestFileWhileItIsTheOpenOne)
{
    writeGuestFile();
    EXPECT_EQ(exportGuest().size(), 2u);
    // With the guest file closed, the second export has to reach the data without an open
    // connection to it.
    awaitTask(db().close());
    EXPECT_EQ(exportGuest().size(), 2u);
}

// No file, no queue table: an empty list, nothing reported.
TEST_F(GuestData, ExportWithoutFileOrTableGivesAnEmptyList)
{
    const QString path = DatabaseFactoryService::getDatabaseFilePath(QString());
    // Guards the premise: if the file were already there, the case without a file would not be
    // tested.
    ASSERT_FALSE(QFile::exists(path));
    EXPECT_TRUE(exportGuest().empty());
    EXPECT_FALSE(QFile::exists(path)); // a read never creates the guest file

    writeGuestFile();
    // The guest file still exists and held two unsynced items a moment ago, so this covers the
    // missing table apart from the missing file.
    exec("DROP TABLE sync_queue");
    EXPECT_TRUE(exportGuest().empty());
}

// A record row that cannot be decoded still exports its queue item.
TEST_F(GuestData, ItemFromRowsToleratesUnreadableValues)
{
    // Each value tests one conversion: the number 5 becomes "5", the missing type becomes "", the
    // null status becomes "pending", and "[1]", valid JSON but no object, becomes {}.
    const Json queueRow = {{"id", 5}, {"payload", "[1]"}, {"status", nullptr}, {"depends_on", nullptr}};
    // The record's "[]" is no object either, so its payload is null, yet its resource is still
    // taken.
    const GuestPendingItem item = GuestPendingItem::fromRows(queueRow, Json({{"resource", "clients"}, {"payload", "[]"}}));
    EXPECT_EQ(item.id, "5");
    EXPECT_EQ(item.type, "");
    EXPECT_EQ(item.status, "pending");
    EXPECT_EQ(item.payload, Json::object());
    EXPECT_EQ(item.resource, QStringLiteral("clients"));
    EXPECT_TRUE(item.entityPayload.is_null());
}

// While another connection holds the guest file locked, the export waits for
// it rather than answering an empty list.
TEST_F(GuestData, ExportWaitsForAWriterInsteadOfLosingTheGuestWork)
{
    writeGuestFile();
    // Releases the test's own connection first, so that the second one can take the exclusive
    // lock.
    awaitTask(db().close());
    const std::string path = toStd(DatabaseFactoryService::getDatabaseFilePath(QString()));
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
    // BEGIN EXCLUSIVE alone still lets readers in when the database is in WAL mode; the exclusive
    // locking mode shuts them out there too.
    ASSERT_EQ(sqlite3_exec(locker,
                           "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE sync_queue SET retries = 2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    // The optional separates "not finished" (no value) from "finished with an empty list". Shared
    // ownership keeps the slot alive for the coroutine even if a failed ASSERT leaves the test
    // early.
    auto result = std::make_shared<std::optional<std::vector<GuestPendingItem>>>();
    // The slot is passed as a parameter, not captured: a coroutine keeps its parameters in its own
    // frame, while captures stay in the lambda object, which may be gone when it resumes.
    auto exportInto = [](std::shared_ptr<std::optional<std::vector<GuestPendingItem>>> out) -> QCoro::Task<> {
        *out = co_await LocalDatabase::instance().guestTransfer().exportGuestPendingSyncItems();
    };
    // Not awaited: the task starts at the call and goes on while the test holds the lock.
    exportInto(result);
    // An export that gave up on the lock would store its list within the 300 ms and fail here.
    EXPECT_FALSE(waitUntil([&] { return result->has_value(); }, std::chrono::milliseconds(300)));

    // Both calls are needed: in exclusive locking mode SQLite keeps the file lock after the
    // commit, until the connection closes.
    sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->size(), 2u);
}

struct ResourceCase {
    // No value stands for an item whose record is missing, which sends the lookup to the type
    // table.
    std::optional<QString> resource;
    QString type;
    QString expected;
};

// The record's own resource first; else the shared type table, never "type + s".
TEST(GuestPendingItemTest, ImportResourceComesFromTheRecordOrTheTypeTable)
{
    // Adding an "s" would give "depense_categorys" and "cash_movements". Two types share
    // "caisse_movements", and an empty type ends as "unknown".
    const std::vector<ResourceCase> cases = {
        {QStringLiteral("produits"), QStringLiteral("product"), QStringLiteral("produits")},
        {std::nullopt, QStringLiteral("sale"), QStringLiteral("sales")},
        {std::nullopt, QStringLiteral("depense_category"), QStringLiteral("depense_categories")},
        {std::nullopt, QStringLiteral("cash_movement"), QStringLiteral("caisse_movements")},
        {std::nullopt, QStringLiteral("caisse_movement"), QStringLiteral("caisse_movements")},
        {std::nullopt, QString(), QStringLiteral("unknown")},
    };
    for (const ResourceCase& test : cases) {
        GuestPendingItem item;
        item.resource = test.resource;
        item.type = test.type;
        EXPECT_EQ(item.importResource(), test.expected) << test.type.toStdString();
    }
}

struct DependencyCase {
    Json dependsOn;
    QStringList expected;
};

// Sync ids of `depends_on`: a JSON list text or a list; empty ids dropped;
// anything unreadable gives none.
TEST(GuestPendingItemTest, DependenciesKeepTheNonEmptyIdsOfAList)
{
    // The number 7 is kept as the text "7", but a null entry is dropped. {"a":1} is valid JSON and
    // still gives no ids, because it is not a list.
    const std::vector<DependencyCase> cases = {
        {R"(["a","","b"])", {"a", "b"}},
        {Json::array({"x", "", 7}), {"x", "7"}},
        {"not json", {}},
        {"", {}},
        {R"({"a":1})", {}},
        {nullptr, {}},
        {R"(["a",null])", {"a"}},
    };
    for (const DependencyCase& test : cases) {
        GuestPendingItem item;
        item.dependsOn = test.dependsOn;
        // The input is printed on failure, since the loop would otherwise not show which case
        // broke.
        EXPECT_EQ(item.dependencies(), test.expected) << test.dependsOn.dump();
    }
}

// The record's payload first, then the queued one, else an empty map.
TEST(GuestPendingItemTest, ImportPayloadPrefersTheRecord)
{
    GuestPendingItem item;
    item.payload = {{"q", 1}};
    EXPECT_EQ(item.importPayload(), Json({{"q", 1}}));
    item.entityPayload = {{"e", 1}};
    EXPECT_EQ(item.importPayload(), Json({{"e", 1}}));
    // With both payloads null the result is still an object, so a caller can look up keys without
    // a null check.
    item.entityPayload = nullptr;
    item.payload = nullptr;
    EXPECT_EQ(item.importPayload(), Json::object());
}

// Guest items become pending records with their queue items in the account's
// file, stamped for the account; the resource comes from the type table.
TEST_F(GuestData, ImportWritesRecordsAndQueueItemsForTheAccount)
{
    writeGuestFile();
    auto items = exportGuest();
    // Has a sync id but no local id, so there is no record to attach it to: the import must skip
    // it and go on.
    GuestPendingItem withoutLocalId;
    withoutLocalId.id = "skip-me";
    withoutLocalId.type = "client";
    items.push_back(withoutLocalId);
    // The reverse case: a local id without a sync id is imported, under a newly made sync id.
    GuestPendingItem withoutSyncId;
    withoutSyncId.type = "client";
    withoutSyncId.localId = "client-1";
    withoutSyncId.payload = {{"nom", "Kasongo"}};
    items.push_back(withoutSyncId);

    // The tenant "t-9" and the device "dev-1" expected below come from this session, so it is
    // saved before the import. The import writes to the open file, so the account's file is opened
    // before it too.
    awaitTask(SessionManager::saveSession({"owner@shop.cd", "t-9", "srv-token", "dev-1"}));
    awaitTask(db().init(QStringLiteral("owner@shop.cd")));
    awaitTask(guestTransfer().importPendingFromGuest(items));

    EXPECT_EQ(ids("local_entities"), (std::vector<std::string>{"cat-1", "client-1", "sale-1"}));
    const Json sale = storedRow("sale-1");
    EXPECT_EQ(sale.at("resource"), "sales");
    EXPECT_EQ(sale.at("sync_status"), "pending");
    EXPECT_EQ(sale.at("tenant_id"), "t-9");
    EXPECT_EQ(sale.at("device_id"), "dev-1");
    EXPECT_EQ(Json::parse(sale.at("payload").get<std::string>()).at("total"), "12.00");
    // This item had no record in the guest file; its resource is derived from the type
    // "depense_category".
    EXPECT_EQ(storedRow("cat-1").at("resource"), "depense_categories");
    EXPECT_EQ(storedRow("client-1").at("resource"), "clients");

    // Sorted by local id because one sync id is generated and its place could not be predicted:
    // index 0 is cat-1, 1 is client-1, 2 is sale-1.
    const auto queue = rows("SELECT id, type, action, local_id, status, device_id, retries, depends_on, payload "
                            "FROM sync_queue ORDER BY local_id");
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].at("id"), "s2");
    EXPECT_EQ(queue[0].at("type"), "depense_category");
    // The guest row was "failed" with 5 retries; in the account it starts again as pending with 0.
    EXPECT_EQ(queue[0].at("status"), "pending");
    EXPECT_EQ(queue[0].at("retries"), 0);
    EXPECT_TRUE(queue[0].at("depends_on").is_null());
    const std::string newSyncId = queue[1].at("id").get<std::string>();
    // Text that is no uuid parses to a null uuid, which has no version, so this also checks the
    // format.
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(newSyncId)).version(), QUuid::Random);
    EXPECT_EQ(queue[1].at("action"), "create");
    EXPECT_EQ(queue[2].at("id"), "s1");
    EXPECT_EQ(queue[2].at("device_id"), "dev-1");
    EXPECT_EQ(queue[2].at("depends_on"), R"(["s0"])");
    // The queue row now holds the record's payload in place of the guest queue's {"queued":true}.
    EXPECT_EQ(Json::parse(queue[2].at("payload").get<std::string>()).at("total"), "12.00");
}

// An item whose sync id the account's queue already holds adds no second row
// with that id; the next items are still imported.
TEST_F(GuestData, ImportOfAKnownSyncIdAddsNoSecondQueueRow)
{
    // Same sync id but another record and payload, so an overwrite of this row would show in the
    // checks below.
    putQueueRow({.id = "s1", .localId = "other", .payload = R"({"mine":1})"});
    GuestPendingItem known;
    known.id = "s1";
    known.type = "sale";
    known.localId = "sale-1";
    known.payload = {{"entity_uuid", kGuestSaleUuid}};
    GuestPendingItem next;
    next.id = "s2";
    next.type = "depense_category";
    next.localId = "cat-1";
    next.payload = {{"entity_uuid", kCategoryUuid}};

    // The clashing item goes first, so that its failure has the chance to stop the second one.
    awaitTask(guestTransfer().importPendingFromGuest({known, next}));

    const auto queue = rows("SELECT id, local_id, payload FROM sync_queue ORDER BY id");
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].at("local_id"), "other");
    EXPECT_EQ(queue[0].at("payload"), R"({"mine":1})");
    EXPECT_EQ(queue[1].at("id"), "s2");
    const auto events = testsupport::loggedEventCodes();
    // One event for two items: the clash on "s1" led to the separate writes, while "s2" went
    // through the joint write.
    EXPECT_EQ(std::count(events.begin(), events.end(), "GUEST_IMPORT_FALLBACK"), 1);
}

// When the joint write fails, the record and the queue item are tried
// separately: here the record is refused and the queue item still written.
TEST_F(GuestData, ImportFallsBackToSeparateWritesWhenTheJointWriteFails)
{
    // The trigger refuses this id in the joint write and again in the separate record write. The
    // queue table has no trigger, so its own write can succeed.
    exec("CREATE TRIGGER refuse_record BEFORE INSERT ON local_entities WHEN NEW.id = 'blocked' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    GuestPendingItem blocked;
    blocked.id = "s-blocked";
    blocked.type = "sale";
    blocked.localId = "blocked";
    blocked.payload = {{"entity_uuid", kGuestSaleUuid}, {"total", "3.00"}};

    awaitTask(guestTransfer().importPendingFromGuest({blocked}));

    EXPECT_EQ(count("local_entities"), 0);
    const auto queue = rows("SELECT id, local_id, entity_uuid, status, payload FROM sync_queue");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].at("id"), "s-blocked");
    EXPECT_EQ(queue[0].at("local_id"), "blocked");
    EXPECT_EQ(queue[0].at("entity_uuid"), kGuestSaleUuid);
    EXPECT_EQ(queue[0].at("status"), "pending");
    // The queue row carries the full payload, so the sale's total is not lost with the refused
    // record.
    EXPECT_EQ(Json::parse(queue[0].at("payload").get<std::string>()).at("total"), "3.00");
}

// All local data goes; the stock and pull ledgers stay.
TEST_F(GuestData, DeleteAllLocalUserDataCountsRecordsAndQueueRowsAndKeepsLedgers)
{
    for (int i = 0; i < 5; ++i)
        putRow({.id = "r" + std::to_string(i), .resource = "clients"});
    for (int i = 0; i < 3; ++i)
        putQueueRow({.id = "q" + std::to_string(i), .localId = "r" + std::to_string(i)});
    // One acknowledged and one pending row, to show that the state of an acknowledgement does not
    // save it.
    exec("INSERT INTO sync_ack (sync_id, type, status, created_at) VALUES ('q0', 'sale', 'pending', 'x'), "
         "('q1', 'sale', 'acknowledged', 'x')");
    exec("INSERT INTO sync_queue_quarantine (id) VALUES ('qq')");
    exec("INSERT INTO applied_operations (operation_uuid, applied_at) VALUES ('op', 'x')");
    exec("INSERT INTO applied_movements (movement_uuid, applied_at) VALUES ('mv', 'x')");

    // 5 records plus 3 queue rows. The two acknowledgements and the quarantined row are deleted as
    // well but not counted.
    EXPECT_EQ(awaitTask(guestTransfer().deleteAllLocalUserData()), 8);
    EXPECT_EQ(count("local_entities"), 0);
    EXPECT_EQ(count("sync_queue"), 0);
    EXPECT_EQ(count("sync_ack"), 0);
    EXPECT_EQ(count("sync_queue_quarantine"), 0);
    EXPECT_EQ(count("applied_operations"), 1);
    EXPECT_EQ(count("applied_movements"), 1);
}

// A failure on the records deletes nothing, the queue included.
TEST_F(GuestData, DeleteAllLocalUserDataFailureDeletesNothing)
{
    // A row is needed here: the trigger fires per deleted row, so with an empty table nothing
    // would fail.
    putRow({.id = "r0", .resource = "clients"});
    putQueueRow({.id = "q0", .localId = "r0"});
    exec("CREATE TRIGGER keep_records BEFORE DELETE ON local_entities BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(awaitTask(guestTransfer().deleteAllLocalUserData()), std::exception);
    EXPECT_EQ(count("local_entities"), 1);
    EXPECT_EQ(count("sync_queue"), 1);
}

// Watches the statements SQLite runs on the open connection.
class StatementTrace {
public:
    StatementTrace()
    {
        // SQLite stores this raw pointer and hands it back on each traced statement, so the object
        // must stay at its address until the trace is removed.
        auto install = [this](SqliteConnection& connection) {
            sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementTrace::onStatement, this);
        };
        // Waits for the installation, so statements run after the constructor are recorded.
        awaitTask(LocalDatabase::instance().run(std::move(install)));
    }
    ~StatementTrace()
    {
        // An empty event mask and a null callback turn tracing off. The wait below matters: after
        // it, SQLite can no longer call into the destroyed object.
        auto remove = [](SqliteConnection& connection) { sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr); };
        awaitTask(LocalDatabase::instance().run(std::move(remove)));
    }
    // A copy would not be the object SQLite points to, and its destructor would end the trace of
    // the first.
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    // The bound-parameter counts of the statements that start with `prefix`.
    std::vector<int> parameterCounts(const std::string& prefix)
    {
        std::lock_guard lock(m_mutex);
        std::vector<int> out;
        for (const auto& [sql, parameters] : m_statements) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the same words later in a statement do not count.
            if (sql.rfind(prefix, 0) == 0)
                out.push_back(parameters);
        }
        return out;
    }

private:
    // The signature is set by SQLite. For this event the third argument is the prepared statement
    // and the fourth its text.
    static int onStatement(unsigned, void* context, void* statement, void* text)
    {
        // A trigger's program is reported under its parent statement, as "-- TRIGGER <name>".
        if (std::string_view(static_cast<const char*>(text)).starts_with("--"))
            return 0;
        auto* self = static_cast<StatementTrace*>(context);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        std::lock_guard lock(self->m_mutex);
        // The text still has its placeholders, and it is copied because SQLite's pointer dies with
        // the statement. For plain "?" marks the count equals the number of bound values.
        self->m_statements.emplace_back(sqlite3_sql(stmt), sqlite3_bind_parameter_count(stmt));
        return 0;
    }

    // The callback runs on the thread that executes the statement, which need not be the one
    // reading the list.
    std::mutex m_mutex;
    std::vector<std::pair<std::string, int>> m_statements;
};

// Demo records go in DELETEs of at most 500 bound ids each.
TEST_F(GuestData, DeleteSandboxEntitiesDeletesInChunksOfFiveHundred)
{
    // One transaction for all the inserts, which spares a commit for each row.
    auto fill = [](DbTxn& txn) -> QCoro::Task<> {
        auto insert = [](SqliteConnection& connection) {
            // 1201 gives two full chunks and a rest: 500 + 500 + 201. A multiple of 500 would not
            // test the last, shorter DELETE.
            for (int i = 0; i < 1201; ++i)
                connection.execute("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, "
                                   "updated_at) VALUES (?, 'produits', '{}', 'sandbox_only', 'x', 'x')",
                                   sqlArgs("demo-" + std::to_string(i)));
        };
        co_await txn.run(std::move(insert));
    };
    awaitTask(db().transaction(std::move(fill)));
    putRow({.id = "real", .resource = "produits"});

    qint64 deleted = 0;
    std::vector<int> chunks;
    {
        // The inner scope ends the trace before the checks run their own queries; the counts are
        // copied out while it still exists.
        StatementTrace trace;
        deleted = awaitTask(guestTransfer().deleteSandboxEntities());
        chunks = trace.parameterCounts("DELETE FROM local_entities");
    }
    EXPECT_EQ(deleted, 1201);
    EXPECT_EQ(chunks, (std::vector<int>{500, 500, 201}));
    EXPECT_EQ(ids("local_entities"), std::vector<std::string>{"real"});
}

// Demo rows by status or by payload mark go with their queue rows; a real
// record named by a demo record keeps its record and its pending change.
TEST_F(GuestData, DeleteSandboxEntitiesKeepsRealRecordsAndTheirQueueRows)
{
    const std::string realUuid = "99999999-8888-4777-8666-555555555555";
    putRow({.id = "real-product", .resource = "produits", .payload = R"({"nom":"Riz"})", .entityUuid = realUuid});
    // The demo sale names the real product's uuid in its payload. Collecting uuids from payloads,
    // not from the demo records themselves, would wrongly delete "q-real".
    putRow({.id = "demo-sale", .resource = "sales", .payload = R"({"produit_uuid":")" + realUuid + R"("})",
            .status = "sandbox_only", .entityUuid = "demo-sale-uuid"});
    // The mark is accepted with spaces around it and in capitals.
    putRow({.id = "shouted", .resource = "clients", .payload = R"({"is_demo":" OUI "})", .entityUuid = "shouted-uuid"});
    putRow({.id = "sector", .resource = "clients", .payload = R"({"demo_sector":"boutique"})"});
    // A demo status counts in the record's status column, not inside its payload, so this record
    // stays.
    putRow({.id = "status-only-in-payload", .resource = "clients", .payload = R"({"sync_status":"demo_only"})"});

    putQueueRow({.id = "q-real", .localId = "real-product", .entityUuid = realUuid});
    putQueueRow({.id = "q-by-local-id", .localId = "demo-sale"});
    // Its local id matches no record; it goes because its uuid is that of the deleted "shouted"
    // record.
    putQueueRow({.id = "q-by-uuid", .localId = "elsewhere", .entityUuid = "shouted-uuid"});
    // No demo record is involved: the row's own status marks it, despite the spaces and capitals.
    putQueueRow({.id = "q-demo-status", .localId = "elsewhere", .status = " Demo_Only "});
    putQueueRow({.id = "q-demo-payload", .localId = "elsewhere", .payload = R"({"created_for_demo":1})"});
    // An unreadable payload is no demo mark, so the row is kept.
    putQueueRow({.id = "q-other", .localId = "elsewhere", .payload = "broken"});

    // 3 records (demo-sale, shouted, sector) plus 4 queue rows.
    EXPECT_EQ(awaitTask(guestTransfer().deleteSandboxEntities()), 7);
    EXPECT_EQ(ids("local_entities"), (std::vector<std::string>{"real-product", "status-only-in-payload"}));
    EXPECT_EQ(ids("sync_queue"), (std::vector<std::string>{"q-other", "q-real"}));
}

// A queue that cannot be cleaned does not keep the demo records; a failure on
// the records reaches the caller and deletes nothing.
TEST_F(GuestData, DeleteSandboxEntitiesFailures)
{
    putRow({.id = "demo", .resource = "clients", .status = "sandbox_only"});
    putQueueRow({.id = "q-demo", .localId = "demo"});
    exec("CREATE TRIGGER keep_queue BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // The count is 1, not 2: the queue row that could not be deleted is left out.
    EXPECT_EQ(awaitTask(guestTransfer().deleteSandboxEntities()), 1);
    EXPECT_EQ(count("local_entities"), 0);
    EXPECT_EQ(count("sync_queue"), 1);

    exec("DROP TRIGGER keep_queue");
    // The first half deleted this record, so it is written again. "q-demo" is still there from
    // before, and with its trigger gone it could now be deleted, so finding it at the end proves
    // that the failure left the queue untouched.
    putRow({.id = "demo", .resource = "clients", .status = "sandbox_only"});
    exec("CREATE TRIGGER keep_records BEFORE DELETE ON local_entities BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(awaitTask(guestTransfer().deleteSandboxEntities()), std::exception);
    EXPECT_EQ(count("local_entities"), 1);
    EXPECT_EQ(count("sync_queue"), 1);
}

} // namespace
