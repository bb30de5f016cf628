#include "core/sync/product_uuid_alias_service.h"

#include "core/db/local_database.h"
#include "core/db/product_write_watch.h"

#include "support/diagnostic_log.h"
#include "support/sync_queue_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using testsupport::awaitTask;
using testsupport::loggedEvents;
using testsupport::loggedEventsNamed;

// Product UUIDs by letter: "aaaaaaaa-..." and so on.
std::string uuid(char letter)
{
    const std::string l(1, letter);
    return l + l + l + l + l + l + l + l + "-" + l + l + l + l + "-4" + l + l + l + "-8" + l + l + l + "-" +
           std::string(12, letter);
}

class ProductUuidAliasServiceTest : public SyncQueueTest {
public:
    static ProductUuidAliasService& service() { return ProductUuidAliasService::instance(); }

    static std::map<std::string, std::string> aliasMap()
    {
        std::map<std::string, std::string> out;
        const auto aliases = awaitTask(service().buildAliasMap());
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
            out[it.key().toStdString()] = it.value().toStdString();
        return out;
    }

    static void putProduct(const std::string& id, Json payload, std::optional<std::string> entityUuid = std::nullopt,
                           std::optional<std::string> serverId = std::nullopt, const char* resource = "products")
    {
        putRow({.id = id, .resource = resource, .payload = payload.dump(), .entityUuid = std::move(entityUuid),
                .serverId = std::move(serverId)});
    }

    static void putRecord(const std::string& id, const char* resource, Json payload, std::string status)
    {
        putRow({.id = id, .resource = resource, .payload = payload.dump(), .status = std::move(status),
                .entityUuid = id});
    }

    static std::string statusOf(const std::string& id) { return storedRow(id).at("sync_status"); }

    static QString resolve(const std::string& text)
    {
        return awaitTask(service().resolveAlias(QString::fromStdString(text), nullptr));
    }
};

// Products group by code (else bar code) and name, in any case and with blanks
// around; a code alone keys "code:x|name:"; no code and no name, or no valid
// UUID, takes no part. The product the server numbered is canonical and every
// valid UUID its duplicates carry maps onto it.
TEST_F(ProductUuidAliasServiceTest, GroupsAndCanonicalChoice)
{
    putProduct("local", {{"produit_uuid", uuid('a')}, {"client_uuid", uuid('b')}, {"code", "P1"}, {"nom", "Pain"},
                         {"updated_at", "2026-06-01T00:00:00Z"}},
               uuid('c'));
    putProduct("server", {{"product_uuid", uuid('d')}, {"code", " p1 "}, {"name", "PAIN "}}, std::nullopt, "8",
               "produits");
    // Same code, another name; same name without code: other groups.
    putProduct("other-name", {{"produit_uuid", uuid('e')}, {"code", "P1"}, {"nom", "Lait"}});
    putProduct("name-only", {{"produit_uuid", uuid('f')}, {"nom", "Pain"}});
    // A code without a name, twice, by bar code: one group.
    putProduct("bar-1", {{"produit_uuid", uuid('1')}, {"code_barres", "X9"}});
    putProduct("bar-2", {{"productUuid", uuid('2')}, {"code", nullptr}, {"code_barres", "x9"}, {"nom", ""}});
    // Nothing to key by, or no valid UUID: no part.
    putProduct("bare-1", {{"produit_uuid", uuid('3')}});
    putProduct("bare-2", {{"produit_uuid", uuid('4')}});
    putProduct("bad-uuid", {{"produit_uuid", "P-12"}, {"code", "Z"}, {"nom", "Sel"}});
    putProduct("bad-uuid-2", {{"produit_uuid", uuid('5')}, {"code", "Z"}, {"nom", "Sel"}});
    // The row's entity UUID stands when the payload has none.
    putProduct("by-row", {{"code", "Z"}, {"nom", "Sel"}, {"id", 3}}, uuid('6'), std::nullopt, "product");

    EXPECT_EQ(aliasMap(), (std::map<std::string, std::string>{
                              {uuid('a'), uuid('d')},
                              {uuid('b'), uuid('d')},
                              {uuid('c'), uuid('d')},
                              {uuid('2'), uuid('1')},
                              {uuid('5'), uuid('6')},
                          }));

    std::string upper = uuid('a');
    for (char& c : upper)
        c = char(std::toupper(c));
    EXPECT_EQ(resolve(" " + upper + " ").toStdString(), uuid('d'));
    EXPECT_EQ(resolve(uuid('d')).toStdString(), uuid('d'));
    EXPECT_EQ(resolve(" NOT-A-UUID ").toStdString(), "not-a-uuid");
    EXPECT_EQ(resolve("").toStdString(), "");
    // Read as the product key resolver reads them: no product snapshot logged.
    EXPECT_TRUE(loggedEventsNamed("SQL_PRODUCTS_SNAPSHOT").empty());
}

