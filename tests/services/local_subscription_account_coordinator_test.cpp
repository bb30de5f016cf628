/*
 * Drives the subscription account coordinator against a fake back office and checks what it leaves
 * in the preferences, the notification list and the desktop notifier. A creation is queued as JSON
 * in the preferences, then sent as a pre-registration followed by a verification request, and a
 * later flush reads that same stored JSON. The coordinator, the preferences and the account
 * service are shared singletons, so the fixture first saves a pending account for them to work on.
 * Each test then points the server address at a live or a dead origin before it calls the
 * coordinator.
 */
#include "services/local_subscription_account_coordinator.h"

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/network/server_address.h"
#include "core/notifications/notification_service.h"
#include "core/platform/preferences_store.h"
#include "support/await_task.h"
#include "support/fake_account_routes.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"
#include "support/recording_desktop_notifier.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

const std::string kPreRegister = "/api/v1/tiravend/mobile/pre-register";
const std::string kVerify = "/api/v1/tiravend/account/request-verification";

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

LocalSubscriptionAccountCoordinator& coordinator()
{
    return LocalSubscriptionAccountCoordinator::instance();
}

class LocalSubscriptionAccountCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        LocalAccountService::instance().setHashIterationsForTesting(1000);
        desktop = RecordingDesktopNotifier::install();
        awaitTask(LocalAccountService::instance().savePendingAccount("a@b.c", "Awa", "pw", "", "retail", "Commerce"));
    }

    // Adds one for each stored notice whose title and type both match, since the comparison yields
    // 0 or 1. A notice without one of these keys reads as an empty text and is not counted.
    int verifyNotices()
    {
        int count = 0;
        for (const Json& notice : awaitTask(NotificationService::instance().getAll()))
            count += notice.value("title", "") == "Verification e-mail requise" && notice.value("type", "") == "warning";
        return count;
    }

    // Two values are edge cases: a phone made of blanks, which must be dropped from the queued
    // request, and a false accept_terms, which must survive because false is an answer and not a
    // missing value.
    static Json payload()
    {
        return {{"name", "Awa K"}, {"business_name", "Salon Awa"}, {"email", "a@b.c"}, {"phone", "  "},
            {"sector_label", "Salon de coiffure"}, {"accept_terms", false}};
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    RecordingDesktopNotifier* desktop = nullptr;
};

TEST_F(LocalSubscriptionAccountCoordinatorTest, OfflineCreationStaysQueuedWithOneNotice)
{
    // The temporary back office is destroyed at the end of this statement, so its origin has no
    // server behind it and the request fails as it would offline.
    ServerAddress::setOriginForTesting(FakeBackOffice().origin());
    awaitTask(coordinator().enqueueAndTryProvision(payload()));

    EXPECT_EQ(prefs().getString("lsc_l_provisioning_status"), "PROVISIONING_QUEUED");
    EXPECT_TRUE(prefs().getString("lsc_l_last_message").value_or("").startsWith("En attente denvoi Core : "));
    EXPECT_EQ(verifyNotices(), 1);
    ASSERT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(desktop->shown[0].id, 9201);

    // The stored text is what a later flush sends, so its content matters as much as the status.
    // The source is added after the caller's keys, hence its place at the end.
    const Json queued = Json::parse(toStd(prefs().getString("lsc_l_pending_provisioning_payload").value()));
    EXPECT_FALSE(queued.contains("phone"));
    EXPECT_EQ(queued["accept_terms"], false);
    EXPECT_EQ(queued["source"], "tiravend_lsc_l_local_account");
    EXPECT_EQ(queued.back(), queued["source"]);
    EXPECT_TRUE(queued.contains("device_uuid"));
    EXPECT_EQ(prefs().getString("local_account_business_name"), "Salon Awa");
}

TEST_F(LocalSubscriptionAccountCoordinatorTest, OnlineCreationSendsOnceAndAgainOnlyOnFlush)
{
    ServerAddress::setOriginForTesting(server.origin());
    FakeAccountRoutes routes(server);
    awaitTask(coordinator().enqueueAndTryProvision(payload()));

    EXPECT_EQ(prefs().getString("lsc_l_provisioning_status"), "EMAIL_VERIFICATION_SENT");
    EXPECT_EQ(prefs().getString("lsc_l_last_message"), "Lien envoye a a@b.c");
    EXPECT_TRUE(prefs().contains("local_account_verification_requested_at"));
    EXPECT_EQ(server.requestsTo("POST", kPreRegister).size(), 1u);
    EXPECT_EQ(server.requestsTo("POST", kVerify).size(), 1u);
    // One notice more than in the offline case: a successful send adds its own to the one a queued
    // creation already gives. Both runs use the desktop id 9201.
    EXPECT_EQ(verifyNotices(), 2);
    ASSERT_EQ(desktop->shown.size(), 2u);
    EXPECT_EQ(desktop->shown[1].id, 9201);

    // The queued payload outlives a successful send, so an explicit flush posts it again. Equal
    // bodies show that it is replayed as stored and not built anew, which would risk a second,
    // different registration.
    awaitTask(coordinator().tryFlushPendingProvisioning());
    const auto sent = server.requestsTo("POST", kPreRegister);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_EQ(prefs().getString("lsc_l_provisioning_status"), "EMAIL_VERIFICATION_SENT");
}

TEST_F(LocalSubscriptionAccountCoordinatorTest, UnreadableQueuedRequestFailsWithoutSending)
{
    ServerAddress::setOriginForTesting(server.origin());
    // The text is valid JSON but a list, not an object, so parsing alone would not catch it. The
    // flush has to check the shape before any request leaves.
    prefs().setString("lsc_l_pending_provisioning_payload", "[1]");
    awaitTask(coordinator().tryFlushPendingProvisioning());
    EXPECT_EQ(prefs().getString("lsc_l_provisioning_status"), "PROVISIONING_FAILED");
    EXPECT_EQ(prefs().getString("lsc_l_last_message"), "Payload local LSC/L illisible.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalSubscriptionAccountCoordinatorTest, OnlyATrueFlagOrVerifiedStatusCounts)
{
    ServerAddress::setOriginForTesting(server.origin());
    const std::string route = "/api/v1/tiravend/mobile/status";
    // The replies are served in order, one per refresh: a "true" that is text and not a boolean, a
    // plain false, then a status of "verified". Only the last may link the account.
    server.scriptSequence("POST", route,
        {Reply::json(200, {{"verified", "true"}}), Reply::json(200, {{"email_verified", false}}),
            Reply::json(200, {{"status", "verified"}})});
    awaitTask(coordinator().refreshVerificationStatus());
    awaitTask(coordinator().refreshVerificationStatus());
    // Two refused replies must leave the provisioning status unwritten, not set to some failure
    // value.
    EXPECT_FALSE(prefs().contains("lsc_l_provisioning_status"));
    EXPECT_EQ(prefs().getBool("tiravend_account_verified"), false);

    awaitTask(coordinator().refreshVerificationStatus());
    // One verified reply has to reach three places: the provisioning status, the account status in
    // the preferences and the saved account itself.
    EXPECT_EQ(prefs().getString("lsc_l_provisioning_status"), "CORE_LINKED");
    EXPECT_EQ(prefs().getString("local_account_status"), "verified");
    EXPECT_EQ(awaitTask(LocalAccountService::instance().accounts()).at(0).status, "verified");
    EXPECT_EQ(server.requestsTo("POST", route).at(0).json()["email"], "a@b.c");
}

} // namespace
