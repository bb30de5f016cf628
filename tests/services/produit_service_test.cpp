/*
 * Checks how the product service joins three sources: the list cached in preferences, the rows
 * stored on the device and the server's answer. Fetching merges them and must still give a list
 * when the server fails or is out of reach. Creating falls back to a local row and a sync entry,
 * while updating has no such fallback. Tests prepare the cache, rows and scripted replies first,
 * then call the service and inspect the result, the requests sent and the tables.
 */
#include "services/produit_service.h"

#include "business_service_fixture.h"
#include "core/platform/preferences_store.h"
#include "support/fake_record_replies.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
namespace fr = fakereplies;

namespace {

// The merge keys on valid uuids, so the test products need well-formed ones; a made-up word would
// be dropped.
constexpr const char* kProduitSavon = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kProduitRiz = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kHuile = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr const char* kSel = "aaaaaaaa-0000-4000-8000-000000000004";

// Adds the product side to the shared service fixture: one known product, and helpers that plant a
// cached list or a local row before the service is called.
class ProduitServiceTest : public BusinessServiceTest {
public:
    static Json savon()
    {
        return {{"id", 5},         {"code", "SAV"},       {"code_barres", "111"},
                {"nom", "Savon"},  {"prix_vente", "100"}, {"actif", true},
                {"produit_uuid", kProduitSavon}};
    }
    // Stores the JSON text unchecked, so a test can also plant something that is not a list.
    static void cache(const Json& products)
    {
        PreferencesStore::instance().setString("cached_produits", toQt(products.dump()));
    }
    // Plants a product as if made on this device and not yet sent: its state is "pending" and its
    // uuid also serves as the row's key.
    static void putProduct(const std::string& uuid, const std::string& code, const std::string& nom)
    {
        putRow({uuid, "products", Json{{"code", code}, {"nom", nom}, {"produit_uuid", uuid}}.dump(), "pending", uuid});
    }
    static std::vector<std::string> names(const std::vector<Produit>& list)
    {
        std::vector<std::string> out;
        for (const Produit& p : list)
            out.push_back(p.nom());
        return out;
    }
    // Builds a new service for each call, so what carries over from one fetch to the next has to
    // come from the preferences and the tables.
    static std::vector<Produit> fetch() { return awaitTask(ProduitService().fetchProduits()); }
};

Produit listedProduct(std::int64_t id, const char* code, const char* nom, const char* uuid, const char* prix = "0.00")
{
    Produit::Fields fields;
    fields.id = id;
    fields.code = code;
    fields.nom = nom;
    fields.produitUuid = uuid;
    fields.prixVente = prix;
    // The barcode is derived from the code, which shows after a merge whose barcode was kept.
    fields.codeBarres = "bar-" + std::string(code);
    fields.actif = true;
    return Produit(fields);
}

// A product without a valid uuid joins the known one of its server id, else of
// its code, keeping that one's uuid, id and barcode; one that matches nothing,
// and a first-list product without uuid, are dropped.
TEST_F(ProduitServiceTest, MergeKeepsKnownUuids)
{
    // The third product has an id and a code but no uuid, and the first list has to be keyed by
    // uuid, so it is dropped.
    const std::vector<Produit> first = {listedProduct(5, "SAV", "Savon", kProduitSavon, "100"), listedProduct(0, "RIZ", "Riz", kProduitRiz),
                                        listedProduct(8, "X", "Sans uuid", "")};
    // The first entry finds Savon by id 5. The second has id 0, so its code is used, and " riz "
    // meets "RIZ" once trimmed and with case ignored. Id 99 with code ZZZ matches nothing. Huile
    // brings its own uuid and is simply added.
    const std::vector<Produit> second = {listedProduct(5, "", "Savon parfume", "", "150"),
                                         listedProduct(0, " riz ", "Riz long", "", ""),
                                         listedProduct(99, "ZZZ", "Inconnu", ""),
                                         listedProduct(12, "HUI", "Huile", kHuile)};
    const std::vector<Produit> merged = ProduitService::_mergeProduitsPreservingUuid(first, second);
    EXPECT_EQ(names(merged), (std::vector<std::string>{"Savon parfume", "Riz long", "Huile"}));
    EXPECT_EQ(merged[0].produitUuid(), kProduitSavon);
    EXPECT_EQ(merged[0].id(), 5);
    // The incoming code was empty, so the known one stays, whereas the name and the price come
    // from the second list.
    EXPECT_EQ(merged[0].code(), "SAV");
    EXPECT_EQ(merged[0].codeBarres(), "bar-SAV");
    EXPECT_EQ(merged[0].prixVente(), "150");
    EXPECT_EQ(merged[1].produitUuid(), kProduitRiz);
    // A code that is not empty replaces the known one exactly as sent, spaces included, even
    // though the comparison trimmed it.
    EXPECT_EQ(merged[1].code(), " riz ");
    // An empty incoming price must not end up as an empty text.
    EXPECT_EQ(merged[1].prixVente(), "0.00");
}

// Online: cached list and local rows first, the server's products over them;
// the result is kept in preferences.
TEST_F(ProduitServiceTest, FetchMergesTheServerList)
{
    // Savon is known from the cache with id 5 and its uuid. The server's entry below has the id
    // but no uuid, so the cached product is what keeps it in the list.
    cache(Json::array({savon()}));
    putProduct(kProduitRiz, "RIZ", "Riz");
    // The bare string must be skipped without losing the products next to it.
    const Json list = Json::array({{{"id", 5}, {"nom", "Savon parfume"}, {"prix_vente", "150"}, {"actif", true}},
                                   {{"id", 12}, {"code", "HUI"}, {"nom", "Huile"}, {"produit_uuid", kHuile}},
                                   "pas un objet"});
    server.script("GET", fr::kProduitsPath, fr::nestedRecordList(list));
    const std::vector<Produit> products = fetch();
    EXPECT_EQ(server.requestsTo("GET", fr::kProduitsPath).at(0).query, "all=1");
    // Riz is unknown to the server and stays, between the renamed Savon and the new Huile.
    EXPECT_EQ(names(products), (std::vector<std::string>{"Savon parfume", "Riz", "Huile"}));
    EXPECT_EQ(products[0].produitUuid(), kProduitSavon);
    EXPECT_EQ(products[0].codeBarres(), "111");
    // Reads the stored list back: the merged result was saved, not just the server's part.
    EXPECT_EQ(names(ProduitService::_loadCachedProduits()), names(products));
}

// Without a good answer, as offline, the cached list merged with the local
// products: a product made on this device never drops out of the list.
TEST_F(ProduitServiceTest, FallbacksOfTheList)
{
    // Savon exists just in the cache and Riz just in the local rows, so seeing both proves that
    // the two were merged.
    cache(Json::array({savon()}));
    putProduct(kProduitRiz, "RIZ", "Riz");
    // Three kinds of bad answer follow: a server error, an empty list marked as unsuccessful, and
    // an unknown route. None may empty the list.
    server.script("GET", fr::kProduitsPath, Reply::json(500, Json{{"message", "panne"}}));
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Savon", "Riz"}));
    server.script("GET", fr::kProduitsPath, fr::recordList(Json::array(), false));
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Savon", "Riz"}));
    server.script("GET", fr::kProduitsPath, Reply::json(404, Json{{"message", "Route inconnue."}}));
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Savon", "Riz"}));

    setOffline();
    EXPECT_EQ(names(fetch()), (std::vector<std::string>{"Savon", "Riz"}));
    // A cached value that is not a list counts as no cache, which leaves the local row alone.
    cache(Json("pas une liste"));
    EXPECT_EQ(names(fetch()), std::vector<std::string>{"Riz"});
}

// The server's product when it confirms; any refusal makes the product on the
// device, returned with id 0 and queued for sync.
TEST_F(ProduitServiceTest, CreateOnTheServerElseLocally)
{
    // The purchase price is a number here while the sale price is text; the local product must
    // give it back as the text "30".
    const Json form = {{"code", "SEL"}, {"nom", "Sel"}, {"prix_vente", "50"}, {"prix_achat", 30}};
    server.script("POST", fr::kProduitsPath, fr::recordSaved({{"id", 40}, {"nom", "Sel"}, {"produit_uuid", kSel}}, 201));
    const std::optional<Produit> created = awaitTask(ProduitService().createProduit(form));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), 40);
    // The form reaches the server unchanged.
    EXPECT_EQ(server.requestsTo("POST", fr::kProduitsPath).at(0).json(), form);
    // A product the server has confirmed leaves no local row, so it cannot be sent a second time
    // from there.
    EXPECT_EQ(count("local_entities"), 0);

    server.script("POST", fr::kProduitsPath, fr::refused(422, "Code deja pris"));
    const std::optional<Produit> local = awaitTask(ProduitService().createProduit(form));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->id(), 0);
    EXPECT_EQ(local->nom(), "Sel");
    EXPECT_EQ(local->prixAchat(), "30");
    // Stops here if the uuid is empty, because the next line uses it to find the stored row.
    ASSERT_FALSE(local->produitUuid().empty());
    EXPECT_EQ(storedRow(local->produitUuid()).at("resource"), "products");
    // The queue names the type "product" while the row's resource is "products"; the two spellings
    // must not be mixed up.
    EXPECT_EQ(countWhere("sync_queue", "type", "product"), 1);
}

