#include "core/auth/auth_service.h"

#include "core/auth/auth_answer.h"
#include "core/db/local_database.h"
#include "core/network/auth_network_exception.h"
#include "core/network/login_failure_exception.h"
#include "core/network/server_address.h"
#include "core/network/session_active_exception.h"
#include "core/platform/route_requests.h"
#include "core/session/session_manager.h"
#include "support/await_task.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/fake_auth_routes.h"
#include "support/fake_back_office.h"
#include "support/in_memory_secret_store.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;

namespace {

// What a failed call raised: its kind, its message and the refusal's status.
struct Failure {
    std::string kind;
    QString message;
    std::optional<int> status;
};

template <typename T>
Failure failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const SessionActiveException& e) {
        return {"session_active", e.message(), std::nullopt};
    } catch (const LoginFailureException& e) {
        return {"login_failure", e.message(), e.statusCode()};
    } catch (const AuthNetworkException& e) {
        return {"network", e.message(), std::nullopt};
    }
    return {"none", {}, std::nullopt};
}

// An origin where nothing listens.
QString closedOrigin()
{
    return FakeBackOffice().origin();
}

class AuthServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerAddress::setOriginForTesting(server.origin());
        LocalDatabase::instance().setCloseSettleDelayForTesting(std::chrono::milliseconds(0));
        RouteRequests::setShowAloneHandler([this](const QString& route) {
            shownAlone.append(route);
            return true;
        });
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    AuthService auth;
    QStringList shownAlone;
};

// The body: trimmed e-mail, the password as typed, the five device fields,
// and no `force` unless forced. Neither the token nor the password reaches the console.
TEST_F(AuthServiceTest, LoginSendsTheDeviceFieldsAndSignsIn)
{
    FakeAuthRoutes routes(server);
    routes.addAccount("a@b.c", " s3cret ");
    ConsoleCapture console;

    const LoginResponse answer = awaitTask(auth.login("  a@b.c \n", " s3cret "));
    EXPECT_EQ(answer.token, FakeAuthRoutes::tokenFor("a@b.c"));
    EXPECT_EQ(answer.tenantId, 7);

    const Json body = server.requestsTo("POST", "/api/v1/auth/login").at(0).json();
    EXPECT_EQ(testsupport::keysOf(body),
        (std::vector<std::string>{"email", "password", "device_uuid", "device_id", "device_name", "platform",
                                  "app_version"}));
    EXPECT_EQ(body["email"], "a@b.c");
    EXPECT_EQ(body["password"], " s3cret ");
    EXPECT_EQ(body["device_uuid"], body["device_id"]);
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_EQ(body["app_version"], "10.3.0");
    EXPECT_TRUE(server.requests().at(0).header("Authorization").empty());

    EXPECT_TRUE(console.contains("AUTH LOGIN STATUS: 200"));
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(QString::fromStdString(answer.token))) << line.toStdString();
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
    }
}

// An account signed in elsewhere is refused with the server's message; the
// forced retry carries `force` = true and signs in.
TEST_F(AuthServiceTest, ForcedLoginAfterSessionActive)
{
    FakeAuthRoutes routes(server);
    routes.addAccount("a@b.c", "pw", true);

    const Failure refused = failureOf(auth.login("a@b.c", "pw"));
    EXPECT_EQ(refused.kind, "session_active");
    EXPECT_EQ(refused.message, "Ce compte est deja connecte sur un autre appareil.");

    EXPECT_FALSE(awaitTask(auth.login("a@b.c", "pw", true)).token.empty());
    const auto sent = server.requestsTo("POST", "/api/v1/auth/login");
    EXPECT_FALSE(sent.at(0).json().contains("force"));
    EXPECT_EQ(sent.at(1).json()["force"], true);
}

// The body is read before the status; refusals give the server's message or
// the fallback text; a session message turns any refusal into SessionActive.
TEST_F(AuthServiceTest, LoginAnswersBecomeTheirFailure)
{
    struct Case {
        Reply reply;
        Failure expected;
    };
    const Case cases[] = {
        {Reply::text(401, ""), {"login_failure", "Email ou mot de passe incorrect.", 401}},
        {Reply::json(422, {{"message", ""}, {"errors", {{"email", {"X", "Y"}}}}}), {"login_failure", "X", 422}},
        {Reply::json(403, {{"message", "Compte deja CONNECTE ailleurs"}}), {"session_active", "Compte deja CONNECTE ailleurs", {}}},
        {Reply::json(401, {{"error", "Une Session est ouverte"}}), {"session_active", "Une Session est ouverte", {}}},
        {Reply::json(409, {{"message", "Conflit"}}), {"login_failure", "Conflit", 409}},
        {Reply::json(409, Json::object()), {"login_failure", "Connexion refusee par le serveur.", 409}},
        {Reply::json(409, {{"message", "session already active"}}), {"session_active", "session already active", {}}},
        {Reply::json(503, {{"message", "Maintenance"}}),
            {"network", "Serveur indisponible momentanement. Reessayez dans quelques instants.", {}}},
        {Reply::text(401, "<html>Bad gateway</html>"),
            {"network", "Reponse serveur invalide pendant la connexion: La reponse nest pas du JSON valide.", {}}},
        {Reply::json(200, Json::array({1, 2})),
            {"network", "Reponse serveur invalide pendant la connexion: La reponse nest pas un objet JSON.", {}}},
        {Reply::envelope({{"user", {{"id", 1}}}}),
            {"login_failure", "Connexion recue, mais le token est absent dans la reponse serveur.", {}}},
    };
    for (const Case& c : cases) {
        server.script("POST", "/api/v1/auth/login", c.reply);
        const Failure failure = failureOf(auth.login("a@b.c", "pw"));
        EXPECT_EQ(failure.kind, c.expected.kind) << c.reply.body;
        EXPECT_EQ(failure.message, c.expected.message) << c.reply.body;
        EXPECT_EQ(failure.status, c.expected.status) << c.reply.body;
    }
}

