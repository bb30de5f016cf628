#include "core/db/db_executor.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/sync/pull_batch_writes.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::awaitTask;

namespace {

class PullBatchWritesTest : public EntityStoreTest {};

// A held write is sent with the next read, before it: the read sees every
// write added before it, in order, and nothing is left held.
TEST_F(PullBatchWritesTest, ReadSeesTheWritesHeldBeforeIt)
{
    putRow({"r1", "clients", R"({"nom":"Awa"})", "pending", std::string("u1")});
    auto body = [](DbTxn& txn) -> QCoro::Task<Json> {
        PullBatchWrites writes(txn);
        writes.execute("UPDATE local_entities SET sync_status = 'synced' WHERE id = ?", sqlArgs("r1"));
        writes.execute("UPDATE local_entities SET sync_status = 'merged' WHERE id = ?", sqlArgs("r1"));
        const bool heldBefore = writes.holdsWrites();
        const auto row = co_await writes.queryFirst("SELECT sync_status FROM local_entities WHERE id = ?", sqlArgs("r1"));
        co_return Json{{"held_before", heldBefore}, {"held_after", writes.holdsWrites()},
                       {"status", row ? row->value("sync_status", Json()) : Json()}};
    };
    const Json seen = awaitTask(db().runTransaction(std::move(body)));
    EXPECT_EQ(seen.at("held_before"), true);
    EXPECT_EQ(seen.at("held_after"), false);
    EXPECT_EQ(seen.at("status"), "merged");
    EXPECT_EQ(storedRow("r1").at("sync_status"), "merged");
}

// A write that fails fails the read (or flush) that carried it; the writes
// before it stay in the transaction, so the caller decides what to undo.
TEST_F(PullBatchWritesTest, FailingWriteReachesTheReadThatCarriedIt)
{
    putRow({"r1", "clients", R"({"nom":"Awa"})", "pending", std::string("u1")});
    auto body = [](DbTxn& txn) -> QCoro::Task<Json> {
        PullBatchWrites writes(txn);
        writes.execute("UPDATE local_entities SET sync_status = 'synced' WHERE id = ?", sqlArgs("r1"));
        writes.execute("INSERT INTO no_such_table (x) VALUES (?)", sqlArgs(1));
        bool failed = false;
        try {
            co_await writes.query("SELECT 1");
        } catch (const std::exception&) {
            failed = true; // the case under test
        }
        const auto row = co_await txn.queryFirst("SELECT sync_status FROM local_entities WHERE id = ?", sqlArgs("r1"));
        co_return Json{{"failed", failed}, {"status", row ? row->value("sync_status", Json()) : Json()}};
    };
    const Json seen = awaitTask(db().runTransaction(std::move(body)));
    EXPECT_EQ(seen.at("failed"), true);
    EXPECT_EQ(seen.at("status"), "synced");
}

} // namespace
