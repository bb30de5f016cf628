#include "core/network/api_client.h"

#include "core/logging/sync_file_logger.h"

#include "core/network/http_client_error.h"
#include "core/network/http_transport.h"
#include "core/network/network_timeout_error.h"
#include "core/network/server_address.h"
#include "core/session/session_manager.h"
#include "core/utils/clock_timer.h"
#include "core/values/network_socket_error.h"
#include "support/await_task.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

using testsupport::awaitTask;
using Reply = FakeBackOffice::Reply;
using namespace std::chrono_literals;

namespace {

class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override { ServerAddress::setOriginForTesting(server.origin()); }

    void signIn(UserSession session) { awaitTask(SessionManager::saveSession(std::move(session))); }

    FakeBackOffice::Request onlyRequest() const
    {
        const auto all = server.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? FakeBackOffice::Request{} : all.front();
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
};

// The production address is a constant of the program.
TEST(ServerAddress, ProductionBaseIsHttpsUnderTheProgramsHost)
{
    ServerAddress::setOriginForTesting({});
    ServerAddress::setOutsideCheckUrlForTesting({});
    EXPECT_EQ(ServerAddress::apiBase(), "https://api.tiravend.app/api/v1");
    EXPECT_TRUE(ServerAddress::outsideCheckUrl().startsWith("https://"));
}

// The test seams only ever lead to this machine.
TEST(ServerAddress, TestSeamsRefuseEverythingButLoopback)
{
    for (const char* origin : {"https://example.com", "http://10.0.0.1:8080", "http://127.0.0.1:8080/api",
             "ftp://127.0.0.1:21", "http://user@127.0.0.1:80"}) {
        EXPECT_THROW(ServerAddress::setOriginForTesting(origin), std::invalid_argument) << origin;
    }
    EXPECT_THROW(ServerAddress::setOutsideCheckUrlForTesting("http://192.168.1.1/generate_204"), std::invalid_argument);
    EXPECT_NO_THROW(ServerAddress::setOriginForTesting("http://[::1]:8080"));
    EXPECT_NO_THROW(ServerAddress::setOriginForTesting("https://localhost:8443"));
    EXPECT_EQ(ServerAddress::apiBase(), "https://localhost:8443/api/v1");
}

TEST(ApiClient, HeadersComeInTheirFixedOrder)
{
    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    std::vector<QByteArray> names;
    for (const auto& header : ApiClient::_buildHeaders(true))
        names.push_back(header.first);
    EXPECT_EQ(names, (std::vector<QByteArray>{"Accept", "Content-Type", "Authorization", "X-Tenant-ID", "X-Device-ID"}));
}

// An authenticated GET carries the session headers and no body type; the
// caller's query reaches the server.
TEST_F(ApiClientTest, AuthenticatedGetSendsSessionHeadersAndTheQuery)
{
    signIn({"a@b.c", "42", "srv-token", "dev-1"});
    server.script("GET", "/api/v1/ordamontex/clients", Reply::envelope(Json::array({{{"id", 1}}})));

    const ApiResponse response = awaitTask(ApiClient::get("/ordamontex/clients?all=1"));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.json()["data"][0]["id"], 1);
    const auto request = onlyRequest();
    EXPECT_EQ(request.target, "/api/v1/ordamontex/clients?all=1");
    EXPECT_EQ(request.query, "all=1");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer srv-token");
    EXPECT_EQ(request.header("X-Tenant-ID"), "42");
    EXPECT_EQ(request.header("X-Device-ID"), "dev-1");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    EXPECT_TRUE(request.body.empty());
}

// Requests with a body add the JSON content type; DELETE carries none.
TEST_F(ApiClientTest, PostAndPutSendJsonBodiesDeleteSendsNone)
{
    signIn({"a@b.c", "42", "srv-token", "dev-1"});
    awaitTask(ApiClient::post("/depenses", Json{{"montant", "12.50"}, {"libelle", "Cafe"}}));
    awaitTask(ApiClient::put("/depenses/7", Json{{"montant", "13.00"}}));
    awaitTask(ApiClient::del("/depenses/7"));

    const auto all = server.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "POST");
    EXPECT_EQ(all[0].header("Content-Type"), "application/json");
    EXPECT_EQ(all[0].body, R"({"montant":"12.50","libelle":"Cafe"})");
    EXPECT_EQ(all[0].header("Authorization"), "Bearer srv-token");
    EXPECT_EQ(all[1].method, "PUT");
    EXPECT_EQ(all[1].header("Content-Type"), "application/json");
    EXPECT_EQ(all[1].json()["montant"], "13.00");
    EXPECT_EQ(all[2].method, "DELETE");
    EXPECT_EQ(all[2].path, "/api/v1/depenses/7");
    EXPECT_FALSE(all[2].hasHeader("Content-Type"));
    EXPECT_EQ(all[2].header("X-Tenant-ID"), "42");
}