TEST_F(AuthServiceTest, TokenUnderDataSignsInAndUnreachableServerIsANetworkFailure)
{
    server.script("POST", "/api/v1/auth/login", Reply::json(200, {{"data", {{"access_token", "tok-1"}}}}));
    EXPECT_EQ(awaitTask(auth.login("a@b.c", "pw")).token, "tok-1");

    ServerAddress::setOriginForTesting(closedOrigin());
    const Failure failure = failureOf(auth.login("a@b.c", "pw"));
    EXPECT_EQ(failure.kind, "network");
    EXPECT_EQ(failure.message, "Impossible de joindre le serveur. Verifiez internet, pare-feu ou antivirus.");
}

// "/auth/me" first, "/me" when it does not answer 200; never throws.
TEST_F(AuthServiceTest, ValidateSessionFallsBackToMeAndNeverThrows)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "srv-token", "dev-1"}));
    server.script("GET", "/api/v1/auth/me", Reply::envelope(nullptr, "Route introuvable", 404));
    server.script("GET", "/api/v1/me", Reply::envelope({{"id", 1}}));
    EXPECT_TRUE(awaitTask(auth.validateSession()));
    EXPECT_EQ(server.requestsTo("GET", "/api/v1/me").at(0).header("Authorization"), "Bearer srv-token");

    server.script("GET", "/api/v1/me", Reply::json(401, {{"message", "Unauthenticated."}}));
    EXPECT_FALSE(awaitTask(auth.validateSession()));

    ServerAddress::setOriginForTesting(closedOrigin());
    EXPECT_FALSE(awaitTask(auth.validateSession()));
}

// A guest has no server session: nothing is sent, the session is still
// cleared and the welcome screen is asked for alone.
TEST_F(AuthServiceTest, GuestLogoutSendsNothing)
{
    awaitTask(SessionManager::startGuestSession());
    server.clearRequests();

    awaitTask(auth.logout());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(SessionManager::isGuest());
    EXPECT_FALSE(SessionManager::currentSession().has_value());
    EXPECT_EQ(shownAlone, QStringList{"/welcome"});
}

