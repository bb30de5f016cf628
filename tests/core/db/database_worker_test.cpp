#include "core/db/database_worker.h"

#include "core/db/database_error.h"
#include "core/db/database_worker_host.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

class DatabaseWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        worker = DatabaseWorker::start(host, dir.filePath("w.db"));
        testsupport::awaitTask(run(DatabaseJob::kConnectionLane, [path = dir.filePath("w.db").toStdString()](SqliteConnection& c) {
            c.open(path);
            c.execute("CREATE TABLE t (v)");
        }));
    }

    template <typename F>
    auto run(DatabaseWorker::Lane lane, F function) -> QCoro::Task<std::invoke_result_t<F&, SqliteConnection&>>
    {
        co_return co_await worker->submit(lane, std::move(function));
    }

    qint64 count()
    {
        return testsupport::awaitTask(run(DatabaseJob::kConnectionLane, [](SqliteConnection& c) {
            return c.queryFirst("SELECT COUNT(*) AS n FROM t")->at("n").get<qint64>();
        }));
    }

    QTemporaryDir dir;
    DatabaseWorkerHost host;
    std::shared_ptr<DatabaseWorker> worker;
};

// Rows read on the worker are freed later on other threads. None of those
// small blocks may be left unmerged in the allocator (its fast bins) for the
// worker's next large allocation to merge all at once: after a rebuild, that
// pass held the first write for seconds.
TEST_F(DatabaseWorkerTest, SmallBlocksReadOnTheWorkerAreNotLeftForItsNextAllocation)
{
    const std::size_t before = mallinfo2().smblks;
    std::vector<std::string> rows = testsupport::awaitTask(run(DatabaseJob::kConnectionLane, [](SqliteConnection&) {
        return std::vector<std::string>(20000, std::string(40, 'r'));
    }));
    ASSERT_EQ(rows.size(), 20000u);
    rows = {};
    EXPECT_LE(mallinfo2().smblks, before);
}

// Every job queued before stop runs; a job queued after it fails at once.
TEST_F(DatabaseWorkerTest, StopRunsEveryQueuedJobThenRefusesNewOnes)
{
    std::atomic<int> ran{0};
    std::vector<DbFuture<void>> futures;
    for (int i = 0; i < 50; ++i) {
        futures.push_back(worker->submit(DatabaseJob::kConnectionLane, [&ran, i](SqliteConnection& c) {
            c.execute("INSERT INTO t VALUES (?)", Json::array({i}));
            ++ran;
        }));
    }
    worker->stop();
    EXPECT_EQ(ran.load(), 50);
    auto late = [](std::shared_ptr<DatabaseWorker> w) -> QCoro::Task<> {
        co_await w->submit(DatabaseJob::kConnectionLane, [](SqliteConnection&) {});
    }(worker);
    ASSERT_TRUE(late.isReady());
    try {
        testsupport::awaitTask(std::move(late));
        FAIL() << "a job ran after stop";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "DATABASE_CLOSED");
    }
}

// While a lane is open, connection jobs wait; the lane's own jobs go first.
TEST_F(DatabaseWorkerTest, ConnectionJobsWaitForTheOpenTransaction)
{
    const auto lane = worker->newTransactionLane();
    testsupport::awaitTask([](std::shared_ptr<DatabaseWorker> w, DatabaseWorker::Lane l) -> QCoro::Task<> {
        co_await w->begin(l, "BEGIN IMMEDIATE");
    }(worker, lane));
    auto plain = run(DatabaseJob::kConnectionLane, [](SqliteConnection& c) { return c.inTransaction(); });
    testsupport::awaitTask(run(lane, [](SqliteConnection& c) { c.execute("INSERT INTO t VALUES (1)"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(plain.isReady());
    testsupport::awaitTask([](std::shared_ptr<DatabaseWorker> w, DatabaseWorker::Lane l) -> QCoro::Task<> {
        co_await w->commit(l);
    }(worker, lane));
    // It ran after the commit, outside any transaction.
    EXPECT_FALSE(testsupport::awaitTask(std::move(plain)));
}

// A transaction handle used after its end fails instead of waiting forever.
TEST_F(DatabaseWorkerTest, JobOfAnEndedLaneFails)
{
    const auto lane = worker->newTransactionLane();
    testsupport::awaitTask([](std::shared_ptr<DatabaseWorker> w, DatabaseWorker::Lane l) -> QCoro::Task<> {
        co_await w->begin(l, "BEGIN IMMEDIATE");
        co_await w->commit(l);
    }(worker, lane));
    try {
        testsupport::awaitTask(run(lane, [](SqliteConnection& c) { c.execute("INSERT INTO t VALUES (1)"); }));
        FAIL() << "statement ran outside its transaction";
    } catch (const DatabaseError& error) {
        EXPECT_STREQ(error.what(), "DB_TRANSACTION_NOT_OPEN");
    }
    EXPECT_EQ(count(), 0);
}

// Stopping while a transaction's owner will never end it: the transaction is
// rolled back and the jobs held behind it still run.
TEST_F(DatabaseWorkerTest, StopRollsBackAnAbandonedTransaction)
{
    const auto lane = worker->newTransactionLane();
    testsupport::awaitTask([](std::shared_ptr<DatabaseWorker> w, DatabaseWorker::Lane l) -> QCoro::Task<> {
        co_await w->begin(l, "BEGIN IMMEDIATE");
        co_await w->submit(l, [](SqliteConnection& c) { c.execute("INSERT INTO t VALUES ('lost')"); });
    }(worker, lane));
    std::atomic<qint64> seen{-1};
    auto held = worker->submit(DatabaseJob::kConnectionLane, [&seen](SqliteConnection& c) {
        seen = c.queryFirst("SELECT COUNT(*) AS n FROM t")->at("n").get<qint64>();
    });
    worker->stop();
    EXPECT_EQ(seen.load(), 0);
}

// Once the file is quiet the worker copies the write-ahead log into it, with
// no commit paying for the copy: the rows reach the file itself although the
// log is far below the size at which a commit would copy it.
TEST_F(DatabaseWorkerTest, QuietFileTakesItsLogInWithoutACommitWaiting)
{
    testsupport::awaitTask(run(DatabaseJob::kConnectionLane, [](SqliteConnection& c) {
        c.queryFirst("PRAGMA journal_mode=WAL");
        c.execute("PRAGMA wal_autocheckpoint=10000");
        c.execute("BEGIN");
        for (int i = 0; i < 200; ++i)
            c.execute("INSERT INTO t VALUES (?)", Json::array({std::string(1000, static_cast<char>('a' + i % 26))}));
        c.execute("COMMIT");
    }));
    const QString file = dir.filePath("w.db");
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFileInfo(file).size() > 200 * 1000; }));
    EXPECT_EQ(count(), 200);
}

} // namespace
