/*
 * Checks how EntityResolver turns names, payloads and uuids into stored rows and ids. The finder
 * tests seed local_entities, await a lookup and compare the row map, with or without a
 * transaction. The payload tests call the resolvers directly on JSON, so they use plain TEST and
 * need no database. Failure handling differs by method: the finders pass a database error on,
 * while resolveServerId answers with no value.
 */
#include "core/sync/entity_resolver.h"

#include "support/diagnostic_log.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

using testsupport::awaitTask;
using testsupport::keysOf;

// Gives each test two seeded rows: a product whose payload is an object and a sale whose payload
// is a JSON array. The array is there to show what decoding does with a payload that is no map.
class EntityResolverTest : public EntityStoreTest {
public:
    void SetUp() override
    {
        // The base set-up comes first because the rows below are written to the store it prepares.
        EntityStoreTest::SetUp();
        putRow({.id = "p1", .resource = "products", .payload = R"({"nom":"Pain"})", .entityUuid = "uuid-p",
                .serverId = "12"});
        putRow({.id = "s1", .resource = "sales", .payload = "[1]", .entityUuid = "uuid-s", .serverId = "3"});
    }
};

// French and English forms, singular or plural, lead to one resource name, so "facture" and "sale"
// both give "sales". Matching is case-sensitive: "Produit" comes back unchanged, as a name without
// a mapping would.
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
    // The comparison is between vectors, so the order of the keys counts as well as their names.
    EXPECT_EQ(keysOf(*product), (std::vector<std::string>{"id", "resource", "payload", "server_id", "entity_uuid",
                                                           "tenant_id", "device_id", "sync_version", "sync_status",
                                                           "created_at", "updated_at"}));
    EXPECT_EQ(product->at("payload").dump(), R"({"nom":"Pain"})");

    const auto sale = awaitTask(EntityResolver::findByServerId("facture", "3"));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->at("id"), "s1");
    // The stored payload is "[1]"; since it is not an object, the row carries an empty one
    // instead.
    EXPECT_EQ(sale->at("payload"), Json::object());

    EXPECT_FALSE(awaitTask(EntityResolver::findByEntityUuid("products", "")));
    EXPECT_FALSE(awaitTask(EntityResolver::findByServerId("products", "")));
    // The uuid exists, but under "products": the resource is part of the match.
    EXPECT_FALSE(awaitTask(EntityResolver::findByEntityUuid("clients", "uuid-p")));
    EXPECT_FALSE(awaitTask(EntityResolver::findByServerId("products", "13")));
}

