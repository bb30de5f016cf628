#include "core/db/alias_repair_store.h"

#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::awaitTask;

using AliasRepairStoreTest = SyncQueueTest;

// Renames "old" to "new" under `ref`.
bool renameRef(Json& payload)
{
    if (payload.value("ref", "") != "old")
        return false;
    payload["ref"] = "new";
    return true;
}

// A repair scans, then rewrites: a local write made in between is rewritten
// with the row, never replaced by the scanned copy.
TEST_F(AliasRepairStoreTest, RewritesTheRowAsItIsNowNotAsItWasScanned)
{
    putRow({.id = "s1", .resource = "sales", .payload = R"({"ref":"old"})", .status = "rejected"});
    const std::vector<Json> scanned = awaitTask(entities().getEntitiesByResource("sales"));
    ASSERT_EQ(scanned.size(), 1U);
    exec("UPDATE local_entities SET payload = ? WHERE id = 's1'", sqlArgs(R"({"ref":"old","note":"written meanwhile"})"));

    EXPECT_TRUE(awaitTask(AliasRepairStore::rewriteEntity("sales", "s1", renameRef,
                                                          AliasRepairStore::StatusRule::SyncedStaysElsePending)));
    EXPECT_EQ(storedPayload("s1"), Json({{"ref", "new"}, {"note", "written meanwhile"}}));
    EXPECT_EQ(storedRow("s1").at("sync_status"), "pending");

    // Written meanwhile without the reference: nothing left to rewrite.
    putRow({.id = "s2", .resource = "sales", .payload = R"({"ref":"old"})", .status = "waiting_dependency"});
    exec("UPDATE local_entities SET payload = '{\"ref\":\"other\"}' WHERE id = 's2'");
    EXPECT_FALSE(awaitTask(AliasRepairStore::rewriteEntity("sales", "s2", renameRef,
                                                           AliasRepairStore::StatusRule::WaitingDependencyToPending)));
    EXPECT_EQ(storedRow("s2").at("sync_status"), "waiting_dependency");
    // Another resource's row of the same id is not this one.
    EXPECT_FALSE(awaitTask(AliasRepairStore::rewriteEntity("clients", "s1", renameRef,
                                                           AliasRepairStore::StatusRule::SyncedStaysElsePending)));
}

// A queued item taken by the push between the scan and the rewrite stays as
// the push left it; one edited meanwhile is rewritten as edited.
TEST_F(AliasRepairStoreTest, QueueItemsAreRewrittenOnlyWhileStillWaiting)
{
    const QStringList statuses = {"pending", "failed"};
    putQueueRow({.id = "q1", .payload = R"({"ref":"old"})", .status = "failed", .lastError = "HTTP 500"});
    putQueueRow({.id = "q2", .payload = R"({"ref":"old"})"});
    putQueueRow({.id = "q3", .payload = "[1]"});
    putQueueRow({.id = "q4", .type = "client", .payload = R"({"ref":"old"})"});

    const auto items = awaitTask(AliasRepairStore::queueItems(statuses, {"sale"}));
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].id, "q1");
    EXPECT_EQ(awaitTask(AliasRepairStore::queueItems(statuses)).size(), 3U);

    exec("UPDATE sync_queue SET payload = '{\"ref\":\"old\",\"qte\":3}' WHERE id = 'q1'");
    exec("UPDATE sync_queue SET status = 'processing' WHERE id = 'q2'");
    AliasRepairStore::QueueRewrite rewrite = [](Json& payload, Json& dependsOn) {
        dependsOn = "[\"new\"]";
        return renameRef(payload);
    };
    EXPECT_TRUE(awaitTask(AliasRepairStore::rewriteQueueItem("q1", statuses, rewrite)));
    EXPECT_FALSE(awaitTask(AliasRepairStore::rewriteQueueItem("q2", statuses, rewrite)));

    const Json q1 = queueRow("q1");
    EXPECT_EQ(Json::parse(q1.at("payload").get<std::string>()), Json({{"ref", "new"}, {"qte", 3}}));
    EXPECT_EQ(q1.at("status"), "pending");
    EXPECT_TRUE(q1.at("last_error").is_null());
    EXPECT_EQ(q1.at("depends_on"), "[\"new\"]");
    EXPECT_EQ(queueRow("q2").at("payload"), R"({"ref":"old"})");
}

} // namespace