// The map is kept between calls only while no product row changed: a new
// duplicate under another resource name shows at once, a map built inside a
// transaction that was then rolled back is not kept (nor moved by a rollback
// that took back no product), and an edit shows.
TEST_F(ProductUuidAliasServiceTest, KeptMapFollowsProductWrites)
{
    putProduct("canon", {{"produit_uuid", uuid('a')}, {"code", "P1"}, {"nom", "Pain"}}, uuid('a'), "8");
    EXPECT_TRUE(aliasMap().empty());

    putProduct("dup", {{"produit_uuid", uuid('b')}, {"code", "P1"}, {"nom", "Pain"}}, std::nullopt, std::nullopt,
               "produits");
    EXPECT_EQ(aliasMap()[uuid('b')], uuid('a'));

    auto edit = LocalDatabase::instance().runTransaction([](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("UPDATE local_entities SET payload = json_set(payload, '$.nom', 'Lait') WHERE id = 'dup'");
        EXPECT_TRUE((co_await ProductUuidAliasService::instance().buildAliasMap(&txn)).isEmpty());
        throw std::logic_error("abandon");
    });
    EXPECT_THROW(awaitTask(std::move(edit)), std::logic_error);
    EXPECT_EQ(aliasMap()[uuid('b')], uuid('a'));

    // A rolled-back transaction that wrote no product (a refused sale) keeps the map.
    const quint64 kept = ProductWriteWatch::version();
    auto refused = LocalDatabase::instance().runTransaction([](DbTxn& txn) -> QCoro::Task<> {
        co_await txn.execute("INSERT INTO local_entities (id, resource, payload, sync_status, created_at, updated_at) "
                             "VALUES ('s', 'sales', '{}', 'pending', 'x', 'x')");
        throw std::logic_error("refused");
    });
    EXPECT_THROW(awaitTask(std::move(refused)), std::logic_error);
    EXPECT_EQ(ProductWriteWatch::version(), kept);

    exec("UPDATE local_entities SET payload = json_set(payload, '$.nom', 'Lait') WHERE id = 'dup'");
    EXPECT_TRUE(aliasMap().empty());
}

class ProductAliasRepairTest : public ProductUuidAliasServiceTest {
public:
    void SetUp() override
    {
        ProductUuidAliasServiceTest::SetUp();
        putProduct("canon", {{"produit_uuid", uuid('a')}, {"code", "P1"}, {"nom", "Pain"}}, uuid('a'), "8");
        putProduct("dup", {{"produit_uuid", uuid('b')}, {"code", "P1"}, {"nom", "Pain"}}, uuid('b'));
    }
};

