#include "core/db/database_error.h"
#include "core/db/local_database.h"
#include "core/db/product_resolution_divergence.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEventCodes;
using testsupport::loggedEvents;

constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kOther = "cccccccc-0000-4000-8000-000000000003";
constexpr const char* kSeededStamp = "2024-01-01T00:00:00.000Z";

class DuplicateProductRepair : public EntityStoreTest {
public:
    static void product(const std::string& id, const std::string& uuid, const std::string& payload = "{}",
                        bool confirmed = false, const std::string& serverId = "42")
    {
        putRow({.id = id, .resource = "products", .payload = payload, .entityUuid = uuid, .serverId = serverId});
        if (confirmed)
            exec("UPDATE local_entities SET is_server_confirmed = 1 WHERE id = ?", sqlArgs(id));
    }

    static void movement(const std::string& id, const Json& payload)
    {
        putRow({.id = id, .resource = "stock_movements", .payload = payload.dump(), .entityUuid = "mv-" + id});
    }

    static void queueRow(const std::string& id, const std::string& localId, const std::string& entityUuid,
                         const std::string& type = "product", const std::string& action = "update")
    {
        exec("INSERT INTO sync_queue (id, type, action, local_id, entity_uuid, payload, status, created_at, "
             "updated_at) VALUES (?, ?, ?, ?, ?, '{}', 'pending', ?, ?)",
             sqlArgs(id, type, action, localId, entityUuid, kSeededStamp, kSeededStamp));
    }

    static Json payloadOf(const std::string& id) { return Json::parse(storedRow(id).at("payload").get<std::string>()); }

    static Json queueRowOf(const std::string& id)
    {
        return rows("SELECT entity_uuid, local_id, updated_at FROM sync_queue WHERE id = ?", sqlArgs(id)).at(0);
    }

    static std::vector<std::string> productUuids()
    {
        return texts("SELECT entity_uuid FROM local_entities WHERE resource = 'products' ORDER BY rowid");
    }

    static void repair() { awaitTask(repairs().repairDuplicateProductResolution()); }

    static std::vector<Json> eventsNamed(const std::string& code)
    {
        std::vector<Json> found;
        for (const Json& event : loggedEvents()) {
            if (event.value("event", "") == code)
                found.push_back(event);
        }
        return found;
    }

    // The message and details of the identity check's failure; "" when it passes.
    static std::pair<std::string, Json> checkFailure()
    {
        try {
            awaitTask(repairs().assertUniqueProductResolution());
        } catch (const ProductResolutionDivergence& divergence) {
            return {divergence.what(), divergence.details()};
        }
        return {"", Json()};
    }
};

