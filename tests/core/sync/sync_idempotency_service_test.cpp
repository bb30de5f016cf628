#include "core/sync/sync_idempotency_service.h"

#include "core/platform/session_hooks.h"
#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEventsNamed;

constexpr const char* kMovementUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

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

// The written forms of a movement key come to one: trimmed, "uuid:" dropped,
// a server key cut to its id, the rest lower-cased; legacy keys to nothing.
TEST_F(SyncIdempotencyServiceTest, NormalizesMovementKeys)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {" uuid:ABCD ", "abcd"},
        {"server:42:7", "server:42"},
        {"server:42", "server:42"},
        {"server:", "server:"},
        {"server:Ab", "server:Ab"},
        {"SERVER:42", "server:42"},
        {"legacy-7", ""},
        {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", kMovementUuid},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(SyncIdempotencyService::normalizeMovementKey(key), expected) << key.toStdString();
}

class MovementLedgerTest : public SyncIdempotencyServiceTest {
public:
    static SyncIdempotencyService& service() { return SyncIdempotencyService::instance(); }
    static QString canonical(const QString& key)
    {
        return awaitTask(service().resolveCanonicalMovementKey(key, nullptr));
    }
    static bool applied(const QString& key) { return awaitTask(service().movementAlreadyApplied(key)); }
    static std::vector<std::string> ledger()
    {
        return texts("SELECT movement_uuid FROM applied_movements ORDER BY movement_uuid");
    }
};

// A server key resolves through the stored cash movement with that server id,
// then from the cache; an unresolved key is looked up again each time; the
// runtime reset empties the cache, the end of a batch does not.
TEST_F(MovementLedgerTest, ServerKeysResolveThroughStoredMovementsAndTheCache)
{
    putRow({.id = "m1", .resource = "caisse_movements", .payload = "{}",
            .entityUuid = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", .serverId = "42"});
    putRow({.id = "m2", .resource = "stock_movements", .payload = R"({"uuid":"from-payload"})", .entityUuid = "",
            .serverId = "43"});

    service().startBatch("batch_1");
    EXPECT_EQ(canonical(kMovementUuid), kMovementUuid);
    EXPECT_EQ(canonical("server:42"), kMovementUuid);
    EXPECT_EQ(service().serverKeyCache().at("server:42"), kMovementUuid);
    exec("DELETE FROM local_entities WHERE id = 'm1'");
    EXPECT_EQ(canonical("server:42:9"), kMovementUuid);
    // An empty entity UUID means no UUID for that row, even with one in the payload.
    EXPECT_EQ(canonical("server:43"), "server:43");
    EXPECT_EQ(canonical("server:99"), "server:99");
    EXPECT_EQ(service().batchMetrics().at("server_key_mapped"), 1);
    EXPECT_EQ(service().batchMetrics().at("cache_hits"), 1);
    EXPECT_EQ(service().batchMetrics().at("server_key_unresolved"), 2);
    EXPECT_EQ(service().serverKeyCache().size(), 1U);

    service().endBatch();
    EXPECT_TRUE(service().batchMetrics().empty());
    EXPECT_EQ(canonical("server:42"), kMovementUuid);
    service().resetForTesting();
    EXPECT_EQ(canonical("server:42"), "server:42");
}

// An entry recorded under a server key moves to the movement's UUID once it is
// known, whichever operation meets it; legacy keys are never recorded.
TEST_F(MovementLedgerTest, LedgerEntriesMoveFromServerKeysToUuids)
{
    awaitTask(service().markMovementApplied("server:42", nullptr));
    EXPECT_EQ(ledger(), std::vector<std::string>({"server:42"}));
    putRow({.id = "m1", .resource = "stock_movements", .entityUuid = kMovementUuid, .serverId = "42"});

    service().startBatch("batch_1");
    EXPECT_TRUE(applied("server:42"));
    EXPECT_EQ(ledger(), std::vector<std::string>({kMovementUuid}));
    EXPECT_TRUE(applied(QString(kMovementUuid).toUpper()));
    EXPECT_FALSE(applied("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    EXPECT_EQ(service().batchMetrics().at("duplicates"), 1);
    EXPECT_EQ(service().movementHitCounts().at(kMovementUuid), 1);

    // Marking by the server key once the UUID is known drops the old entry too.
    exec("INSERT INTO applied_movements (movement_uuid, applied_at) VALUES ('server:42', 'x')");
    awaitTask(service().markMovementApplied("server:42", nullptr));
    EXPECT_EQ(ledger(), std::vector<std::string>({kMovementUuid}));
    // The service's record beside the ledger's own: with the key as given and its canonical form.
    Json logged;
    for (const Json& record : loggedEventsNamed("MARK_MOVEMENT_APPLIED"))
        if (record.contains("canonical"))
            logged = record;
    ASSERT_TRUE(logged.is_object());
    EXPECT_EQ(logged.at("movement_uuid"), "server:42");
    EXPECT_EQ(logged.at("canonical"), kMovementUuid);
    EXPECT_EQ(logged.at("txn"), true);
    EXPECT_EQ(service().seenMovementKeys(), std::set<QString>({kMovementUuid}));
    EXPECT_EQ(service().movementHitCounts().at(kMovementUuid), 2);

    const auto eventsBefore = testsupport::loggedEvents().size();
    awaitTask(service().markMovementApplied("legacy-3", nullptr));
    EXPECT_FALSE(applied("legacy-3"));
    EXPECT_EQ(ledger(), std::vector<std::string>({kMovementUuid}));
    EXPECT_EQ(testsupport::loggedEvents().size(), eventsBefore);
}

// The operation ledger: recorded once, "" never read nor written, and an
// unreadable ledger answers "not applied".
TEST_F(SyncIdempotencyServiceTest, OperationLedger)
{
    auto& service = SyncIdempotencyService::instance();
    EXPECT_FALSE(awaitTask(service.operationAlreadyApplied("op-1")));
    awaitTask(service.markOperationApplied("op-1", "dev", "clients", 3, nullptr));
    awaitTask(service.markOperationApplied("op-1", "dev2", "clients", 4, nullptr));
    awaitTask(service.markOperationApplied("", "dev", "clients", 1, nullptr));
    EXPECT_TRUE(awaitTask(service.operationAlreadyApplied("op-1")));
    EXPECT_EQ(count("applied_operations"), 1);

    exec("DROP TABLE applied_operations");
    EXPECT_FALSE(awaitTask(service.operationAlreadyApplied("op-1")));
    EXPECT_FALSE(awaitTask(service.operationAlreadyApplied("")));
}

} // namespace
