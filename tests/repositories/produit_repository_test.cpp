#include "repositories/produit_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/entity_store.h"
#include "repository_fixture.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <tuple>

using testsupport::awaitTask;

namespace {

class ProduitRepositoryTest : public RepositoryTest {
public:
    static void putProduct(const std::string& id, const std::string& uuid, Json payload, const std::string& resource = "products",
                           std::optional<std::string> serverId = std::nullopt, const std::string& status = "synced")
    {
        putRow({id, resource, payload.dump(), status, uuid, serverId});
    }

    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const Produit& product : awaitTask(ProduitRepository::instance().getLocalProduits()))
            out.push_back(product.nom() + "#" + std::to_string(product.id()));
        return out;
    }
};

// Server ids first in order, local products (no server id) last; rejected and
// deleted rows and rows without a valid uuid are left out; the older resource
// names are read too.
TEST_F(ProduitRepositoryTest, ListIsSortedAndFiltered)
{
    putProduct("p0", "0f8fad5b-d9cb-469f-a165-70867728950e", {{"nom", "Local"}, {"code", "L"}, {"id", 0}});
    putProduct("p5", "7c9e6679-7425-40de-944b-e07fc1f90ae7", {{"nom", "Cinq"}, {"code", "C5"}}, "produits", "5");
    putProduct("p2", "16fd2706-8baf-433b-82eb-8c7fada847da", {{"nom", "Deux"}, {"code", "C2"}, {"id", 2}}, "product");
    putProduct("px", "886313e1-3b8a-5372-9b90-0c9aee199e5d", {{"nom", "Rejete"}, {"code", "R"}}, "products",
               std::nullopt, "rejected");
    putProduct("py", "a8098c1a-f86e-11da-bd1a-00112444be1e", {{"nom", "Efface"}, {"code", "E"}}, "products",
               std::nullopt, "Deleted");
    putProduct("pz", "not-a-uuid", {{"nom", "Invalide"}});
    EXPECT_EQ(names(), (std::vector<std::string>{"Deux#2", "Cinq#5", "Local#0"}));
}

// The same product twice: the copy with a server id wins, in the first one's place.
TEST_F(ProduitRepositoryTest, DuplicatesPreferTheServerCopy)
{
    putProduct("a", "0f8fad5b-d9cb-469f-a165-70867728950e", {{"nom", "Savon"}, {"code", "S"}});
    putProduct("b", "0F8FAD5B-D9CB-469F-A165-70867728950E", {{"nom", "Savon serveur"}, {"code", "S2"}}, "products", "8");
    putProduct("c", "7c9e6679-7425-40de-944b-e07fc1f90ae7", {{"nom", "savon serveur"}, {"code", " s2 "}});
    EXPECT_EQ(names(), (std::vector<std::string>{"Savon serveur#8"}));
}

// Codes and names are keys as Qt trims and lowers them, accents and
// non-breaking spaces included.
TEST_F(ProduitRepositoryTest, BusinessKeyTrimsAndLowersAnyText)
{
    // (code, name, key)
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {" AB\t", "Savon Noir", "code:ab|nom:savon noir"},
        {"\u00c91", "\u00c9CLAIR\u00a0", "code:\u00e91|nom:\u00e9clair"},
        {"X", "\u00a0 Riz \u2003", "code:x|nom:riz"},
        {"", "Sans code", "uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}};
    for (const auto& [code, name, key] : cases) {
        const Produit product = Produit::fromJson(
            Json{{"code", code}, {"nom", name}, {"produit_uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E"}});
        EXPECT_EQ(ProduitRepository::_businessKey(product), key) << code << " / " << name;
    }
}

// More products than a page: the same product on either side of a page's end
// is listed once, the server copy in the first one's place.
TEST_F(ProduitRepositoryTest, DuplicatesAcrossPagesAreListedOnce)
{
    putProduct("first", "0f8fad5b-d9cb-469f-a165-70867728950e", {{"nom", "Zeste"}, {"code", "Z"}});
    for (std::size_t i = 0; i < LeanMovementReader::kPageSize; ++i) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "aaaaaaaa-0000-4000-8000-%012zu", i);
        putProduct("f" + std::to_string(i), uuid, {{"nom", "Filler"}, {"code", "F" + std::to_string(i)}});
    }
    putProduct("again", "7c9e6679-7425-40de-944b-e07fc1f90ae7", {{"nom", "zeste"}, {"code", " z"}}, "products", "9");

    const std::vector<std::string> listed = names();

    ASSERT_EQ(listed.size(), LeanMovementReader::kPageSize + 1);
    EXPECT_EQ(listed.front(), "zeste#9");
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const std::string& name) { return name.starts_with("Filler#"); }),
              std::ptrdiff_t(LeanMovementReader::kPageSize));
}