// A payload naming its own UUID wins over the confirmed flag and over the
// movement count; every reference to the loser, its queue rows and its row follow.
TEST_F(DuplicateProductRepair, SelfConsistentProductWinsAndEverythingIsRepointed)
{
    product("pa", kA, Json({{"uuid", kA}, {"nom", "Pain"}}).dump());
    product("pb", kB, Json({{"nom", "Pain"}}).dump(), true);
    movement("m1", {{"produit_uuid", kB}, {"quantite", 1}});
    movement("m2", {{"product_uuid", "BBBBBBBB-0000-4000-8000-000000000002"}});
    movement("m3", {{"produit", {{"uuid", kB}, {"nom", "Pain"}}}});
    movement("m4", {{"product_uuid_resolved", kB}});
    movement("m5", {{"produit_id", 42}});
    movement("m6", {{"produit_uuid", kOther}, {"produit_id", 7}});
    movement("m7", "not json");
    queueRow("q1", "pb", kB);
    queueRow("q2", "pb", "unrelated-uuid", "stock_movement", "create");

    const auto [message, details] = checkFailure();
    EXPECT_EQ(message, "FATAL_PRODUCT_RESOLUTION_DIVERGENCE");
    EXPECT_EQ(details, Json({{"42", {kA, kB}}}));
    ASSERT_EQ(eventsNamed("FATAL_PRODUCT_RESOLUTION_DIVERGENCE").size(), 1U);
    EXPECT_EQ(eventsNamed("FATAL_PRODUCT_RESOLUTION_DIVERGENCE")[0].at("details"), details);

    repair();

    EXPECT_EQ(productUuids(), std::vector<std::string>{kA});
    EXPECT_EQ(payloadOf("m1").dump(), Json({{"produit_uuid", kA}, {"quantite", 1}, {"product_uuid", kA},
                                            {"product_uuid_resolved", kA}}).dump());
    EXPECT_EQ(payloadOf("m2").dump(),
              Json({{"product_uuid", kA}, {"produit_uuid", kA}, {"product_uuid_resolved", kA}}).dump());
    EXPECT_EQ(payloadOf("m3").at("produit").at("uuid"), kA);
    EXPECT_EQ(payloadOf("m4").dump(), Json({{"product_uuid_resolved", kA}}).dump());
    // A server id alone gets the canonical UUID in both direct keys.
    EXPECT_EQ(payloadOf("m5").dump(), Json({{"produit_id", 42}, {"produit_uuid", kA}, {"product_uuid", kA}}).dump());
    // A movement naming neither is neither written nor logged.
    EXPECT_EQ(storedRow("m6").at("updated_at"), kSeededStamp);
    EXPECT_EQ(storedRow("m7").at("payload"), "\"not json\"");
    EXPECT_NE(storedRow("m1").at("updated_at"), kSeededStamp);

    EXPECT_EQ(queueRowOf("q1").at("entity_uuid"), kA);
    EXPECT_EQ(queueRowOf("q1").at("local_id"), "pa");
    EXPECT_EQ(queueRowOf("q2").at("entity_uuid"), "unrelated-uuid");
    EXPECT_EQ(queueRowOf("q2").at("local_id"), "pa");

    std::vector<std::string> rewritten;
    for (const Json& event : eventsNamed("MOVEMENT_REWRITTEN")) {
        rewritten.push_back(event.at("movement_id"));
        EXPECT_EQ(event.at("new_produit_uuid"), kA);
    }
    EXPECT_EQ(rewritten, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
    const auto reports = eventsNamed("REPAIR_DUPLICATE_PRODUCT_RESOLUTION");
    ASSERT_EQ(reports.size(), 1U);
    Json report = reports[0];
    EXPECT_TRUE(report.at("timestamp").get<std::string>().ends_with("Z"));
    report.erase("timestamp");
    report.erase("logged_at");
    EXPECT_EQ(report.dump(), Json({{"event", "REPAIR_DUPLICATE_PRODUCT_RESOLUTION"},
                                   {"server_id", "42"},
                                   {"canonical", kA},
                                   {"canonical_local_id", "pa"},
                                   {"non_canonical", {kB}},
                                   {"movements_rewritten", 5},
                                   {"sync_updated_by_uuid", 1},
                                   {"sync_updated_by_local_id", 2},
                                   {"products_deleted", 1}})
                                 .dump());

    EXPECT_EQ(checkFailure().first, "");
}

// Each rule is tried only when the ones before it give nothing.
TEST_F(DuplicateProductRepair, CanonicalChoiceFollowsTheRulesInOrder)
{
    struct Case {
        const char* rule;
        bool aConfirmed;
        bool bConfirmed;
        std::vector<const char*> references; // product named by each movement, in row order
        const char* canonical;
    };
    const std::vector<Case> cases = {
        {"confirmed flag beats references", false, true, {kA, kA, kA}, kB},
        {"the confirmed row wins wherever it is read", true, false, {kB, kB}, kA},
        {"most referenced wins", false, false, {kA, kB, kB}, kB},
        {"a tie goes to the earliest reference", false, false, {kB, kA, kA, kB, kA, kB}, kB},
        {"unreferenced: the smallest UUID", false, false, {kOther}, kA},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM local_entities");
        // B's row comes first, so neither row order nor the smaller UUID decides by accident.
        product("pb", kB, "{}", c.bConfirmed);
        product("pa", kA, "{}", c.aConfirmed);
        int n = 0;
        for (const char* reference : c.references)
            movement("m" + std::to_string(++n), {{"produit_uuid", reference}});

        repair();
        EXPECT_EQ(productUuids(), std::vector<std::string>{c.canonical}) << c.rule;
    }
}

// UUIDs that differ only in letter case are one product: nothing to repair,
// and the identity check passes.
TEST_F(DuplicateProductRepair, LetterCaseAloneMakesNoDuplicate)
{
    product("p1", kA);
    product("p2", "AAAAAAAA-0000-4000-8000-000000000001");
    movement("m1", {{"produit_uuid", kA}});

    repair();

    EXPECT_EQ(count("local_entities"), 3);
    EXPECT_EQ(storedRow("m1").at("updated_at"), kSeededStamp);
    EXPECT_TRUE(eventsNamed("REPAIR_DUPLICATE_PRODUCT_RESOLUTION").empty());
    EXPECT_EQ(checkFailure().first, "");
    EXPECT_TRUE(loggedEventCodes().empty());
}

// A loser stored in upper case is still deleted and its queue rows re-pointed:
// otherwise the duplicate would survive every run and stop every stock rebuild.
TEST_F(DuplicateProductRepair, LoserStoredInUpperCaseIsRemoved)
{
    const std::string upperB = "BBBBBBBB-0000-4000-8000-000000000002";
    product("pa", kA, Json({{"produit_uuid", kA}}).dump());
    product("pb", upperB);
    queueRow("q1", "other", upperB);

    repair();

    EXPECT_EQ(productUuids(), std::vector<std::string>{kA});
    EXPECT_EQ(queueRowOf("q1").at("entity_uuid"), kA);
    EXPECT_EQ(checkFailure().first, "");
}

// `produit_uuid` already canonical does not leave `product_uuid` naming the
// deleted product.
TEST_F(DuplicateProductRepair, SecondDirectKeyNamingTheLoserIsRepointed)
{
    product("pa", kA, Json({{"uuid", kA}}).dump());
    product("pb", kB);
    movement("m1", {{"produit", {{"id", 42}}}, {"produit_uuid", kB}, {"product_uuid", kB}});
    movement("m2", {{"produit_uuid", kA}, {"product_uuid", kB}, {"product_uuid_resolved", kOther}});

    repair();

    EXPECT_EQ(payloadOf("m1").dump(), Json({{"produit", {{"id", 42}}},
                                            {"produit_uuid", kA},
                                            {"product_uuid", kA},
                                            {"product_uuid_resolved", kA}})
                                          .dump());
    // A resolved reference to an unrelated product stays.
    EXPECT_EQ(payloadOf("m2").dump(),
              Json({{"produit_uuid", kA}, {"product_uuid", kA}, {"product_uuid_resolved", kOther}}).dump());
}

// The embedded product's server id alone sets the resolved reference.
TEST_F(DuplicateProductRepair, EmbeddedServerIdSetsTheResolvedReference)
{
    product("pa", kA, Json({{"uuid", kA}}).dump());
    product("pb", kB);
    movement("m1", {{"produit", {{"id", "42"}}}, {"produit_uuid", kA}});

    repair();

    EXPECT_EQ(payloadOf("m1").dump(),
              Json({{"produit", {{"id", "42"}}}, {"produit_uuid", kA}, {"product_uuid_resolved", kA}}).dump());
}

// A queue update refused by the unique index leaves that UUID's queue rows as
// they are; the product row goes all the same, and the next group is repaired.
TEST_F(DuplicateProductRepair, RefusedQueueUpdateStillDeletesTheLoser)
{
    product("pa", kA, Json({{"uuid", kA}}).dump());
    product("pb", kB);
    queueRow("qa", "pa", kA);
    queueRow("qb", "pb", kB);
    product("pc", kOther, "{}", true, "43");
    product("pd", "dddddddd-0000-4000-8000-000000000004", "{}", false, "43");

    repair();

    EXPECT_EQ(productUuids(), (std::vector<std::string>{kA, kOther}));
    EXPECT_EQ(queueRowOf("qb").at("entity_uuid"), kB);
    EXPECT_EQ(queueRowOf("qb").at("local_id"), "pb");
    const auto reports = eventsNamed("REPAIR_DUPLICATE_PRODUCT_RESOLUTION");
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].at("sync_updated_by_uuid"), 0);
    EXPECT_EQ(reports[0].at("sync_updated_by_local_id"), 0);
    EXPECT_EQ(reports[0].at("products_deleted"), 1);
    EXPECT_EQ(reports[1].at("canonical"), kOther);
}

