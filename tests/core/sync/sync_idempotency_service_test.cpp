#include "core/sync/sync_idempotency_service.h"

#include "core/session/session_hooks.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::awaitTask;

class SyncIdempotencyServiceTest : public EntityStoreTest {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        putRow({.id = "c1", .resource = "clients", .payload = R"({"nom":"Awa","local_id":"c1","tel":"0812"})",
                .entityUuid = "uuid-c", .serverId = "12"});
    }

    static bool identical(Json payload, std::optional<QString> uuid, std::optional<QString> serverId)
    {
        return awaitTask(
            SyncIdempotencyService::instance().isIdenticalPayload("client", std::move(payload), uuid, serverId));
    }
};

// Local identifiers never make two payloads differ; key order does; a record
// found by neither key is not identical.
TEST_F(SyncIdempotencyServiceTest, ComparesPayloadsWithoutLocalIdentifiers)
{
    const Json same = {{"client_id", 5}, {"nom", "Awa"}, {"localId", "x"}, {"tel", "0812"}, {"caller_id", "y"}};
    EXPECT_TRUE(identical(same, QString("uuid-c"), std::nullopt));
    EXPECT_TRUE(identical(same, QString(""), QString("12")));
    EXPECT_TRUE(identical(same, QString("uuid-unknown"), QString("12")));
    EXPECT_FALSE(identical({{"tel", "0812"}, {"nom", "Awa"}}, QString("uuid-c"), std::nullopt));
    EXPECT_FALSE(identical({{"nom", "Awa"}, {"tel", "0813"}}, QString("uuid-c"), std::nullopt));
    EXPECT_FALSE(identical(same, QString("uuid-unknown"), QString("99")));
    EXPECT_FALSE(identical(same, std::nullopt, std::nullopt));
}

// Skipped payloads count only inside a batch; the runtime reset, registered as
// a session step when the service is made, forgets the batch.
TEST_F(SyncIdempotencyServiceTest, CountsSkippedPayloadsOfTheOpenBatchUntilReset)
{
    auto& service = SyncIdempotencyService::instance();
    service.recordSkippedPayload();
    EXPECT_TRUE(service.batchMetrics().empty());

    service.startBatch("batch_1");
    service.recordSkippedPayload();
    service.recordSkippedPayload();
    EXPECT_EQ(service.batchMetrics().at("skipped_payloads"), 2);
    EXPECT_EQ(service.batchMetrics().at("duplicates"), 0);

    ASSERT_TRUE(SessionHooks::isSet(SessionHooks::Hook::ResetSyncIdempotency));
    awaitTask(SessionHooks::run(SessionHooks::Hook::ResetSyncIdempotency));
    EXPECT_FALSE(service.currentBatchId());
    EXPECT_TRUE(service.batchMetrics().empty());
    service.recordSkippedPayload();
    EXPECT_TRUE(service.batchMetrics().empty());
    // The tables are not touched.
    EXPECT_EQ(count("local_entities"), 1);
}

} // namespace
