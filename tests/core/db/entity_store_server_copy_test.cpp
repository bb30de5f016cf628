/*
 * Overwrites a pending local row with a server copy, then runs four payloads through the rule that
 * picks a server id. Both tests await upsertServerEntity and read the row back with storedRow. The
 * first saves a session, so tenant and device are filled; the second saves none and expects an
 * empty tenant. The clock is never set, so the expected times hold only while FakeClock starts at
 * kNow.
 */
#include "core/db/entity_store.h"

#include "core/session/session_manager.h"
#include "support/entity_store_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

namespace {

using testsupport::awaitTask;

constexpr const char* kExpense = "de9e0000-0000-4000-8000-000000000001";
constexpr const char* kNow = "2026-01-15T10:00:00.000Z";

class UpsertServerEntity : public EntityStoreTest {
public:
    FakeClock clock;
    InMemorySecretStore secrets;
};

// A server copy replaces the local row whole, its creation time included, and
// is stamped with the session's tenant and device.
TEST_F(UpsertServerEntity, ReplacesTheLocalRowWhole)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "t-1", "srv-token", "dev-1"}));
    // Status, creation time and the `note` key differ from the server copy, so a value left over
    // from the local row would show.
    putRow({.id = kExpense, .resource = "depenses", .payload = R"({"montant":"5.00","note":"locale"})",
            .status = "pending", .entityUuid = kExpense, .createdAt = "2024-01-01T00:00:00.000Z"});

    awaitTask(entities().upsertServerEntity(kExpense, {{"id", 31}, {"montant", "7.50"}, {"sync_version", 4}}, "depenses",
                                      QString("31")));
    const Json row = storedRow(kExpense);
    // Comparing dumps pins key order as well as values: the given keys first, then the three that
    // the store adds.
    EXPECT_EQ(Json::parse(row.at("payload").get<std::string>()).dump(),
              Json({{"id", 31}, {"montant", "7.50"}, {"sync_version", 4}, {"entity_uuid", kExpense},
                    {"sync_status", "synced"}, {"last_synced_at", kNow}})
                  .dump());
    EXPECT_EQ(row.at("created_at"), kNow);
    EXPECT_EQ(row.at("updated_at"), kNow);
    EXPECT_EQ(row.at("synced_at"), kNow);
    EXPECT_EQ(row.at("server_id"), "31");
    EXPECT_EQ(row.at("sync_status"), "synced");
    EXPECT_EQ(row.at("sync_version"), 4);
    EXPECT_EQ(row.at("tenant_id"), "t-1");
    EXPECT_EQ(row.at("device_id"), "dev-1");
    EXPECT_EQ(count("local_entities"), 1);
}

// Without a given server id the payload's `server_id`, else its `id`, serves
// (trimmed; blank is none); a version of 0 is stored as 1.
TEST_F(UpsertServerEntity, TakesTheServerIdFromThePayload)
{
    struct Case {
        Json payload;
        Json serverId;
    };
    const std::vector<Case> cases = {
        {{{"server_id", " 8 "}, {"id", 9}}, "8"},
        {{{"id", 9}}, "9"},
        {{{"server_id", "  "}}, nullptr},
        {{{"nom", "Loyer"}}, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A UUID per case gives each payload a fresh row, so no case sees values of the one
        // before.
        const std::string uuid = "uuid-" + std::to_string(i);
        awaitTask(entities().upsertServerEntity(QString::fromStdString(uuid), cases[i].payload, "depense_categories"));
        const Json row = storedRow(uuid);
        EXPECT_EQ(row.at("server_id"), cases[i].serverId) << i;
        EXPECT_EQ(row.at("sync_version"), 1) << i;
        EXPECT_EQ(row.at("tenant_id"), "") << i;
        EXPECT_EQ(row.at("resource"), "depense_categories") << i;
    }
}

} // namespace