// The local fallback names a product by `nom`, else `name`, else "Produit",
// and prices it by `prix_vente`, else `price`, else "0.00".
TEST_F(ProduitServiceTest, LocalFallbackDefaults)
{
    // A guest goes straight to the local path, which the last check confirms by finding no request
    // at all.
    setGuest();
    const std::vector<std::tuple<Json, std::string, std::string>> cases = {
        {Json{{"name", "Bidon"}, {"price", "12.5"}}, "Bidon", "12.5"},
        {Json::object(), "Produit", "0.00"},
    };
    for (const auto& [map, nom, prix] : cases) {
        const std::optional<Produit> created = awaitTask(ProduitService().createProduit(map));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->nom(), nom);
        EXPECT_EQ(created->prixVente(), prix);
        // Neither form says whether the product is active, so active is the default.
        EXPECT_TRUE(created->actif());
    }
    EXPECT_TRUE(server.requests().empty());
}

// A change goes to the server only: offline nothing is sent; a refusal gives none.
TEST_F(ProduitServiceTest, UpdateOnTheServerOnly)
{
    const Json form = {{"nom", "Savon doux"}};
    setOffline();
    // An offline change gives no product and is not kept for later, unlike a creation.
    EXPECT_FALSE(awaitTask(ProduitService().updateProduit(5, form)));
    EXPECT_TRUE(server.requests().empty());

    // Back online, so the same call now reaches the server.
    connectivity->change(true);
    const std::string path = fr::recordPath(fr::kProduitsPath, 5);
    server.script("PUT", path, fr::recordSaved({{"id", 5}, {"nom", "Savon doux"}, {"produit_uuid", kProduitSavon}}));
    const std::optional<Produit> updated = awaitTask(ProduitService().updateProduit(5, form));
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->nom(), "Savon doux");
    EXPECT_EQ(server.requestsTo("PUT", path).at(0).json(), form);

    // Even a confirmed answer gives none when its product has no uuid, since the product could not
    // be matched afterwards.
    server.script("PUT", path, fr::recordSaved({{"id", 5}, {"nom", "Sans uuid"}}));
    EXPECT_FALSE(awaitTask(ProduitService().updateProduit(5, form)));
    // The refusal arrives with status 200, so the status alone does not decide success.
    server.script("PUT", path, fr::refused(200, "Refus"));
    EXPECT_FALSE(awaitTask(ProduitService().updateProduit(5, form)));
    // None of the outcomes above, success or refusal, may leave a row on the device.
    EXPECT_EQ(count("local_entities"), 0);
}

} // namespace