// One row, one "product" queue entry, one acknowledgement; the memory cache
// holds the product under the negative id of its row.
TEST_F(ProduitRepositoryTest, CreateWritesOnceAndCaches)
{
    Json payload = {{"code", "P1"}, {"nom", "Pain"}, {"prix_vente", "500"}, {"prix_achat", 300}};
    const Json created = awaitTask(ProduitRepository::instance().createProduit(payload));
    const std::string localId = created.at("local_id");
    EXPECT_EQ(payload.at("produit_uuid"), localId);
    EXPECT_EQ(payload.at("client_uuid"), localId);
    EXPECT_EQ(payload.at("prix_achat"), "300");
    EXPECT_FALSE(payload.contains("id"));
    EXPECT_EQ(countWhere("local_entities", "resource", "products"), 1);
    EXPECT_EQ(countWhere("sync_queue", "type", "product"), 1);
    EXPECT_EQ(countWhere("sync_ack", "type", "product"), 1);
    EXPECT_EQ(scheduled, 1);
    const auto cached = MemoryCacheService::instance().produits();
    ASSERT_TRUE(cached && cached->size() == 1);
    EXPECT_LT(cached->front().id(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Pain#" + std::to_string(cached->front().id())}));
}

TEST_F(ProduitRepositoryTest, CreateFallback)
{
    failCombinedWrites();
    Json payload = {{"code", "P1"}, {"nom", "Pain"}};
    const Json created = awaitTask(ProduitRepository::instance().createProduit(payload));
    EXPECT_EQ(testsupport::lastLoggedEvent("FALLBACK_INSERT_USED").at("resource"), "products");
    EXPECT_EQ(countWhere("local_entities", "id", created.at("local_id")), 1);
    EXPECT_EQ(countWhere("sync_queue", "local_id", created.at("local_id")), 1);
}

// A complete payload gives the product with every field it holds; a payload
// missing its id, uuids or shape is completed from the row's columns.
TEST_F(ProduitRepositoryTest, ListKeepsEveryFieldAndCompletesFromTheColumns)
{
    const std::string full = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const Json complete = {{"id", 7}, {"code", "C7"}, {"code_barres", "600"}, {"nom", "Savon"},
                           {"description", "doux"}, {"prix_vente", "12.50"}, {"prix_achat", "8"},
                           {"stock_minimum", "2.00"}, {"actif", true}, {"icon", "savon"},
                           {"created_at", "2024-03-01T10:00:00.000Z"},
                           {"client_uuid", "16fd2706-8baf-433b-82eb-8c7fada847da"}, {"produit_uuid", full},
                           {"entity_uuid", full}};
    putProduct("pa", full, complete);
    struct Incomplete {
        std::string id;
        std::string uuid;
        std::string payload;
        std::optional<std::string> serverId;
    };
    const std::vector<Incomplete> incomplete = {
        {"pb", "7c9e6679-7425-40de-944b-e07fc1f90ae7", R"({"nom":"Sans id","code":"B"})", "42"},
        {"pc", "886313e1-3b8a-5372-9b90-0c9aee199e5d", R"({"nom":"Local","code":"C","produit_uuid":""})", std::nullopt},
        {"pd", "a8098c1a-f86e-11da-bd1a-00112444be1e", "[1]", "43"},
    };
    for (const Incomplete& row : incomplete)
        putRow({row.id, "products", row.payload, "synced", row.uuid, row.serverId});

    const std::vector<Produit> listed = awaitTask(ProduitRepository::instance().getLocalProduits());
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].toJson(), Produit::fromJson(complete).toJson());
    // (uuid, id, name) of the completed rows, server ids first.
    std::vector<std::tuple<std::string, std::int64_t, std::string>> completed;
    for (std::size_t i = 1; i < listed.size(); ++i)
        completed.emplace_back(listed[i].produitUuid(), listed[i].id() < 0 ? -1 : listed[i].id(), listed[i].nom());
    EXPECT_EQ(completed, (std::vector<std::tuple<std::string, std::int64_t, std::string>>{
                             {incomplete[0].uuid, 42, "Sans id"}, {incomplete[2].uuid, 43, ""},
                             {incomplete[1].uuid, -1, "Local"}}));
}

