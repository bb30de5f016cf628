/*
 * Checks the life of the completion that others await while a sync runs: created by a start,
 * shared by overlapping starts, completed and dropped by the finish. The service is one shared
 * instance, so its state carries over from one call to the next.
 */
#include "core/sync/sync_transaction_state_service.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

namespace {

// Takes the pointer by value, so the coroutine keeps the completion alive while suspended; the
// counter must outlive the task.
QCoro::Task<> countCompletion(std::shared_ptr<AsyncCompletion> completion, int* completed)
{
    co_await completion->wait();
    ++*completed;
}

// Starts do not nest: the first finish ends the sync and completes its completion once.
TEST(SyncTransactionStateService, OneFinishEndsOverlappingStarts)
{
    auto& service = SyncTransactionStateService::instance();
    EXPECT_FALSE(service.isSyncing());
    EXPECT_FALSE(service.syncCompleter());

    service.notifySyncStart();
    // Kept here because the service lets go of it at the finish.
    const auto completion = service.syncCompleter();
    ASSERT_TRUE(completion);
    service.notifySyncStart();
    EXPECT_EQ(service.syncCompleter(), completion);

    int completed = 0;
    auto waiter = testsupport::startTask(countCompletion(completion, &completed));
    EXPECT_EQ(completed, 0);

    service.notifySyncFinish();
    EXPECT_FALSE(service.isSyncing());
    EXPECT_FALSE(service.syncCompleter());
    EXPECT_TRUE(completion->isDone());
    waiter.result();
    EXPECT_EQ(completed, 1);

    service.notifySyncFinish();
    EXPECT_EQ(completed, 1);
}

// A finish without a start changes nothing; the next start gets a fresh completion.
TEST(SyncTransactionStateService, FinishWithoutStartDoesNothing)
{
    auto& service = SyncTransactionStateService::instance();
    service.notifySyncFinish();
    EXPECT_FALSE(service.isSyncing());
    EXPECT_FALSE(service.syncCompleter());

    service.notifySyncStart();
    // Holding the first completion also keeps its address from being reused, so the comparison
    // below is reliable.
    const auto first = service.syncCompleter();
    service.notifySyncFinish();
    service.notifySyncStart();
    EXPECT_TRUE(service.isSyncing());
    EXPECT_NE(service.syncCompleter(), first);
    EXPECT_FALSE(service.syncCompleter()->isDone());
}

} // namespace