TEST_F(AuthServiceTest, ServerLogoutTellsTheServerAndSwitchesToTheFileWithoutUser)
{
    awaitTask(SessionManager::saveSession({"a@b.c", "7", "srv-token", "dev-1"}));
    awaitTask(LocalDatabase::instance().init("a@b.c"));

    awaitTask(auth.logout());
    const auto sent = server.requestsTo("POST", "/api/v1/auth/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at(0).header("Authorization"), "Bearer srv-token");
    EXPECT_EQ(sent.at(0).json(), Json::object());
    EXPECT_FALSE(SessionManager::currentSession().has_value());
    EXPECT_EQ(LocalDatabase::instance().currentUserId(), QString());
    EXPECT_EQ(shownAlone, QStringList{"/welcome"});
}

// The message of `data` wins over the top-level one; refusals carry no session test.
TEST_F(AuthServiceTest, PasswordResetLinkAndNewPassword)
{
    server.script("POST", "/api/v1/auth/password/email",
        Reply::json(200, {{"message", "haut"}, {"data", {{"message", "Lien envoye."}}}}));
    EXPECT_EQ(awaitTask(auth.sendPasswordResetLink("  a@b.c ")), "Lien envoye.");
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/auth/password/email").at(0).json(), (Json{{"email", "a@b.c"}}));

    server.script("POST", "/api/v1/auth/password/email", Reply::text(200, ""));
    EXPECT_EQ(awaitTask(auth.sendPasswordResetLink("a@b.c")), "Lien de reinitialisation envoye si cette adresse existe.");

    server.script("POST", "/api/v1/auth/password/email", Reply::json(403, {{"message", "Session inconnue"}}));
    const Failure refused = failureOf(auth.sendPasswordResetLink("a@b.c"));
    EXPECT_EQ(refused.kind, "login_failure");
    EXPECT_EQ(refused.message, "Session inconnue");
    EXPECT_EQ(refused.status, 403);

    server.script("POST", "/api/v1/auth/password/reset", Reply::json(422, Json::object()));
    const Failure expired = failureOf(auth.resetPassword(" a@b.c ", " new pw ", " new pw ", "  tok  "));
    EXPECT_EQ(expired.message, "Le lien est invalide ou expire. Demandez un nouveau lien.");
    EXPECT_EQ(server.requestsTo("POST", "/api/v1/auth/password/reset").at(0).json(),
        (Json{{"email", "a@b.c"}, {"token", "tok"}, {"password", " new pw "}, {"password_confirmation", " new pw "}}));

    server.script("POST", "/api/v1/auth/password/reset", Reply::text(500, "oops"));
    EXPECT_EQ(failureOf(auth.resetPassword("a@b.c", "p", "p", "t")).message,
        "Reponse serveur invalide pendant la mise a jour du mot de passe: La reponse nest pas du JSON valide.");
    server.script("POST", "/api/v1/auth/password/reset", Reply::json(500, Json::object()));
    EXPECT_EQ(failureOf(auth.resetPassword("a@b.c", "p", "p", "t")).message,
        "Serveur indisponible momentanement. Reessayez dans quelques instants.");
    server.script("POST", "/api/v1/auth/password/reset", Reply::json(200, Json::object()));
    EXPECT_EQ(awaitTask(auth.resetPassword("a@b.c", "p", "p", "t")), "Mot de passe mis a jour avec succes.");
}

// The two Google exchanges differ in their status groups and texts.
TEST_F(AuthServiceTest, GoogleExchangesFollowTheirOwnStatusGroups)
{
    const std::string windows = "/api/v1/auth/google/windows/exchange";
    server.script("POST", windows, Reply::json(409, {{"message", "Session deja active"}}));
    EXPECT_EQ(failureOf(auth.loginWithGoogleWindows("st", "tk")).kind, "session_active");
    server.script("POST", windows, Reply::json(400, {{"message", "Session deja active"}}));
    const Failure noSessionTest = failureOf(auth.loginWithGoogleWindows("st", "tk"));
    EXPECT_EQ(noSessionTest.kind, "login_failure");
    EXPECT_EQ(noSessionTest.status, 400);
    server.script("POST", windows, Reply::json(400, Json::object()));
    EXPECT_EQ(failureOf(auth.loginWithGoogleWindows("st", "tk")).message,
        "Connexion Google Windows refusee par le serveur.");
    server.script("POST", windows, Reply::envelope(Json::object()));
    EXPECT_EQ(failureOf(auth.loginWithGoogleWindows("st", "tk", true)).message,
        "Connexion Google Windows recue, mais le token est absent.");
    const Json windowsBody = server.requestsTo("POST", windows).back().json();
    EXPECT_EQ(testsupport::keysOf(windowsBody),
        (std::vector<std::string>{"ticket", "state", "device_uuid", "device_id", "device_name", "platform",
                                  "app_version", "force"}));

    const std::string google = "/api/v1/auth/google";
    server.script("POST", google, Reply::json(400, {{"message", "Session deja active"}}));
    EXPECT_EQ(failureOf(auth.loginWithGoogle("id-token")).kind, "session_active");
    server.script("POST", google, Reply::json(401, Json::object()));
    EXPECT_EQ(failureOf(auth.loginWithGoogle("id-token")).message, "Connexion Google refusee.");
    server.script("POST", google, Reply::envelope({{"token", "g-tok"}}));
    EXPECT_EQ(awaitTask(auth.loginWithGoogle("id-token")).token, "g-tok");
    EXPECT_EQ(server.requestsTo("POST", google).back().json()["id_token"], "id-token");
}

TEST(AuthAnswer, BackendMessageTakesTheFirstUsableText)
{
    struct Case {
        Json map;
        QString expected;
    };
    const Case cases[] = {
        {{{"message", "  Bonjour  "}}, "Bonjour"},
        {{{"message", "   "}, {"error", "Refus"}}, "Refus"},
        {{{"message", 12}, {"code", "E_CODE"}}, "E_CODE"},
        {{{"errors", {{"email", Json::array()}, {"password", {nullptr, "  Trop court "}}}}}, "Trop court"},
        {{{"errors", Json::array({"Premier", "Second"})}}, "Premier"},
        {{{"message", true}, {"errors", Json::object()}}, ""},
        {Json::object(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthAnswer::_extractBackendMessage(c.map), c.expected) << c.map.dump();

    EXPECT_EQ(AuthAnswer::_decodeBody("  \n"), Json::object());
    EXPECT_EQ(AuthAnswer::_extractData({{"data", Json::array()}, {"x", 1}}), (Json{{"data", Json::array()}, {"x", 1}}));
    EXPECT_TRUE(AuthAnswer::_looksLikeSessionActive("compte deja connecte"));
    EXPECT_FALSE(AuthAnswer::_looksLikeSessionActive("mot de passe incorrect"));
}

} // namespace