// Sales and stock movements are rewritten in their fields, their `produit` and
// their lines; only "waiting_dependency" rows become "pending".
TEST_F(ProductAliasRepairTest, RewritesSalesAndStockMovements)
{
    const Json sale = {{"lignes",
                        {{{"produit_uuid", uuid('b')}, {"qte", 2}},
                         {{"produit", {{"product_uuid", uuid('B')}, {"uuid", uuid('b')}}}},
                         "note"}}};
    putRecord("s-waiting", "sales", sale, "waiting_dependency");
    putRecord("s-synced", "sales", sale, "synced");
    putRecord("s-rejected", "sales", sale, "rejected");
    putRecord("m-1", "stock_movements", {{"product_uuid_resolved", uuid('b')}}, "pending");
    putRecord("m-clean", "stock_movements", {{"produit_uuid", uuid('a')}}, "waiting_dependency");
    putRecord("cm-1", "caisse_movements", {{"produit_uuid", uuid('b')}}, "waiting_dependency");

    EXPECT_EQ(awaitTask(service().repairAllProductAliases("stock_rebuild_pre_products")), 4);

    const Json rewritten = {{"lignes",
                             {{{"produit_uuid", uuid('a')}, {"qte", 2}},
                              {{"produit", {{"product_uuid", uuid('a')}, {"uuid", uuid('b')}}}},
                              "note"}}};
    for (const char* id : {"s-waiting", "s-synced", "s-rejected"})
        EXPECT_EQ(storedPayload(id), rewritten) << id;
    EXPECT_EQ(statusOf("s-waiting"), "pending");
    EXPECT_EQ(statusOf("s-synced"), "synced");
    EXPECT_EQ(statusOf("s-rejected"), "rejected");
    EXPECT_EQ(storedPayload("m-1"), Json({{"product_uuid_resolved", uuid('a')}}));
    EXPECT_EQ(statusOf("m-clean"), "waiting_dependency");
    EXPECT_EQ(storedPayload("cm-1"), Json({{"produit_uuid", uuid('b')}}));

    Json done = loggedEventsNamed("PRODUCT_UUID_ALIAS_REPAIR_DONE").at(0);
    done.erase("timestamp");
    done.erase("logged_at");
    EXPECT_EQ(done, Json({{"event", "PRODUCT_UUID_ALIAS_REPAIR_DONE"}, {"source", "stock_rebuild_pre_products"},
                          {"aliases", 1}, {"repaired", 4}}));
}

// Only sale and stock movement items in the rewritable statuses change;
// `depends_on` changes only together with the payload.
TEST_F(ProductAliasRepairTest, RewritesQueuedSalesAndStockMovements)
{
    const std::string refersToDup = Json({{"produit_uuid", uuid('b')}}).dump();
    const std::string dependsOnDup = Json::array({uuid('b'), "x"}).dump();
    putQueueRow({.id = "q-failed", .type = "stock_movement", .payload = refersToDup, .status = "failed",
                 .lastError = "HTTP 500", .retries = 2, .dependsOn = dependsOnDup});
    putQueueRow({.id = "q-pending", .type = "sale", .payload = refersToDup, .dependsOn = "not json"});
    putQueueRow({.id = "q-blocked", .type = "sale", .payload = refersToDup, .status = "blocked"});
    putQueueRow({.id = "q-processing", .type = "sale", .payload = refersToDup, .status = "processing"});
    putQueueRow({.id = "q-caisse", .type = "caisse_movement", .payload = refersToDup});
    putQueueRow({.id = "q-unchanged", .type = "sale", .status = "error", .dependsOn = dependsOnDup});

    EXPECT_EQ(awaitTask(service().repairAllProductAliases("sync_process_pending")), 2);

    const Json failed = queueRow("q-failed");
    EXPECT_EQ(failed.at("payload"), Json({{"produit_uuid", uuid('a')}}).dump());
    EXPECT_EQ(failed.at("status"), "pending");
    EXPECT_TRUE(failed.at("last_error").is_null());
    EXPECT_EQ(failed.at("retries"), 2);
    EXPECT_EQ(failed.at("depends_on"), Json::array({uuid('a'), "x"}).dump());
    EXPECT_EQ(queueRow("q-pending").at("depends_on"), "not json");
    for (const char* id : {"q-blocked", "q-processing", "q-caisse"})
        EXPECT_EQ(queueRow(id).at("payload"), refersToDup) << id;
    EXPECT_EQ(queueRow("q-unchanged").at("depends_on"), dependsOnDup);
    EXPECT_EQ(queueRow("q-unchanged").at("status"), "error");
}

// No duplicates: nothing written, nothing logged.
TEST_F(ProductUuidAliasServiceTest, EmptyAliasMapDoesNothing)
{
    putProduct("p", {{"produit_uuid", uuid('a')}, {"code", "P1"}});
    putRecord("m", "stock_movements", {{"produit_uuid", uuid('a')}}, "waiting_dependency");
    const auto before = loggedEvents().size();
    EXPECT_EQ(awaitTask(service().repairAllProductAliases("sync_process_pending")), 0);
    EXPECT_EQ(loggedEvents().size(), before);
}

} // namespace
