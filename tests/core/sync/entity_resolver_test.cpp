#include "core/sync/entity_resolver.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;

class EntityResolverTest : public EntityStoreTest {
public:
    void SetUp() override
    {
        EntityStoreTest::SetUp();
        putRow({.id = "p1", .resource = "products", .payload = R"({"nom":"Pain"})", .entityUuid = "uuid-p",
                .serverId = "12"});
        putRow({.id = "s1", .resource = "sales", .payload = "[1]", .entityUuid = "uuid-s", .serverId = "3"});
    }
};

TEST_F(EntityResolverTest, ResourceNamesFoldToTheirPlural)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"produit", "products"},        {"produits", "products"},        {"product", "products"},
        {"client", "clients"},          {"caisse", "caisses"},           {"facture", "sales"},
        {"factures", "sales"},          {"sale", "sales"},               {"stockmouvement", "stock_movements"},
        {"stock_movement", "stock_movements"}, {"stockmovement", "stock_movements"},
        {"cash_movement", "caisse_movements"}, {"cash_movements", "caisse_movements"},
        {"caisse_mouvement", "caisse_movements"}, {"depenses", "depenses"}, {"Produit", "Produit"},
    };
    for (const auto& [name, resource] : cases)
        EXPECT_EQ(EntityResolver::normalizeResource(name), resource) << name.toStdString();
}

// Rows come back as entity row maps with the payload decoded; none for empty keys or no match.
TEST_F(EntityResolverTest, FindsRowsByUuidOrServerId)
{
    const auto product = awaitTask(EntityResolver::findByEntityUuid("produit", "uuid-p"));
    ASSERT_TRUE(product);
    EXPECT_EQ(keysOf(*product), (std::vector<std::string>{"id", "resource", "payload", "server_id", "entity_uuid",
                                                           "tenant_id", "device_id", "sync_version", "sync_status",
                                                           "created_at", "updated_at"}));
    EXPECT_EQ(product->at("payload").dump(), R"({"nom":"Pain"})");

    const auto sale = awaitTask(EntityResolver::findByServerId("facture", "3"));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->at("id"), "s1");
    EXPECT_EQ(sale->at("payload"), Json::object());

    EXPECT_FALSE(awaitTask(EntityResolver::findByEntityUuid("products", "")));
    EXPECT_FALSE(awaitTask(EntityResolver::findByServerId("products", "")));
    EXPECT_FALSE(awaitTask(EntityResolver::findByEntityUuid("clients", "uuid-p")));
    EXPECT_FALSE(awaitTask(EntityResolver::findByServerId("products", "13")));
}

// Inside a transaction the lookup goes through it.
TEST_F(EntityResolverTest, LooksUpThroughTheGivenTransaction)
{
    const bool found = awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<bool> {
        co_await txn.execute("UPDATE local_entities SET entity_uuid = 'moved' WHERE id = 'p1'");
        const auto row = co_await EntityResolver::findByEntityUuid("products", "moved", &txn);
        co_return row.has_value();
    }));
    EXPECT_TRUE(found);
}

// A lookup that cannot reach the database fails: "not found" would make the
// caller create the record a second time.
TEST_F(EntityResolverTest, DatabaseFailuresReachTheCaller)
{
    exec("DROP TABLE local_entities");
    EXPECT_ANY_THROW(awaitTask(EntityResolver::findByEntityUuid("products", "uuid-p")));
    EXPECT_ANY_THROW(awaitTask(EntityResolver::findByServerId("products", "12")));
}

// A transaction that has ended leaves a closed handle: the finder fails with it.
TEST_F(EntityResolverTest, AFinderOnAClosedTransactionThrows)
{
    std::optional<DbTxn> ended;
    awaitTask(db().transaction([&ended](DbTxn& txn) -> QCoro::Task<> {
        ended.emplace(txn);
        co_return;
    }));
    EXPECT_ANY_THROW(awaitTask(EntityResolver::findByEntityUuid("products", "uuid-p", &*ended)));
}

TEST_F(EntityResolverTest, CanonicalUuidComesFromEntityUuidThenTheResourceKeys)
{
    struct Case {
        const char* resource;
        Json payload;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"produit", {{"produit_uuid", "p"}, {"entity_uuid", "e"}}, QString("e")},
        {"produit", {{"entity_uuid", ""}, {"product_uuid", "p"}}, QString("p")},
        {"clients", {{"client_uuid", 5}, {"entityUuid", "x"}}, std::nullopt},
        {"caisse", {{"caisse_uuid", "c"}}, QString("c")},
        {"factures", {{"facture_uuid", ""}, {"invoice_uuid", "i"}}, QString("i")},
        {"cash_movement", {{"uuid", "u"}}, QString("u")},
        {"stock_movements", {{"movement_uuid", "m"}, {"uuid", "u"}}, QString("m")},
        {"depenses", {{"depense_uuid", "d"}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntityResolver::resolveCanonicalUuid(c.resource, c.payload), c.expected) << c.payload.dump();
}

} // namespace