// The check lists every server id held by several product UUIDs, with its
// UUIDs in the order read, over the three product resources only.
TEST_F(DuplicateProductRepair, CheckReportsEveryDivergentServerId)
{
    product("p1", kA, "{}", false, "42");
    product("p2", kB, "{}", false, "42");
    product("p3", kOther, "{}", false, "7");
    putRow({.id = "p4", .resource = "product", .entityUuid = kA, .serverId = "7"});
    putRow({.id = "p5", .resource = "product", .entityUuid = kB, .serverId = "8"});
    putRow({.id = "p6", .resource = "produits", .entityUuid = kOther, .serverId = "8"});
    putRow({.id = "p7", .resource = "clients", .entityUuid = kA, .serverId = "9"});
    putRow({.id = "p8", .resource = "clients", .entityUuid = kB, .serverId = "9"});

    EXPECT_EQ(checkFailure().second, Json({{"42", {kA, kB}}, {"7", {kOther, kA}}, {"8", {kB, kOther}}}));
}

// The repair never fails its caller; the check reports a database error as it is.
TEST_F(DuplicateProductRepair, RepairSwallowsErrorsWhileTheCheckRaisesThem)
{
    exec("ALTER TABLE local_entities RENAME TO local_entities_gone");

    EXPECT_NO_THROW(repair());
    EXPECT_THROW(awaitTask(repairs().assertUniqueProductResolution()), DatabaseError);
}

} // namespace
