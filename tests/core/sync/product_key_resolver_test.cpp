#include "core/sync/product_key_resolver.h"

#include "core/db/local_database.h"
#include "core/platform/preferences_store.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEvents;

constexpr const char* kU1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kU2 = "22222222-2222-4222-8222-22222222222a";
constexpr const char* kU3 = "33333333-3333-4333-8333-333333333333";

class ProductKeyResolverTest : public EntityStoreTest {
public:
    static QString resolve(Json keys, DbTxn* txn = nullptr)
    {
        return awaitTask(ProductKeyResolver::resolveCanonicalProductUuid(std::move(keys), txn));
    }

    static std::string failureOf(Json keys)
    {
        try {
            resolve(std::move(keys));
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no failure";
    }

    // Events without their time keys.
    static std::vector<Json> events()
    {
        std::vector<Json> out;
        for (Json event : loggedEvents()) {
            event.erase("timestamp");
            event.erase("logged_at");
            out.push_back(std::move(event));
        }
        return out;
    }
};

// Explicit keys first, in their order, then the embedded product; a value
// counts only when it is a valid UUID, and comes back trimmed and lower-case.
TEST_F(ProductKeyResolverTest, ExplicitKeysGiveTheirUuid)
{
    const std::vector<std::pair<Json, const char*>> cases = {
        {{{"produit_uuid", " 22222222-2222-4222-8222-22222222222A "}}, kU2},
        {{{"produit_uuid", kU1}, {"product_uuid_resolved", kU2}}, kU2},
        {{{"product_uuid_resolved", "nope"}, {"productUuid", kU1}}, kU1},
        {{{"produit", {{"produit_uuid", kU1}}}, {"produit_id", "abc"}}, kU1},
        {{{"produit_uuid", kU3}, {"produit", {{"produit_uuid", kU1}}}}, kU3},
    };
    for (const auto& [keys, expected] : cases)
        EXPECT_EQ(resolve(keys).toStdString(), expected) << keys.dump();
    EXPECT_EQ(events().back(), Json({{"event", "UUID_RESOLUTION_SOURCE"}, {"source", "sync"}, {"uuid", kU3}}));
}

// A server product id is looked up in the stored products' payload `id`: the
// first positive one of the id keys, through each product resource in turn.
TEST_F(ProductKeyResolverTest, ProductIdFindsTheStoredProduct)
{
    putRow({.id = "a", .resource = "products", .payload = R"({"id":"42","nom":"sans uuid"})", .entityUuid = "local-a"});
    putRow({.id = "b", .resource = "products", .payload = R"({"id":42})", .entityUuid = kU1,
            .createdAt = "2024-02-01T00:00:00.000Z"});
    putRow({.id = "c", .resource = "produits", .payload = Json({{"id", 7}, {"produit_uuid", kU3}}).dump(),
            .entityUuid = kU1});
    putRow({.id = "d", .resource = "products", .payload = R"({"id":9})", .entityUuid = "local-d"});

    // A product without a valid UUID anywhere is passed over for a later one.
    EXPECT_EQ(resolve({{"produit_id", 0}, {"product_id", "x"}, {"produitId", "42"}}).toStdString(), kU1);
    // The payload's own UUID comes before the row's.
    EXPECT_EQ(resolve({{"produit", {{"nom", "Sucre"}}}, {"id", 7}}).toStdString(), kU3);
    EXPECT_EQ(failureOf({{"server_id", 9}}), "unresolved_product_key");

    // Resolved through the database: both stages first fail on the explicit keys.
    const auto logged = events();
    ASSERT_GE(logged.size(), 4U);
    const Json unresolvedSync = {{"event", "UNRESOLVED_PRODUCT_KEY"},
                                 {"source", "sync"},
                                 {"product_sample", {{"produit_id", 0}, {"product_id", "x"}, {"produitId", "42"}}},
                                 {"error", "unresolved_product_key"}};
    EXPECT_EQ(logged[0], unresolvedSync);
    EXPECT_EQ(logged[1], unresolvedSync);
    EXPECT_EQ(logged[2], Json({{"event", "CANONICAL_UUID_SELECTED"}, {"source", "db_product_id"},
                               {"product_id", 42}, {"uuid", kU1}}));
    EXPECT_EQ(logged[3], Json({{"event", "UUID_RESOLUTION_SOURCE"}, {"source", "db"}, {"uuid", kU1}}));
}

// The client UUID matches a stored product exactly, letter case included.
TEST_F(ProductKeyResolverTest, ClientUuidMatchesExactly)
{
    putRow({.id = "a", .resource = "products", .payload = R"({"client_uuid":"CLI-1"})", .entityUuid = kU1});
    putRow({.id = "b", .resource = "products", .payload = R"({"produitClientUuid":"cli-2"})", .entityUuid = kU3});

    EXPECT_EQ(resolve({{"client_uuid", " CLI-1 "}}).toStdString(), kU1);
    EXPECT_EQ(resolve({{"produit_client_uuid", ""}, {"clientUuid", "cli-2"}}).toStdString(), kU3);
    EXPECT_EQ(failureOf({{"client_uuid", "cli-1"}}), "unresolved_product_key");
    Json selected = testsupport::loggedEventsNamed("CANONICAL_UUID_SELECTED").front();
    selected.erase("timestamp");
    selected.erase("logged_at");
    EXPECT_EQ(selected, Json({{"event", "CANONICAL_UUID_SELECTED"}, {"source", "db_client_uuid"},
                              {"client_uuid", "CLI-1"}, {"uuid", kU1}}));
}

// Nothing to go by: the refusal, logged with what was asked.
TEST_F(ProductKeyResolverTest, NothingResolvableIsRefusedAndLogged)
{
    EXPECT_EQ(failureOf({{"produit", {{"uuid", kU1}}}, {"nom", "Pain"}}), "unresolved_product_key");
    EXPECT_EQ(failureOf(Json("text")), "unresolved_product_key");

    // Each stage logs its failure on the explicit keys, then the refusal itself.
    const auto logged = events();
    ASSERT_EQ(logged.size(), 6U);
    const Json sample = {{"produit", {{"uuid", kU1}}}, {"nom", "Pain"}};
    EXPECT_EQ(logged[0], Json({{"event", "UNRESOLVED_PRODUCT_KEY"},
                               {"source", "sync"},
                               {"product_sample", sample},
                               {"error", "unresolved_product_key"}}));
    EXPECT_EQ(logged[1], logged[0]);
    EXPECT_EQ(logged[2], Json({{"event", "UNRESOLVED_PRODUCT_KEY"},
                               {"source", "resolveProductUuid"},
                               {"movement_sample", sample},
                               {"error", "unresolved_product_key"}}));
    EXPECT_EQ(logged[3].at("product_sample"), "text");
    EXPECT_EQ(logged[5].at("movement_sample"), "text");
}

// Stored products are seen as the entity store shows them: demo products only
// in the demo workspace, and through the caller's transaction.
TEST_F(ProductKeyResolverTest, ReadsFollowTheDemoWorkspaceAndTheTransaction)
{
    putRow({.id = "demo", .resource = "products", .payload = R"({"id":5,"is_demo":true})", .entityUuid = kU1});

    EXPECT_EQ(failureOf({{"produit_id", 5}}), "unresolved_product_key");
    PreferencesStore::instance().setBool("tiravend_sandbox_active", true);
    EXPECT_EQ(resolve({{"produit_id", 5}}).toStdString(), kU1);

    auto inTransaction = [](DbTxn& txn) -> QCoro::Task<QString> {
        Json keys = {{"produit_id", 5}};
        co_return co_await ProductKeyResolver::resolveCanonicalProductUuid(std::move(keys), &txn);
    };
    EXPECT_EQ(awaitTask(db().transaction(std::move(inTransaction))).toStdString(), kU1);
}

// Whichever way a product is named, a duplicate comes back as its group's
// canonical copy: the one the server numbered.
TEST_F(ProductKeyResolverTest, DuplicatesResolveToTheirCanonicalProduct)
{
    putRow({.id = "local", .resource = "products", .payload = Json({{"produit_uuid", kU2}, {"code", "P1"},
                                                                     {"nom", "Pain"}, {"id", 0}}).dump()});
    putRow({.id = "server", .resource = "products",
            .payload = Json({{"produit_uuid", kU1}, {"code", " p1 "}, {"nom", "PAIN"}}).dump(), .serverId = "8"});

    EXPECT_EQ(resolve({{"produit_uuid", "22222222-2222-4222-8222-22222222222A"}}).toStdString(), kU1);
    EXPECT_EQ(resolve({{"produit", {{"product_uuid", kU2}}}}).toStdString(), kU1);
    EXPECT_EQ(resolve({{"produit_uuid", kU3}}).toStdString(), kU3);
    // Found through the database: the value before aliasing is what the log shows.
    putRow({.id = "byid", .resource = "produits", .payload = Json({{"id", 77}, {"produit_uuid", kU2}}).dump()});
    EXPECT_EQ(resolve({{"produit_id", 77}}).toStdString(), kU1);
    EXPECT_EQ(events().back(), Json({{"event", "UUID_RESOLUTION_SOURCE"}, {"source", "db"}, {"uuid", kU2}}));
}

} // namespace