// Public requests never carry the session, whatever it holds.
TEST_F(ApiClientTest, PostPublicSendsOnlyAcceptAndContentType)
{
    signIn({"a@b.c", "42", "srv-token", "dev-1"});
    server.script("POST", "/api/v1/auth/login", Reply::envelope({{"token", "t"}}));

    const ApiResponse response = awaitTask(ApiClient::postPublic("/auth/login", Json{{"email", "a@b.c"}}, 20s));

    EXPECT_EQ(response.statusCode, 200);
    const auto request = onlyRequest();
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("X-Tenant-ID"));
    EXPECT_FALSE(request.hasHeader("X-Device-ID"));
    EXPECT_EQ(request.json()["email"], "a@b.c");
}

// Only a server token of a non-guest session is sent; the tenant only with it
// and when not empty.
TEST_F(ApiClientTest, SessionKindDecidesAuthorizationAndTenant)
{
    struct Case {
        const char* label;
        UserSession session;
        bool guest;
        const char* authorization; // nullptr: absent
        const char* tenant;        // nullptr: absent
    };
    const Case cases[] = {
        {"server token", {"a@b.c", "42", "srv", "dev"}, false, "Bearer srv", "42"},
        {"guest with a stored token", {"a@b.c", "42", "srv", "dev"}, true, nullptr, nullptr},
        {"local token", {"a@b.c", "42", "local_abc", "dev"}, false, nullptr, nullptr},
        {"pending verification", {"a@b.c", "42", "local_pending_verification", "dev"}, false, nullptr, nullptr},
        {"empty tenant", {"a@b.c", "", "srv", "dev"}, false, "Bearer srv", nullptr},
    };
    for (const Case& c : cases) {
        server.clearRequests();
        signIn(c.session);
        SessionManager::setGuest(c.guest);
        awaitTask(ApiClient::get("/me"));
        const auto request = onlyRequest();
        EXPECT_EQ(request.hasHeader("Authorization"), c.authorization != nullptr) << c.label;
        if (c.authorization != nullptr) {
            EXPECT_EQ(request.header("Authorization"), c.authorization) << c.label;
        }
        EXPECT_EQ(request.hasHeader("X-Tenant-ID"), c.tenant != nullptr) << c.label;
        if (c.tenant != nullptr) {
            EXPECT_EQ(request.header("X-Tenant-ID"), c.tenant) << c.label;
        }
        EXPECT_EQ(request.header("X-Device-ID"), "dev") << c.label;
    }
}

// Error statuses are answers with their body, not exceptions.
TEST_F(ApiClientTest, ErrorStatusesAreAnswers)
{
    server.script("GET", "/api/v1/produits", Reply::text(500, "<html>boom</html>"));
    const ApiResponse serverError = awaitTask(ApiClient::get("/produits"));
    EXPECT_EQ(serverError.statusCode, 500);
    EXPECT_EQ(serverError.body, "<html>boom</html>");
    EXPECT_EQ(awaitTask(ApiClient::get("/unknown")).statusCode, 404);
}

// An answered request leaves no time limit running: the limit's handler
// writes into the request's frame, which is gone once the answer is returned.
TEST_F(ApiClientTest, AnsweredRequestLeavesNoTimeLimitRunning)
{
    FakeClock clock;
    server.script("GET", "/api/v1/produits", Reply::envelope(Json::array()));
    EXPECT_EQ(awaitTask(ApiClient::get("/produits")).statusCode, 200);
    EXPECT_FALSE(ClockTimer::nextDeadlineMs().has_value());
    testsupport::advanceTimers(clock, 11s);
}