// Inside a transaction the lookup goes through it.
TEST_F(EntityResolverTest, LooksUpThroughTheGivenTransaction)
{
    const bool found = awaitTask(db().transaction([](DbTxn& txn) -> QCoro::Task<bool> {
        co_await txn.execute("UPDATE local_entities SET entity_uuid = 'moved' WHERE id = 'p1'");
        // The uuid "moved" was written by this same transaction, which has not yet committed when
        // the lookup runs.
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
    // Holds a copy of the handle beyond the callback, so that it can be used once the transaction
    // has finished.
    std::optional<DbTxn> ended;
    awaitTask(db().transaction([&ended](DbTxn& txn) -> QCoro::Task<> {
        ended.emplace(txn);
        co_return;
    }));
    EXPECT_ANY_THROW(awaitTask(EntityResolver::findByEntityUuid("products", "uuid-p", &*ended)));
}

// A non-empty text `entity_uuid` wins over the keys tied to the resource; an empty one is passed
// over, so the second case falls through to `product_uuid` and gives "p". Numbers do not count,
// and neither does the camel-case `entityUuid`, which leaves the third case without a result. For
// "depenses", `depense_uuid` is not among the keys read.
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

// The sync type picks the resource; a server id counts only as a whole number.
TEST_F(EntityResolverTest, ResolvesServerIdsByTypeAndUuid)
{
    putRow({.id = "p42", .resource = "products", .entityUuid = "uuid-42", .serverId = "42"});
    putRow({.id = "pabc", .resource = "products", .entityUuid = "uuid-abc", .serverId = "abc"});
    // No server id is given here, which stands for a record that has a uuid but no number yet.
    putRow({.id = "pnull", .resource = "products", .entityUuid = "uuid-none"});
    // Spaces around the number are accepted: " 5 " resolves to 5, whereas "abc" above gives no
    // value.
    putRow({.id = "c1", .resource = "caisses", .entityUuid = "uuid-c", .serverId = " 5 "});
    putRow({.id = "d1", .resource = "depenses", .entityUuid = "uuid-d", .serverId = "9"});
    struct Case {
        const char* type;
        const char* uuid;
        std::optional<std::int64_t> expected;
    };
    // "product" and "produit" reach the same row, while "client" with "uuid-42" finds nothing
    // because that uuid belongs to a product. An empty uuid also gives no value.
    const std::vector<Case> cases = {
        {"product", "uuid-42", 42}, {"produit", "uuid-42", 42},    {"product", "uuid-abc", std::nullopt},
        {"product", "uuid-none", std::nullopt}, {"product", "", std::nullopt}, {"client", "uuid-42", std::nullopt},
        {"caisse", "uuid-c", 5},    {"depense", "uuid-d", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(awaitTask(EntityResolver::resolveServerId(c.type, c.uuid)), c.expected) << c.type << " " << c.uuid;

    // With the table gone the query fails, yet the caller gets no value rather than an exception,
    // unlike with the finders.
    exec("DROP TABLE local_entities");
    EXPECT_EQ(awaitTask(EntityResolver::resolveServerId("product", "uuid-42")), std::nullopt);
}

// A sale points to its client and cash register by a text key, a nested record, then its own `uuid`.
TEST(EntityResolverReferences, SaleReferencesReadTextsAndNestedRecords)
{
    struct Case {
        const char* name;
        Json payload;
        std::optional<QString> client;
        std::optional<QString> caisse;
    };
    // Each payload is read twice, once for the client and once for the register. In the second
    // case the client's nested id is the number 5, so the search goes on to the record's own
    // `uuid` and gives "Y"; the register's nested id is the text "7", which is taken before `uuid`
    // is reached. In the third, `client` is itself a text and is used directly, while a number and
    // a null leave the register without a value.
    const std::vector<Case> cases = {
        {"nested uuid behind an empty entity_uuid",
         {{"client", {{"entity_uuid", ""}, {"uuid", "X"}}}, {"caisse_uuid", "K"}},
         QString("X"),
         QString("K")},
        {"a nested numeric id is passed over",
         {{"client", {{"id", 5}}}, {"caisse", {{"id", "7"}}}, {"uuid", "Y"}},
         QString("Y"),
         QString("7")},
        {"empty or non-text keys are passed over",
         {{"client_uuid", ""}, {"client", "C"}, {"caisse_uuid", 3}, {"caisse", nullptr}},
         QString("C"),
         std::nullopt},
        {"nothing to read", Json::object(), std::nullopt, std::nullopt},
        {"not a map", Json::array({"X"}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntityResolver::resolveClientUuid(c.payload), c.client) << c.name;
        EXPECT_EQ(EntityResolver::resolveCaisseUuid(c.payload), c.caisse) << c.name;
    }
}

// The same text gives the same negative id everywhere: UTF-16 units hashed as they are.
TEST(EntityResolverReferences, LocalNegativeIdsAreStableHashes)
{
    // The expected numbers are fixed, so any change to the hash shows up here as a different id
    // for the same text. Empty text still gets a negative id, and the leading space and capitals
    // of " ABC" go into the hash untouched. The emoji covers a character that takes two UTF-16
    // units.
    const std::vector<std::pair<QString, std::int64_t>> cases = {
        {"", -18652613},
        {"abc", -440920331},
        {" ABC", -1344561169},
        {QString::fromUtf8("é😀"), -1154239905},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(EntityResolver::localNegativeIdFromUuid(text), id) << text.toStdString();
}

} // namespace
