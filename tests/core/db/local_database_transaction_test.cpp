#include "core/db/local_database.h"

#include "core/db/database_error.h"
#include "core/db/sql_args.h"
#include "support/local_database_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;

class LocalDatabaseTransactionTest : public LocalDatabaseTest {
public:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        exec("CREATE TABLE log (v)");
    }
};

QCoro::Task<> loggedStep(DbTxn& txn, std::vector<std::string>& log, std::string name)
{
    log.push_back("start " + name);
    co_await txn.execute("INSERT INTO log VALUES (?)", sqlArgs(name));
    co_await txn.query("SELECT COUNT(*) FROM log");
    log.push_back("end " + name);
}

// The action's result comes back, whatever its type, and its work is committed.
TEST_F(LocalDatabaseTransactionTest, TransactionCommitsAndReturnsTheResult)
{
    const Json result = awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<Json> {
        co_await txn.execute("INSERT INTO log VALUES ('a')");
        const qint64 rowid = co_await txn.insert("INSERT INTO log VALUES ('b')");
        co_return Json{{"rowid", rowid}, {"in_txn", txn.isTransaction()}};
    }));
    EXPECT_EQ(result.dump(), R"({"rowid":2,"in_txn":true})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM log"), 2);
    awaitTask(db().runTransaction([](DbTxn& txn) -> QCoro::Task<> { co_await txn.execute("DELETE FROM log"); }));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM log"), 0);
}

// Three calls made in one turn run one after another, in call order.
TEST_F(LocalDatabaseTransactionTest, RunTransactionsRunInCallOrder)
{
    std::vector<std::string> log;
    std::vector<QCoro::Task<>> calls;
    for (const std::string name : {"1", "2", "3"})
        calls.push_back(db().runTransaction([&log, name](DbTxn& txn) { return loggedStep(txn, log, name); }));
    for (auto& call : calls)
        awaitTask(std::move(call));
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    EXPECT_EQ(texts("SELECT v FROM log ORDER BY rowid"), (std::vector<std::string>{"1", "2", "3"}));
}

// A throwing action leaves no trace, its error reaches the caller unchanged, and
// the next waiter runs.
TEST_F(LocalDatabaseTransactionTest, ThrowingActionRollsBackAndReleasesTheMutex)
{
    auto failing = db().runTransaction([](DbTxn& txn) -> QCoro::Task<int> {
        co_await txn.execute("INSERT INTO log VALUES ('lost')");
        throw std::logic_error("SALE_ROLLBACK_FAILED");
    });
    auto next = db().runTransaction([](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("INSERT INTO log VALUES ('kept')");
    });
    try {
        awaitTask(std::move(failing));
        FAIL() << "failure swallowed";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "SALE_ROLLBACK_FAILED");
    }
    awaitTask(std::move(next));
    EXPECT_EQ(texts("SELECT v FROM log"), std::vector<std::string>{"kept"});
    EXPECT_FALSE(db()._dbMutex().isLocked());
}

// A failing statement fails the whole transaction, as a unique rule does for a
// record and its queue row.
TEST_F(LocalDatabaseTransactionTest, FailingStatementRollsBackEarlierOnes)
{
    exec("CREATE UNIQUE INDEX log_v ON log(v)");
    EXPECT_THROW(awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<> {
                     co_await txn.execute("INSERT INTO log VALUES ('x')");
                     co_await txn.execute("INSERT INTO log VALUES ('x')");
                 })),
                 DatabaseError);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM log"), 0);
}

// A statement on the connection issued during a transaction waits for its end.
TEST_F(LocalDatabaseTransactionTest, PlainStatementWaitsForTheTransaction)
{
    bool waitedDuringTransaction = false;
    QCoro::Task<std::vector<Json>> plain;
    awaitTask(db().transaction([&](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("INSERT INTO log VALUES ('a')");
        plain = db().query("SELECT COUNT(*) AS n FROM log");
        // Queued after the plain statement: had that one run, its answer would
        // have been delivered before this one's.
        co_await txn.execute("INSERT INTO log VALUES ('b')");
        waitedDuringTransaction = !plain.isReady();
    }));
    EXPECT_TRUE(waitedDuringTransaction);
    EXPECT_EQ(awaitTask(std::move(plain)).at(0)["n"], 2);
}

// Transactions do not overlap: both actions start at once, but the second's
// statements run after the first committed, so each sees the other's rows
// either all or not at all.
TEST_F(LocalDatabaseTransactionTest, PlainTransactionsDoNotInterleave)
{
    std::vector<std::string> seen;
    const auto step = [&seen](std::string name) {
        return [&seen, name](DbTxn& txn) -> QCoro::Task<> {
            co_await txn.execute("INSERT INTO log VALUES (?)", sqlArgs(name));
            const std::vector<Json> rows = co_await txn.query("SELECT group_concat(v, ',') AS vs FROM log");
            co_await txn.execute("INSERT INTO log VALUES (?)", sqlArgs(name + "'"));
            seen.push_back(name + ":" + rows.at(0).at("vs").get<std::string>());
        };
    };
    auto first = db().transaction(step("1"));
    auto second = db().transaction(step("2"));
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(seen, (std::vector<std::string>{"1:1", "2:1,1',2"}));
    EXPECT_EQ(texts("SELECT v FROM log ORDER BY rowid"), (std::vector<std::string>{"1", "1'", "2", "2'"}));
}