// A held answer raises the time-out exactly at the limit: 10 s for the
// session calls, the caller's seconds for public ones.
TEST_F(ApiClientTest, HeldAnswerTimesOutAtTheLimit)
{
    FakeClock clock;
    server.script("GET", "/api/v1/slow", Reply::neverAnswer());
    server.script("POST", "/api/v1/auth/password/email", Reply::neverAnswer());

    struct Case {
        std::function<QCoro::Task<ApiResponse>()> send;
        std::chrono::milliseconds limit;
    };
    const Case cases[] = {
        {[] { return ApiClient::get("/slow"); }, 10s},
        {[] { return ApiClient::postPublic("/auth/password/email", Json::object(), 20s); }, 20s},
    };
    for (const Case& c : cases) {
        server.clearRequests();
        auto pending = testsupport::startTask(c.send());
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.requests().size() == 1; }));
        testsupport::advanceTimers(clock, c.limit - 1ms);
        EXPECT_FALSE(pending.done());
        testsupport::advanceTimers(clock, 1ms);
        EXPECT_THROW(pending.result(), NetworkTimeoutError);
        server.releaseHeld();
    }
}

// A refused connection and a connection dropped without an answer are socket errors.
TEST_F(ApiClientTest, ClosedPortAndDroppedConnectionAreSocketErrors)
{
    server.script("GET", "/api/v1/drop", Reply::closeWithoutAnswer());
    EXPECT_THROW(awaitTask(ApiClient::get("/drop")), NetworkSocketError);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    ServerAddress::setOriginForTesting(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    EXPECT_THROW(awaitTask(ApiClient::get("/me")), NetworkSocketError);
}

// Redirects stay on the origin: followed with the session there, refused
// (and never sent) elsewhere.
TEST_F(ApiClientTest, RedirectsAreFollowedOnlyWithinTheOrigin)
{
    signIn({"a@b.c", "42", "srv-token", "dev-1"});
    server.script("GET", "/api/v1/old", Reply::redirect("/api/v1/new"));
    server.script("GET", "/api/v1/new", Reply::envelope("moved"));
    const ApiResponse moved = awaitTask(ApiClient::get("/old"));
    EXPECT_EQ(moved.statusCode, 200);
    ASSERT_EQ(server.requestsTo("GET", "/api/v1/new").size(), 1u);
    EXPECT_EQ(server.requestsTo("GET", "/api/v1/new")[0].header("Authorization"), "Bearer srv-token");

    FakeBackOffice elsewhere;
    server.script("GET", "/api/v1/away", Reply::redirect(toStd(elsewhere.origin()) + "/collect"));
    try {
        awaitTask(ApiClient::get("/away"));
        ADD_FAILURE() << "a redirect to another origin was followed";
    } catch (const HttpClientError& error) {
        EXPECT_STREQ(error.what(), "HTTP_REDIRECT_REFUSED");
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

// An answer over the cap is cut while it arrives, whether its length is
// announced or not; the caller gets a French reason and the log says why.
TEST_F(ApiClientTest, AnswerOverTheCapIsCutWhileItArrives)
{
    struct CapReset {
        ~CapReset() { HttpTransport::instance().setAnswerCapForTesting(0); }
    } reset;
    constexpr qint64 kCap = 1024 * 1024;
    HttpTransport::instance().setAnswerCapForTesting(kCap);
    Reply big = Reply::text(200, std::string(4 * kCap, 'x'), "application/json");
    Reply bigChunked = big;
    bigChunked.chunked = true;
    server.script("GET", "/api/v1/big", big);
    server.script("GET", "/api/v1/big-chunked", bigChunked);
    Reply atCap = bigChunked;
    atCap.body.resize(kCap);
    server.script("GET", "/api/v1/at-cap", atCap);

    for (const char* path : {"/big", "/big-chunked"}) {
        try {
            awaitTask(ApiClient::get(path));
            ADD_FAILURE() << path << " was read whole";
        } catch (const HttpClientError& error) {
            EXPECT_STREQ(error.what(), HttpTransport::kAnswerTooLarge);
        }
    }
    const auto events = testsupport::loggedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "HTTP_ANSWER_TOO_LARGE");
    EXPECT_EQ(events[0]["path"], "/api/v1/big");
    EXPECT_EQ(events[1]["path"], "/api/v1/big-chunked");
    EXPECT_EQ(events[1]["limit_bytes"], kCap);

    EXPECT_EQ(awaitTask(ApiClient::get("/at-cap")).body.size(), std::size_t(kCap));
}

// A header value with a control character could smuggle headers into the
// request: nothing is sent, and only the header's name is logged.
TEST_F(ApiClientTest, HeaderValuesWithControlCharactersAreRefused)
{
    const UserSession sessions[] = {
        {"a@b.c", "42", "srv-token\r\nX-Admin: 1", "dev-1"},
        {"a@b.c", "42\n", "srv-token", "dev-1"},
        {"a@b.c", "42", "srv-token", QStringLiteral("dev") + QChar(0x01)},
    };
    for (const UserSession& session : sessions) {
        signIn(session);
        try {
            awaitTask(ApiClient::get("/me"));
            ADD_FAILURE() << "sent with " << toStd(session.token);
        } catch (const HttpClientError& error) {
            EXPECT_STREQ(error.what(), "HTTP_HEADER_REFUSED");
        }
    }
    EXPECT_TRUE(server.requests().empty());
    const auto events = testsupport::loggedEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event"], "HTTP_HEADER_REFUSED");
    EXPECT_EQ(events[0]["header"], "Authorization");
    EXPECT_EQ(events[1]["header"], "X-Tenant-ID");
    EXPECT_EQ(events[2]["header"], "X-Device-ID");
    QFile log(SyncFileLogger::currentLogFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains("srv-token"));
}

// A certificate the system does not trust ends the request: it is never ignored.
TEST(ApiClientTls, UntrustedCertificateIsNeverAccepted)
{
    static const char kKey[] = "-----BEGIN PRIVATE KEY-----\n"
                               "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgyOzeOEJTJrnGwm/X\n"
                               "jpw6U/mtf2VqDWYXBPqHXQEcaNmhRANCAAStpXxXLZGXKI2iMzTH/Nsbh2oOTooc\n"
                               "/9LN8kiWSA58Azw3psKFdEenI0VcOuvrr6kflRj7OP3w1E/HhJEY7h1z\n"
                               "-----END PRIVATE KEY-----\n";
    static const char kCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                       "MIIBjzCCATagAwIBAgIUUPfjS5l9eJWpflfavMJ9/i8lMn0wCgYIKoZIzj0EAwIw\n"
                                       "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDE1MTQ1M1oYDzIxMjYxMTIw\n"
                                       "MTUxNDUzWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                       "PQMBBwNCAAStpXxXLZGXKI2iMzTH/Nsbh2oOTooc/9LN8kiWSA58Azw3psKFdEen\n"
                                       "I0VcOuvrr6kflRj7OP3w1E/HhJEY7h1zo2QwYjAdBgNVHQ4EFgQUTGSoSJXl/Ftq\n"
                                       "eiL/hQUV3Do3IgcwHwYDVR0jBBgwFoAUTGSoSJXl/FtqeiL/hQUV3Do3IgcwDwYD\n"
                                       "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC\n"
                                       "IAQzA3ZlrxnjhBPxhq2RvH+TbQj6X/gtEujUB//EPnJUAiAUPYXNfCloBn9iIZyg\n"
                                       "OpW6W9lSN7vA0fnth3S5sqgDng==\n"
                                       "-----END CERTIFICATE-----\n";
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";

    // A self-signed certificate for 127.0.0.1 made for this test only.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
    config.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec));
    QSslServer tls;
    tls.setSslConfiguration(config);
    ASSERT_TRUE(tls.listen(QHostAddress::LocalHost));
    int encrypted = 0;
    QObject::connect(&tls, &QSslServer::pendingConnectionAvailable, [&] {
        while (tls.hasPendingConnections()) {
            tls.nextPendingConnection();
            ++encrypted;
        }
    });

    InMemorySecretStore secrets;
    awaitTask(SessionManager::saveSession({"a@b.c", "42", "srv-token", "dev-1"}));
    ServerAddress::setOriginForTesting(QStringLiteral("https://127.0.0.1:%1").arg(tls.serverPort()));
    try {
        awaitTask(ApiClient::get("/me"));
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const HttpClientError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("HandshakeException: "));
    }
    EXPECT_EQ(encrypted, 0);
}

} // namespace
