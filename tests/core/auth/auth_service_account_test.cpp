#include "core/auth/auth_service.h"

#include "core/auth/local_account_service.h"
#include "core/db/local_database.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/server_address.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/fake_account_routes.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

const std::string kVerify = "/api/v1/tiravend/account/request-verification";
const std::string kActivate = "/api/v1/tiravend/account/complete-activation";
const std::string kStatus = "/api/v1/tiravend/account/status";
const std::string kDelete = "/api/v1/tiravend/account/deletion-request";

PreferencesStore& prefs()
{
    return PreferencesStore::instance();
}

// The refusal a call raised: its message and status; "" when it succeeded.
template <typename T>
std::pair<QString, int> refusalOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const LoginFailureException& e) {
        return {e.message(), e.statusCode().value_or(-1)};
    }
    return {QString(), 0};
}

class AuthServiceAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        LocalAccountService::instance().setHashIterationsForTesting(1000);
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    AuthService auth;
};

TEST_F(AuthServiceAccountTest, MissingEmailIsRefusedBeforeAnyRequest)
{
    EXPECT_EQ(refusalOf(auth.requestEmailVerification()),
        std::make_pair(QString("Adresse e-mail locale manquante. Enregistrez le compte local puis reessayez."), 422));
    EXPECT_EQ(refusalOf(auth.requestEmailVerification(QString("  "))).second, 422);
    EXPECT_EQ(refusalOf(auth.completeLocalAccountActivation(" ")),
        std::make_pair(QString("Adresse e-mail locale manquante. Enregistrez le compte local puis réessayez."), 422));
    EXPECT_EQ(refusalOf(auth.requestAccountDeletion("raison")),
        std::make_pair(QString("Adresse e-mail manquante pour envoyer la demande de suppression."), 422));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthServiceAccountTest, VerificationRequestBodyAndRefusals)
{
    server.scriptSequence("POST", kVerify,
        {Reply::envelope({{"message", "Lien envoye"}}), Reply::json(503, {{"message", "Maintenance"}}),
            Reply::json(503, Json::object()), Reply::text(200, "<html>")});
    prefs().setString("local_account_email", " a@b.c ");
    prefs().setString("profile_business_name", "Boutique Awa");
    prefs().setString("local_account_sector_code", " ");

    EXPECT_EQ(awaitTask(auth.requestEmailVerification()), "Lien envoye");
    const Json body = server.requestsTo("POST", kVerify).at(0).json();
    EXPECT_EQ(body["email"], "a@b.c");
    EXPECT_EQ(body["business_name"], "Boutique Awa");
    EXPECT_EQ(body["source"], "tiravend_mobile_local_account");
    EXPECT_FALSE(body.contains("sector_code"));
    EXPECT_FALSE(body.contains("name"));
    EXPECT_TRUE(body.contains("device_id"));
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "local_pending_verification");
    EXPECT_TRUE(prefs().contains("local_account_verification_requested_at"));

    EXPECT_EQ(refusalOf(auth.requestEmailVerification()), std::make_pair(QString("Maintenance"), 503));
    EXPECT_EQ(refusalOf(auth.requestEmailVerification()),
        std::make_pair(QString("Le lien de verification n a pas pu etre envoye. Reessayez depuis le tableau de bord."), 503));
    try {
        awaitTask(auth.requestEmailVerification());
        ADD_FAILURE() << "an unreadable answer must fail";
    } catch (const AuthNetworkException& e) {
        EXPECT_TRUE(e.message().startsWith("Impossible d envoyer le lien pour le moment. Detail : "));
    }
}