// A transaction handle kept past its end fails instead of hanging.
TEST_F(LocalDatabaseTransactionTest, HandleUsedAfterTheEndFails)
{
    std::optional<DbTxn> kept;
    awaitTask(db().transaction([&kept](DbTxn& txn) -> QCoro::Task<> {
        kept = txn;
        co_return;
    }));
    try {
        awaitTask(kept->execute("INSERT INTO log VALUES ('late')"));
        FAIL() << "statement ran after the transaction ended";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "DB_TRANSACTION_NOT_OPEN");
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM log"), 0);
}

// The executor passes a caller's transaction through, else gives the connection.
TEST_F(LocalDatabaseTransactionTest, ExecutorFollowsTheCallersTransaction)
{
    EXPECT_FALSE(awaitTask(db()._executor()).isTransaction());
    awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<> {
        const DbExecutor executor = co_await LocalDatabase::instance()._executor(&txn);
        EXPECT_TRUE(executor.isTransaction());
        co_await executor.execute("INSERT INTO log VALUES ('via executor')");
    }));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM log"), 1);
}

// Many statements in one job on the worker, inside a transaction.
TEST_F(LocalDatabaseTransactionTest, RunGivesTheRawConnectionInOrder)
{
    const qint64 total = awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<qint64> {
        co_return co_await txn.run([](SqliteConnection& c) {
            for (int i = 0; i < 100; ++i)
                c.execute("INSERT INTO log VALUES (?)", Json::array({i}));
            return c.queryFirst("SELECT COUNT(*) AS n FROM log")->at("n").get<qint64>();
        });
    }));
    EXPECT_EQ(total, 100);
    EXPECT_EQ(awaitTask(db().run([](SqliteConnection& c) { return c.inTransaction(); })), false);
}

// Ids of an "IN (...)" list are bound like every other value.
TEST_F(LocalDatabaseTransactionTest, InListIsBound)
{
    exec("INSERT INTO log VALUES ('a'), ('b'), ('c')");
    const Json ids = sqlArgs("a", "c", "x') OR ('1'='1");
    EXPECT_EQ(texts("SELECT v FROM log WHERE v IN (" + sqlPlaceholders(3) + ") ORDER BY v", ids),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(rows("SELECT v FROM log WHERE v IN (" + sqlPlaceholders(0) + ")").empty());
}

// close waits for a runTransaction that is running and lets it commit.
TEST_F(LocalDatabaseTransactionTest, CloseWaitsForARunningTransaction)
{
    awaitTask(db().init("shop@example.com"));
    exec("CREATE TABLE sales (v)");
    auto gate = std::make_shared<AsyncCompletion>();
    bool inserted = false;
    auto running = db().runTransaction([gate, &inserted](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("INSERT INTO sales VALUES ('sale')");
        inserted = true;
        co_await gate->wait();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return inserted; }));
    auto closing = db().close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(closing.isReady());
    gate->complete();
    awaitTask(std::move(closing));
    EXPECT_TRUE(running.isReady());
    awaitTask(db().init("shop@example.com"));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sales"), 1);
}

// A runTransaction queued behind the close of a switch runs on the new file;
// one queued before it runs on the old one.
TEST_F(LocalDatabaseTransactionTest, TransactionsQueuedAroundASwitchUseTheRightFile)
{
    awaitTask(db().init("old@example.com"));
    auto gate = std::make_shared<AsyncCompletion>();
    QString beforeFile;
    QString afterFile;
    auto before = db().runTransaction([gate, &beforeFile](DbTxn& txn) -> QCoro::Task<> {
        co_await gate->wait();
        beforeFile = txn.filePath();
        co_await txn.execute("INSERT INTO applied_movements VALUES ('m', 't')");
    });
    auto switching = db().init("new@example.com");
    auto after = db().runTransaction([&afterFile](DbTxn& txn) -> QCoro::Task<> {
        afterFile = txn.filePath();
        co_return;
    });
    gate->complete();
    awaitTask(std::move(before));
    awaitTask(std::move(switching));
    awaitTask(std::move(after));
    EXPECT_TRUE(beforeFile.endsWith("ordamontex_old@example.com.db"));
    EXPECT_TRUE(afterFile.endsWith("ordamontex_new@example.com.db"));
}

// A mutex holder that got the lock before a switch asked for it is not made to
// wait for that switch (which waits for the holder): it runs on the current file.
TEST_F(LocalDatabaseTransactionTest, HolderAheadOfASwitchDoesNotDeadlock)
{
    awaitTask(db().init("old@example.com"));
    AsyncMutex& mutex = db()._dbMutex();
    awaitTask([](AsyncMutex& m) -> QCoro::Task<> { co_await m.acquire(); }(mutex));
    QString file;
    auto holder = db().runTransaction([&file](DbTxn& txn) -> QCoro::Task<> {
        file = txn.filePath();
        co_return;
    });
    mutex.release(); // handed to `holder` in a later turn
    auto switching = db().init("new@example.com");
    awaitTask(std::move(holder));
    awaitTask(std::move(switching));
    EXPECT_TRUE(file.endsWith("ordamontex_old@example.com.db"));
    EXPECT_TRUE(db().currentFilePath().endsWith("ordamontex_new@example.com.db"));
}

} // namespace