// A row the product reader refuses is left out and logged once; the others
// are listed, and each product resource read logs its snapshot.
TEST_F(ProduitRepositoryTest, UnreadableRowIsLeftOutAndSnapshotsAreLogged)
{
    putProduct("p1", "0f8fad5b-d9cb-469f-a165-70867728950e", {{"nom", "Savon"}, {"code", "S"}, {"id", 1}});
    putProduct("p2", "7c9e6679-7425-40de-944b-e07fc1f90ae7", {{"nom", 12}, {"code", "N"}, {"id", 2}});
    putProduct("p3", "16fd2706-8baf-433b-82eb-8c7fada847da", {{"nom", "Riz"}, {"code", "R"}, {"id", 3}}, "produits");

    EXPECT_EQ(names(), (std::vector<std::string>{"Savon#1", "Riz#3"}));
    EXPECT_EQ(testsupport::loggedEventsNamed("PRODUCT_ROW_UNREADABLE").size(), 1u);
    const std::vector<Json> snapshots = testsupport::loggedEventsNamed("SQL_PRODUCTS_SNAPSHOT");
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].at("resource"), "products");
    EXPECT_EQ(snapshots[0].at("rows"),
              (Json{{{"id", "p1"}, {"entity_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                     {"produit_uuid", ""}, {"nom", "Savon"}, {"mode", "real"}},
                    {{"id", "p2"}, {"entity_uuid", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
                     {"produit_uuid", ""}, {"nom", "12"}, {"mode", "real"}}}));
    EXPECT_EQ(snapshots[1].at("resource"), "produits");
    EXPECT_EQ(snapshots[1].at("rows").size(), 1u);
}

// The snapshot lists the first rows the list keeps, wherever they lie among
// the pages read: here the first page holds mostly rows of the other
// workspace.
TEST_F(ProduitRepositoryTest, SnapshotListsTheFirstKeptRowsAcrossPages)
{
    const std::size_t hidden = LeanMovementReader::kPageSize - 50;
    for (std::size_t i = 0; i < hidden + 300; ++i) {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Json payload{{"nom", "P" + std::to_string(i)}, {"code", "C" + std::to_string(i)}};
        if (i < hidden)
            payload["is_demo"] = true;
        putProduct("p" + std::to_string(i), uuid.toStdString(), payload);
    }

    EXPECT_EQ(awaitTask(ProduitRepository::instance().getLocalProduits()).size(), 300u);
    const std::vector<Json> snapshots = testsupport::loggedEventsNamed("SQL_PRODUCTS_SNAPSHOT");
    ASSERT_EQ(snapshots.size(), 1u);
    const Json& rows = snapshots[0].at("rows");
    ASSERT_EQ(rows.size(), EntityStore::kProductSnapshotLimit);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].at("nom"), "P" + std::to_string(hidden + i)) << i;
}

} // namespace
