/*
 * Checks how writePosCache gathers local lists into one JSON text under the "pos_cache"
 * preference, and that it returns false and leaves the preference unset while no source is
 * registered.
 */
#include "core/sync/pull_local_sources.h"

#include "core/platform/preferences_store.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"
#include "repositories/produit_repository.h"
#include "support/await_task.h"
#include "support/entity_store_fixture.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

using PullLocalSourcesTest = EntityStoreTest;

// Nothing registered: nothing written, and the caller is told so.
TEST_F(PullLocalSourcesTest, WithoutSourcesNothingIsWritten)
{
    EXPECT_FALSE(awaitTask(PullLocalSources::writePosCache()));
    EXPECT_FALSE(PreferencesStore::instance().getString("pos_cache").has_value());
}

// The repositories' real lists end up in "pos_cache".
TEST_F(PullLocalSourcesTest, PosCacheHoldsTheLocalLists)
{
    putRow({"p1", "products", Json{{"nom", "Pain"}, {"code", "P"}}.dump(), "synced",
            std::string("0f8fad5b-d9cb-469f-a165-70867728950e"), std::string("3")});
    putRow({"c1", "clients", Json{{"nom", "Awa"}}.dump(), "synced", std::string("u-c"), std::string("4")});
    putRow({"r1", "caisses", Json{{"caisse_uuid", "u-r"}, {"nom", "Comptoir"}, {"solde_initial", "5"}}.dump(), "synced",
            std::string("u-r"), std::string("6")});
    // The returned references are dropped: these calls matter for their effect, making each
    // repository's list available, so they must precede writePosCache.
    ProduitRepository::instance();
    ClientRepository::instance();
    CaisseRepository::instance();
    ASSERT_TRUE(awaitTask(PullLocalSources::writePosCache()));
    const Json cache = Json::parse(toStd(PreferencesStore::instance().getString("pos_cache").value()));
    EXPECT_EQ(cache.at("produits").at(0).at("nom"), "Pain");
    // The payload has no id; the row's server id, stored as the text "3", comes out as a number.
    EXPECT_EQ(cache.at("produits").at(0).at("id"), 3);
    EXPECT_EQ(cache.at("clients").at(0).at("nom"), "Awa");
    // With no movement stored, the opening "5" is the whole balance, written with two decimals.
    EXPECT_EQ(cache.at("caisses").at(0).at("solde_actuel"), "5.00");
    // at() throws on a missing key, so the entry must be present and null.
    EXPECT_TRUE(cache.at("lastPosFacture").is_null());
}

} // namespace
