/*
 * Checks what callers of the plan catalogue service receive when the back office answers well,
 * partly, with a refusal or not at all. A test scripts a reply for a method and path, awaits the
 * service's task and compares the result and the stored preferences. The server address is shared
 * by the process, so the fixture points it at its own fake server first, and two tests later move
 * it to a dead one.
 */
#include "services/plan_catalog_service.h"

#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "support/await_task.h"
#include "support/fake_back_office.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

const std::string kOptions = "/api/v1/tiravend/onboarding/options";

class PlanCatalogServiceTest : public ::testing::Test {
protected:
    // The origin outlives a single test, while the fixture and its server are built anew for each
    // one, so it has to be set again every time.
    void SetUp() override { ServerAddress::setOriginForTesting(server.origin()); }

    FakeBackOffice server;
    PlanCatalogService catalog;
};

TEST_F(PlanCatalogServiceTest, ServerTypesWithBuiltInSectorsWhenTheListIsEmpty)
{
    // Four entries go in and two come out: the blank code and the bare string are dropped. "ong"
    // has no label and no icon, so its name and the default icon stand in.
    server.script("GET", kOptions,
        Reply::envelope({{"organization_types",
                             Json::array({{{"code", "ong"}, {"name", "ONG"}},
                                 {{"code", "asbl"}, {"label", "ASBL"}, {"icon", "groups"}},
                                 {{"code", ""}, {"label", "Sans code"}}, "texte"})},
            {"sectors", Json::array()}}));
    const OnboardingOptions options = awaitTask(catalog.fetchOnboardingOptions());
    ASSERT_EQ(options.organizationTypes.size(), 2);
    EXPECT_EQ(options.organizationTypes[0].label, "ONG");
    EXPECT_EQ(options.organizationTypes[0].icon, "storefront");
    EXPECT_EQ(options.organizationTypes[1].icon, "groups");
    EXPECT_EQ(options.sectors, OnboardingOptions::builtInSectors());
    EXPECT_EQ(options.sectors.size(), 10);
}

TEST_F(PlanCatalogServiceTest, RefusedOrUnreachableOptionsFallBackWithoutExpiringTheSession)
{
    server.script("GET", kOptions, Reply::json(401, {{"message", "Unauthenticated."}}));
    const OnboardingOptions refused = awaitTask(catalog.fetchOnboardingOptions());
    EXPECT_EQ(refused.organizationTypes.size(), 3);
    EXPECT_EQ(refused.sectors.front(), "Salon de coiffure");
    // A 401 on this call must leave the stored session status alone.
    EXPECT_NE(PreferencesStore::instance().getString("tiravend_remote_session_status"), "expired");

    // The temporary server is destroyed at the end of this statement, so the next call goes to an
    // origin that no longer has its server.
    ServerAddress::setOriginForTesting(FakeBackOffice().origin());
    EXPECT_EQ(awaitTask(catalog.fetchOnboardingOptions()).organizationTypes[0].code, "entreprise");
}

TEST_F(PlanCatalogServiceTest, PreRegistrationKeepsSectorAndBusinessThenReadsTheAnswer)
{
    // The first call takes the 422, whose JSON body comes back as it is; the second takes the 500,
    // whose text is no JSON and becomes a fixed message.
    server.scriptSequence("POST", "/api/v1/tiravend/mobile/pre-register",
        {Reply::json(422, {{"ok", false}, {"message", "Refuse"}}), Reply::text(500, "<html>")});
    const Json payload = {{"sector_label", "Boutique"}, {"sector_code", "shop"}, {"business_name", "Chez Awa"}};
    EXPECT_EQ(awaitTask(catalog.preRegisterAccount(payload))["message"], "Refuse");
    // The three values are kept although the server refused the request.
    EXPECT_EQ(PreferencesStore::instance().getString("tiravend_onboarding_sector_label"), "Boutique");
    EXPECT_EQ(PreferencesStore::instance().getString("local_account_sector_code"), "shop");
    EXPECT_EQ(PreferencesStore::instance().getString("local_account_business_name"), "Chez Awa");
    // Comparing the dumped text also fixes the key order, "ok" before "message".
    EXPECT_EQ(awaitTask(catalog.preRegisterAccount(payload)).dump(), R"({"ok":false,"message":"Reponse Valdrino illisible."})");

    ServerAddress::setOriginForTesting(FakeBackOffice().origin());
    const Json offline = awaitTask(catalog.preRegisterAccount(Json::object()));
    EXPECT_EQ(offline["offline"], true);
    EXPECT_EQ(awaitTask(catalog.fetchMobilePendingStatus("a@b.c")).dump(), R"({"ok":false,"offline":true})");
}

} // namespace
