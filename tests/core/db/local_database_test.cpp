/*
 * Opening, switching, closing and tearing down the local SQLite file are driven through db(), and
 * the outcome is read by query or through a separate SqliteConnection on the same path. The id
 * given to init picks the file; when none was given, the first request opens the no-user file, and
 * a finished close returns to that state. Many tests start one task, start another before awaiting
 * the first, and then await them, so the order in which calls are made is part of what they check.
 * The first tests fix the schema and its unique rules.
 */
#include "core/db/local_database.h"

#include "core/db/database_error.h"
#include "core/db/database_factory_service.h"
#include "core/db/sqlite_connection.h"
#include "core/utils/app_paths.h"
#include "core/utils/singleton_registry.h"
#include "support/local_database_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <string>
#include <tuple>
#include <vector>

namespace {

using testsupport::awaitTask;

using Column = std::tuple<std::string, std::string, int, Json>; // name, type, not null, default

std::vector<Column> columnsOf(const std::string& table)
{
    std::vector<Column> out;
    for (const Json& row : LocalDatabaseTest::rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)",
                                                   Json::array({table})))
        out.emplace_back(row["name"].get<std::string>(), row["type"].get<std::string>(), row["notnull"].get<int>(),
                         row["dflt_value"]);
    return out;
}

// A snapshot of the whole schema, ordered by name so that it can be compared before and after an
// open with no regard to creation order.
Json sqlMaster(SqliteConnection& connection)
{
    Json out = Json::array();
    for (Json& row : connection.query("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
        out.push_back(std::move(row));
    return out;
}

class LocalDatabaseFileTest : public LocalDatabaseTest {};

// A new file is at version 12 with the seven tables, their columns in order, and
// exactly the named indexes.
TEST_F(LocalDatabaseFileTest, NewFileHasTheCurrentSchema)
{
    EXPECT_EQ(integer("PRAGMA user_version"), 12);
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"applied_movements", "applied_operations", "local_entities",
                                        "stock_movement_fact_references", "stock_movement_packed_facts", "sync_ack",
                                        "sync_queue", "sync_queue_quarantine"}));

    const Json null = nullptr;
    // Primary keys are not part of this comparison. The id shows 0 for not null because SQLite
    // does not imply NOT NULL for a TEXT primary key.
    EXPECT_EQ(columnsOf("local_entities"),
              (std::vector<Column>{{"id", "TEXT", 0, null}, {"resource", "TEXT", 1, null}, {"payload", "TEXT", 1, null},
                                   {"server_id", "TEXT", 0, null}, {"entity_uuid", "TEXT", 0, null},
                                   {"tenant_id", "TEXT", 0, null}, {"device_id", "TEXT", 0, null},
                                   {"sync_version", "INTEGER", 0, "1"}, {"sync_status", "TEXT", 1, null},
                                   {"sync_id", "TEXT", 0, null}, {"synced_at", "TEXT", 0, null},
                                   {"is_server_confirmed", "INTEGER", 0, "0"}, {"created_at", "TEXT", 1, null},
                                   {"updated_at", "TEXT", 1, null}}));
    EXPECT_EQ(columnsOf("sync_queue"),
              (std::vector<Column>{{"id", "TEXT", 0, null}, {"type", "TEXT", 1, null}, {"action", "TEXT", 1, null},
                                   {"local_id", "TEXT", 1, null}, {"entity_uuid", "TEXT", 0, null},
                                   {"payload", "TEXT", 1, null}, {"device_id", "TEXT", 0, null},
                                   {"status", "TEXT", 1, null}, {"retries", "INTEGER", 1, "0"},
                                   {"retry_count", "INTEGER", 1, "0"}, {"priority", "INTEGER", 1, "0"},
                                   {"synced_at", "TEXT", 0, null}, {"created_at", "TEXT", 1, null},
                                   {"updated_at", "TEXT", 1, null}, {"last_attempt_at", "TEXT", 0, null},
                                   {"available_at", "TEXT", 0, null}, {"last_error", "TEXT", 0, null},
                                   {"next_retry_at", "TEXT", 0, null}, {"depends_on", "TEXT", 0, null}}));
    EXPECT_EQ(columnsOf("applied_operations"),
              (std::vector<Column>{{"operation_uuid", "TEXT", 0, null}, {"resource", "TEXT", 0, null},
                                   {"applied_at", "TEXT", 1, null}, {"sync_version", "INTEGER", 0, null},
                                   {"device_id", "TEXT", 0, null}, {"metadata", "TEXT", 0, null}}));
    // Checked by number and by nullability rather than by name: a quarantined row may lack any
    // value, so no column may refuse NULL.
    EXPECT_EQ(columnsOf("sync_queue_quarantine").size(), 11u);
    for (const auto& column : columnsOf("sync_queue_quarantine"))
        EXPECT_EQ(std::get<2>(column), 0) << std::get<0>(column);
    EXPECT_EQ(columnsOf("applied_movements"),
              (std::vector<Column>{{"movement_uuid", "TEXT", 0, null}, {"applied_at", "TEXT", 0, null}}));
    EXPECT_EQ(columnsOf("sync_ack"),
              (std::vector<Column>{{"sync_id", "TEXT", 0, null}, {"type", "TEXT", 0, null}, {"status", "TEXT", 1, null},
                                   {"created_at", "TEXT", 1, null}, {"updated_at", "TEXT", 0, null},
                                   {"acknowledged_at", "TEXT", 0, null}}));

    // SQLite creates the sqlite_autoindex entries itself for primary keys and unique constraints,
    // so they are filtered out. What remains must match exactly, so adding or dropping an index
    // means updating this list.
    EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%' "
                    "ORDER BY name"),
              (std::vector<std::string>{"idx_caisse_movements_uuid_key", "idx_local_entities_cash_orphan",
                                        "idx_local_entities_cash_product_mention",
                                        "idx_local_entities_device_id",
                                        "idx_local_entities_entity_uuid", "idx_local_entities_record_day", "idx_local_entities_record_key",
                                        "idx_local_entities_resource_updated_at",
                                        "idx_local_entities_stock_movement_order", "idx_local_entities_sync_status", "idx_local_entities_tenant_id",
                                        "idx_local_entities_updated_at",
                                        "idx_stock_movement_packed_facts_resolved_reference",
                                        "idx_stock_movement_packed_facts_unsettled_reference",
                                        "idx_stock_movement_packed_facts_unsettled_uuid",
                                        "idx_stock_movements_business_key", "idx_stock_movements_uuid_key", "idx_sync_ack_status",
                                        "idx_sync_queue_created_at", "idx_sync_queue_entity_uuid",
                                        "idx_sync_queue_status", "uniq_local_entities_resource_entity_uuid",
                                        "uniq_sync_queue_entity_action"}));
    EXPECT_EQ(texts("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// One queue row per (entity_uuid, type, action) whatever its status; one record
// per (resource, entity_uuid).
TEST_F(LocalDatabaseFileTest, UniqueRulesOfANewFile)
{
    // Just the id and the status are bound. The uuid, type and action stay fixed, so a second
    // insert collides although both bound values differ.
    const QString queueInsert = "INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, "
                                "created_at, updated_at) VALUES (?, 'product', 'create', 'l', 'u1', '{}', ?, 't', 't')";
    exec(queueInsert, Json::array({"q1", "synced"}));
    // Caught by hand rather than with EXPECT_THROW, because the kind of error is checked as well.
    try {
        exec(queueInsert, Json::array({"q2", "pending"}));
        FAIL() << "second queue row accepted";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.isConstraintViolation());
    }
    const QString entityInsert = "INSERT INTO local_entities (id, resource, payload, entity_uuid, sync_status, "
                                 "created_at, updated_at) VALUES (?, ?, '{}', 'u1', 'pending', 't', 't')";
    exec(entityInsert, Json::array({"e1", "products"}));
    EXPECT_THROW(exec(entityInsert, Json::array({"e2", "products"})), DatabaseError);
    // Same uuid under another resource: the pair differs, so one row is inserted.
    EXPECT_EQ(exec(entityInsert, Json::array({"e3", "clients"})), 1);
    // Rows without a UUID never collide.
    exec("UPDATE local_entities SET entity_uuid = NULL");
    // e3 and e4 are both clients with a NULL uuid, and SQLite treats NULLs in a unique index as
    // distinct. With e1 that leaves 3 rows, e2 having been refused.
    EXPECT_EQ(exec(QString(entityInsert).replace("'u1'", "NULL"), Json::array({"e4", "clients"})), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities"), 3);
}

// There is no downgrade: a newer file keeps its schema and is stamped 12.
TEST_F(LocalDatabaseFileTest, NewerFileOpensUnchangedAtTheCurrentVersion)
{
    // The file is built without LocalDatabase. Its local_entities has two columns and an index of
    // its own, so any schema step run on it would alter the snapshot.
    SqliteConnection file;
    file.open(DatabaseFactoryService::getDatabaseFilePath("future@example.com").toStdString());
    file.execute("CREATE TABLE local_entities (id TEXT PRIMARY KEY, novel TEXT)");
    file.execute("CREATE INDEX idx_novel ON local_entities(novel)");
    file.execute("PRAGMA user_version = 13");
    const Json before = sqlMaster(file);
    file.close();

    // Closed again so that the file is inspected as an open and close leave it on disk.
    awaitTask(db().init("future@example.com"));
    awaitTask(db().close());

    file.open(DatabaseFactoryService::getDatabaseFilePath("future@example.com").toStdString());
    EXPECT_EQ(sqlMaster(file), before);
    EXPECT_EQ(file.queryFirst("PRAGMA user_version")->front(), 12);
}

// A file already at the current version opens without a transaction: it opens even while
// another connection holds the write lock.
TEST_F(LocalDatabaseFileTest, CurrentFileOpensWithoutATransaction)
{
    // The first init creates the file and brings it to the current version. Without the close, the
    // second init would be ignored as a repeat of the same id and nothing would be opened.
    awaitTask(db().init("busy@example.com"));
    awaitTask(db().close());
    SqliteConnection other;
    other.open(DatabaseFactoryService::getDatabaseFilePath("busy@example.com").toStdString());
    // BEGIN IMMEDIATE takes the write lock at once, without a write. In WAL mode readers carry on,
    // so opening succeeds as long as it does not try to write.
    other.execute("BEGIN IMMEDIATE");
    awaitTask(db().init("busy@example.com"));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities"), 0);
    other.execute("ROLLBACK");
}

// The first request opens the no-user file; concurrent first requests share one opening.
TEST_F(LocalDatabaseFileTest, ConcurrentFirstRequestsOpenTheFileOnce)
{
    // Both requests are made before either is awaited, so the second arrives while the first
    // opening is still unfinished.
    auto first = db().databaseSafely();
    auto second = db().databaseSafely();
    const DbExecutor a = awaitTask(std::move(first));
    const DbExecutor b = awaitTask(std::move(second));
    EXPECT_EQ(a.connectionId(), b.connectionId());
    EXPECT_TRUE(a.filePath().endsWith("/databases/ordamontex_local.db"));
    // Opening the no-user file does not set an id. This state differs from init(""), which stores
    // an empty one.
    EXPECT_FALSE(db().currentUserId().has_value());
}

TEST_F(LocalDatabaseFileTest, InitSwitchesFilesAndIgnoresTheSameId)
{
    awaitTask(db().init("anna@example.com"));
    const auto opened = awaitTask(db().databaseSafely()).connectionId();
    EXPECT_TRUE(db().currentFilePath().endsWith("/ordamontex_anna@example.com.db"));

    // Ready without a turn of the event loop: a repeated id returns at once, and the connection id
    // below shows that nothing was reopened.
    auto again = db().init("anna@example.com");
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(awaitTask(db().databaseSafely()).connectionId(), opened);

    // An empty id is still a switch: it closes Anna's file and opens the no-user file on a new
    // connection.
    awaitTask(db().init(""));
    EXPECT_EQ(db().currentUserId(), QString());
    EXPECT_TRUE(db().currentFilePath().endsWith("/databases/ordamontex_local.db"));
    EXPECT_NE(awaitTask(db().databaseSafely()).connectionId(), opened);
}

// A user id from outside never leads out of the databases folder.
TEST_F(LocalDatabaseFileTest, HostileUserIdStaysInsideTheFolder)
{
    awaitTask(db().init("../../evil@example.com"));
    const QFileInfo file(db().currentFilePath());
    EXPECT_TRUE(file.exists());
    // The folder that holds the file must be the databases folder itself, not merely some folder
    // below it. The next check makes sure that no file was dropped in the data folder.
    EXPECT_EQ(file.absolutePath(), QFileInfo(DatabaseFactoryService::databasesDir()).absoluteFilePath());
    EXPECT_EQ(QDir(AppPaths::dataDir()).entryList(QDir::Files), QStringList());
}

// Requests made while a switch runs wait for it and reach the new file only.
TEST_F(LocalDatabaseFileTest, RequestsDuringASwitchReachTheNewFile)
{
    awaitTask(db().init("old@example.com"));
    // A marker table that exists in the old file alone. The count of 0 below therefore proves that
    // the query ran on the new one.
    exec("CREATE TABLE only_in_old (x)");
    auto switching = db().init("new@example.com");
    auto during = db().query("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'only_in_old'");
    auto executor = db().databaseSafely();
    // The requests are awaited before the switch itself, so they have to wait for it on their own.
    EXPECT_EQ(awaitTask(std::move(during)).at(0)["n"], 0);
    EXPECT_TRUE(awaitTask(std::move(executor)).filePath().endsWith("/ordamontex_new@example.com.db"));
    awaitTask(std::move(switching));
    EXPECT_EQ(db().currentUserId(), QString("new@example.com"));
}

// A failing open reaches every waiter with the same error, keeps no connection,
// and the next request tries again.
TEST_F(LocalDatabaseFileTest, FailedOpenIsRetriedByTheNextRequest)
{
    const QString path = DatabaseFactoryService::getDatabaseFilePath("blocked@example.com");
    // SQLite cannot open a directory as a database, which makes the open fail in a repeatable way.
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    auto init = db().init("blocked@example.com");
    auto waiter = db().query("SELECT 1");
    EXPECT_THROW(awaitTask(std::move(init)), DatabaseError);
    EXPECT_THROW(awaitTask(std::move(waiter)), DatabaseError);
    EXPECT_FALSE(db().isOpen());
    // The failed id is kept. The retry below therefore goes to the same path instead of falling
    // back to the no-user file.
    EXPECT_EQ(db().currentUserId(), QString("blocked@example.com"));

    // The obstacle has to go first, or the next request would fail in the same way. No second init
    // is needed: the plain query reopens the file.
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_EQ(db().currentFilePath(), path);
}

// Closing with nothing open does not pause; concurrent closes share one closing.
TEST_F(LocalDatabaseFileTest, CloseIsSingleFlightAndFreeWhenNothingIsOpen)
{
    // With an hour's delay, a close that paused for no reason could not be ready at once.
    db().setCloseSettleDelayForTesting(std::chrono::hours(1));
    auto idle = db().close();
    EXPECT_TRUE(idle.isReady());

    // The real close below is awaited to its end, so the delay must be short again.
    db().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
    awaitTask(db().init("closing@example.com"));
    auto first = db().close();
    auto second = db().close();
    // The second call waits on the first instead of queueing for the mutex.
    EXPECT_EQ(db()._dbMutex().waiterCount(), 0);
    EXPECT_FALSE(second.isReady());
    // Just the second task is awaited; the first being ready afterwards shows that both ended with
    // the same closing.
    awaitTask(std::move(second));
    EXPECT_TRUE(first.isReady());
    EXPECT_FALSE(db().isOpen());
    // The close also forgets the user, which is why the next request does not return to that
    // user's file.
    EXPECT_FALSE(db().currentUserId().has_value());
    // The next request opens the no-user file.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM local_entities"), 0);
    EXPECT_TRUE(db().currentFilePath().endsWith("/ordamontex_local.db"));
}

// After closing an open file, close pauses before it completes and keeps the
// mutex meanwhile.
TEST_F(LocalDatabaseFileTest, ClosePausesAfterClosingTheFile)
{
    awaitTask(db().init("pause@example.com"));
    // A write makes sure there is a -wal file, whose removal later signals that the connection has
    // closed.
    exec("INSERT INTO applied_movements VALUES ('m', 't')");
    const QString wal = db().currentFilePath() + "-wal";
    ASSERT_TRUE(QFileInfo::exists(wal));
    db().setCloseSettleDelayForTesting(std::chrono::hours(1));
    auto closing = db().close();
    // The last connection to a WAL file removes the -wal file when it closes.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QFileInfo::exists(wal); }));
    // Gives the closing task a chance to finish if it did not pause, so the next check is not
    // passed merely for lack of a turn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(closing.isReady());
    // While the lock is held, work that needs the mutex cannot start on a new connection during
    // the pause.
    EXPECT_TRUE(db()._dbMutex().isLocked());
}

// A statement sent after a close began never reaches the connection being closed.
TEST_F(LocalDatabaseFileTest, StatementDuringCloseWaitsAndReopens)
{
    awaitTask(db().init("leaving@example.com"));
    auto closing = db().close();
    // Requested before the close has finished, so it must wait and then open a file itself. The
    // user is forgotten by then, so it gets the no-user file.
    auto after = db().databaseSafely();
    const DbExecutor executor = awaitTask(std::move(after));
    EXPECT_TRUE(closing.isReady());
    EXPECT_TRUE(executor.filePath().endsWith("/ordamontex_local.db"));
}

// Tearing the database down in the middle of a transaction neither hangs nor
// commits the unfinished work.
TEST_F(LocalDatabaseFileTest, DestroyingMidTransactionRollsBack)
{
    awaitTask(db().init("teardown@example.com"));
    // Never completed, so the action stays suspended with its transaction open. The lambda holds a
    // shared pointer, which keeps the gate alive for as long as the suspended action needs it.
    auto gate = std::make_shared<AsyncCompletion>();
    bool inserted = false;
    auto pending = db().transaction([gate, &inserted](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("INSERT INTO applied_movements VALUES ('m', 't')");
        inserted = true;
        co_await gate->wait();
    });
    // Without this wait the teardown could come before the insert, and the count of 0 below would
    // prove nothing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return inserted; }));
    SingletonRegistry::destroyAll();

    // A fresh connection sees committed rows alone, so it shows what the teardown left in the
    // file.
    SqliteConnection file;
    file.open(DatabaseFactoryService::getDatabaseFilePath("teardown@example.com").toStdString());
    EXPECT_EQ(file.queryFirst("SELECT COUNT(*) AS n FROM applied_movements")->at("n"), 0);
}

} // namespace