TEST_F(AuthServiceAccountTest, ActivationNeedsTheVerifiedDeviceThenLinksTheAccount)
{
    FakeAccountRoutes routes(server);
    awaitTask(LocalAccountService::instance().savePendingAccount("a@b.c", "Awa", "pw", "", "retail", "Commerce"));

    EXPECT_EQ(refusalOf(auth.completeLocalAccountActivation("A@B.C")),
        std::make_pair(QString("Compte vérifié, mais la liaison de cet appareil doit être relancée. Touchez “Vérifier "
                               "compte” pour recevoir un nouveau lien sécurisé."),
            409));
    awaitTask(auth.requestEmailVerification());
    EXPECT_EQ(refusalOf(auth.completeLocalAccountActivation("a@b.c")),
        std::make_pair(QString("Verification e-mail en attente."), 409));
    EXPECT_EQ(prefs().getString("local_account_status"), "local_unverified");

    const Json sent = server.requestsTo("POST", kActivate).at(0).json();
    EXPECT_EQ(sent["email"], "a@b.c");
    EXPECT_EQ(sent["source"], "tiravend_mobile_complete_activation");
    routes.markVerified("a@b.c", sent["device_id"]);
    const LoginResponse login = awaitTask(auth.completeLocalAccountActivation(" A@b.c "));
    EXPECT_EQ(login.token, FakeAccountRoutes::tokenFor("a@b.c"));
    EXPECT_EQ(awaitTask(LocalAccountService::instance().accounts()).at(0).status, "core_verified");
    EXPECT_EQ(prefs().getString("profile_email_verified_at"), "2026-12-01T10:00:00Z");
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), true);
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true);
    EXPECT_EQ(prefs().getString("tiravend_remote_session_status"), "connected");

    routes.grantWithoutTenant();
    EXPECT_FALSE(awaitTask(auth.completeLocalAccountActivation("a@b.c")).tenantId.has_value());
    EXPECT_EQ(prefs().getBool("tiravend_sync_allowed"), false);
}

TEST_F(AuthServiceAccountTest, StatusIsAnsweredLocallyUnlessAVerifiedServerSessionGetsAnAnswer)
{
    server.scriptSequence("GET", kStatus,
        {Reply::envelope({{"email", "a@b.c"}, {"tenants_count", 2}}), Reply::json(419, Json::object()),
            Reply::text(500, "<html>"), Reply::json(500, {{"message", "Panne"}})});
    prefs().setString("local_account_email", "a@b.c");
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "local_pending_verification", "dev"}));
    prefs().setBool("tiravend_account_verified", true);
    const Json local = awaitTask(auth.fetchAccountStatus());
    EXPECT_EQ(local.dump(),
        R"({"email":"a@b.c","email_verified":true,"email_verified_at":null,"tenants_count":0,"sync_available":false,)"
        R"("sync_message":"Compte local actif. Verifiez votre e-mail pour securiser vos donnees et activer la liaison Valdrino Core."})");
    EXPECT_TRUE(server.requests().empty());

    awaitTask(SessionManager::saveSession({"a@b.c", "7", "srv-token", "dev"}));
    prefs().setString("local_account_status", "core_verified");
    EXPECT_EQ(awaitTask(auth.fetchAccountStatus())["tenants_count"], 2);
    EXPECT_EQ(awaitTask(auth.fetchAccountStatus())["tenants_count"], 0);
    EXPECT_EQ(awaitTask(auth.fetchAccountStatus())["tenants_count"], 0);
    EXPECT_EQ(refusalOf(auth.fetchAccountStatus()), std::make_pair(QString("Panne"), 500));
    EXPECT_EQ(server.requestsTo("GET", kStatus).at(0).header("Authorization"), "Bearer srv-token");
    EXPECT_EQ(prefs().getBool("tiravend_remote_token_valid"), true);
}

TEST_F(AuthServiceAccountTest, DeletionRequestFromAGuestSession)
{
    server.script("POST", kDelete, Reply::envelope(nullptr, "Demande recue"));
    prefs().setString("local_account_email", "a@b.c");
    prefs().setString("profile_business_name", "Boutique");
    awaitTask(SessionManager::startGuestSession());

    EXPECT_EQ(awaitTask(auth.requestAccountDeletion("   ")), "Demande recue");
    const Json body = server.requestsTo("POST", kDelete).at(0).json();
    EXPECT_EQ(body["core_session_present"], false);
    EXPECT_FALSE(body.contains("reason"));
    EXPECT_FALSE(body.contains("business_name"));
    EXPECT_EQ(body["source"], "tiravend_mobile");
    EXPECT_EQ(prefs().getString("tiravend_account_deletion_status"), "pending");
    EXPECT_TRUE(prefs().contains("tiravend_account_deletion_requested_at"));
    EXPECT_EQ(prefs().getString("local_account_email"), "a@b.c");
}

} // namespace
