#include "core/sync/sync_notifier.h"

#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

using SyncCountsNotifierTest = SyncQueueTest;

// The counts start at zero, a refresh replaces them with the queue's seven
// counts, and a refresh that cannot read the queue keeps the last ones.
TEST_F(SyncCountsNotifierTest, StartsAtZeroRefreshesAndKeepsCountsOnFailure)
{
    SyncCountsNotifier& counts = SyncCountsNotifier::instance();
    EXPECT_EQ(counts.value(), (Json{{"pending", 0}, {"failed", 0}, {"synced", 0}}));

    putQueueRow({.id = "a", .entityUuid = "u1"});
    putQueueRow({.id = "b", .entityUuid = "u2"});
    putQueueRow({.id = "c", .entityUuid = "u3", .status = "failed"});
    int changes = 0;
    QObject::connect(&counts, &SyncCountsNotifier::changed, [&changes] { ++changes; });
    awaitTask(counts.refresh());
    EXPECT_EQ(changes, 1);
    for (const char* key : {"pending", "failed", "synced", "waiting_dependency", "syncing", "failed_final", "retry_waiting"})
        EXPECT_TRUE(counts.value().contains(key)) << key;
    EXPECT_EQ(counts.count("pending"), 2);
    EXPECT_EQ(counts.count("failed"), 1);

    exec("DROP TABLE sync_queue");
    const Json before = counts.value();
    EXPECT_NO_THROW(awaitTask(counts.refresh()));
    EXPECT_EQ(counts.value(), before);
    EXPECT_EQ(changes, 1);
}

// A missing, null or non-numeric count reads as zero.
TEST(SyncCountsNotifier, MissingOrNullCountReadsAsZero)
{
    SyncCountsNotifier counts;
    counts.setValue(Json{{"pending", nullptr}, {"failed", "x"}});
    EXPECT_EQ(counts.count("pending"), 0);
    EXPECT_EQ(counts.count("failed"), 0);
    EXPECT_EQ(counts.count("synced"), 0);
}

} // namespace
