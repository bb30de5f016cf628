#include "core/auth/google_windows_auth_service.h"

#include "core/auth/auth_service.h"
#include "core/auth/google_windows_auth_exception.h"
#include "core/network/server_address.h"
#include "support/await_task.h"
#include "support/browser_stub.h"
#include "support/console_capture.h"
#include "support/fake_auth_routes.h"
#include "support/fake_back_office.h"
#include "support/fake_clock.h"
#include "support/in_memory_secret_store.h"
#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include <httplib.h>

using testsupport::awaitTask;
using testsupport::startTask;
using testsupport::waitUntil;

namespace {

class GoogleWindowsAuthTest : public ::testing::Test {
protected:
    void SetUp() override { ServerAddress::setOriginForTesting(server.origin()); }

    // Starts an attempt and waits until it has opened the browser.
    testsupport::StartedTask<GoogleWindowsCredential> startAttempt()
    {
        auto task = startTask(GoogleWindowsAuthService::instance().authorize());
        EXPECT_TRUE(waitUntil([this] { return !browser.opened.empty(); }));
        return task;
    }

    QUrl returnAddress() const
    {
        return QUrl(QUrlQuery(browser.opened.at(0)).queryItemValue("return_url", QUrl::FullyDecoded));
    }

    QString appState() const { return QUrlQuery(browser.opened.at(0)).queryItemValue("app_state"); }

    QUrl callback(const QString& query) const
    {
        QUrl url = returnAddress();
        url.setQuery(query);
        return url;
    }

    // What a failed attempt raised.
    template <typename T>
    static std::pair<QString, QString> failureOf(testsupport::StartedTask<T>& task)
    {
        try {
            task.result();
        } catch (const GoogleWindowsAuthException& e) {
            return {e.error(), e.message()};
        }
        return {};
    }

    InMemorySecretStore secrets;
    FakeBackOffice server;
    BrowserStub& browser = BrowserStub::install();
};

// The whole desktop flow: the browser goes to the back office's Google page,
// comes back to the listener with a ticket, and the ticket is exchanged.
TEST_F(GoogleWindowsAuthTest, BrowserRoundTripGivesATicketThatSignsIn)
{
    FakeAuthRoutes routes(server);
    ConsoleCapture console;
    auto attempt = startAttempt();

    const QUrl opened = browser.opened.at(0);
    EXPECT_EQ(opened.adjusted(QUrl::RemoveQuery).toString(), server.origin() + "/auth/google");
    const QUrlQuery query(opened);
    EXPECT_EQ(query.queryItemValue("desktop"), "1");
    EXPECT_TRUE(QRegularExpression("^http://127\\.0\\.0\\.1:\\d+/google/callback$")
                    .match(returnAddress().toString())
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{64}$").match(appState()).hasMatch());

    // A site icon request neither fails nor ends the attempt.
    EXPECT_EQ(BrowserStub::visit(returnAddress().resolved(QUrl("/favicon.ico"))).status, 404);

    const BrowserStub::Page page = BrowserStub::visit(opened);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<h1>Connexion reussie</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);

    // Later returns change nothing.
    EXPECT_EQ(BrowserStub::visit(callback("state=x&ticket=y")).status, 410);

    const GoogleWindowsCredential credential = attempt.result();
    EXPECT_EQ(credential.state, appState());
    EXPECT_EQ(credential.ticket, "ticket-1");
    EXPECT_FALSE(BrowserStub::visit(returnAddress()).reached) << "the listener must be closed";

    const LoginResponse answer = awaitTask(AuthService().loginWithGoogleWindows(credential.state, credential.ticket));
    EXPECT_EQ(answer.token, FakeAuthRoutes::tokenFor("google@tiravend.test"));
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(credential.ticket)) << line.toStdString();
        EXPECT_FALSE(line.contains(credential.state)) << line.toStdString();
    }
}

// The first return ends the attempt whatever it holds; its page says why.
TEST_F(GoogleWindowsAuthTest, FailedReturnsEndTheAttempt)
{
    struct Case {
        QString query; // "STATE" stands for this attempt's state
        QString error;
        QString message;
        std::string shown;
    };
    const Case cases[] = {
        {"state=wrong&ticket=t1", "state_mismatch",
            "La reponse Google Windows ne correspond pas a cette tentative de connexion.",
            "La connexion Google na pas pu etre terminee."},
        {"state=STATE&ticket=", "ticket_missing", "Le serveur na pas renvoye la preuve de connexion Windows.",
            "La connexion Google na pas pu etre terminee."},
        {"state=STATE&error=access_denied&message=%3Cb%3E%22Tom%22%20%26%20'Jo'%3C%2Fb%3E", "access_denied",
            "<b>\"Tom\" & 'Jo'</b>", "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jo&#39;&lt;/b&gt;"},
        {"state=STATE&error=access_denied&message=%20%20", "access_denied",
            "Google a refuse ou interrompu la connexion Windows.", "La connexion Google na pas pu etre terminee."},
    };
    for (const Case& c : cases) {
        browser.opened.clear();
        auto attempt = startAttempt();
        QString query = c.query;
        query.replace("STATE", appState());
        const BrowserStub::Page page = BrowserStub::visit(callback(query));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<h1>Connexion impossible</h1>"), std::string::npos) << c.query.toStdString();
        EXPECT_NE(page.body.find("<p>" + c.shown + "</p>"), std::string::npos) << page.body;
        EXPECT_EQ(failureOf(attempt), std::make_pair(c.error, c.message)) << c.query.toStdString();
    }
}

TEST_F(GoogleWindowsAuthTest, NoReturnTimesOutAndFreesThePort)
{
    FakeClock clock;
    auto attempt = startAttempt();
    const QUrl listener = returnAddress();
    ASSERT_TRUE(BrowserStub::visit(listener.resolved(QUrl("/other"))).reached);

    testsupport::advanceTimers(clock, GoogleWindowsAuthService::kReturnTimeout);
    EXPECT_EQ(failureOf(attempt),
        std::make_pair(QString("timeout"), QString("La connexion Google Windows a expire. Recommencez.")));
    httplib::Server again;
    EXPECT_TRUE(again.bind_to_port("127.0.0.1", listener.port())) << "port still held";
}

TEST_F(GoogleWindowsAuthTest, BrowserThatCannotOpenFailsAtOnce)
{
    browser.opens = false;
    auto attempt = startTask(GoogleWindowsAuthService::instance().authorize());
    EXPECT_EQ(failureOf(attempt).first, "browser_open_failed");
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_FALSE(BrowserStub::visit(returnAddress()).reached);
}

// Heads beyond the cap are refused before any handling.
TEST_F(GoogleWindowsAuthTest, OversizedRequestHeadIsRefused)
{
    auto attempt = startAttempt();
    const QUrl listener = returnAddress();
    httplib::Client client("127.0.0.1", listener.port());
    httplib::Headers headers;
    for (int i = 0; i < 4; ++i)
        headers.emplace("X-Filler-" + std::to_string(i), std::string(3000, 'a'));
    const auto refused = client.Get("/google/callback?state=x&ticket=y", headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 431);

    // The attempt is still open: the real return completes it.
    EXPECT_EQ(BrowserStub::visit(callback("state=" + appState() + "&ticket=t9")).status, 200);
    EXPECT_EQ(attempt.result().ticket, "t9");
}

TEST(GoogleWindowsAuthService, RandomTokenIs64UrlSafeCharactersAndEscapingIsComplete)
{
    const QString first = GoogleWindowsAuthService::_randomToken();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{64}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, GoogleWindowsAuthService::_randomToken());
    EXPECT_EQ(GoogleWindowsAuthService::_escapeHtml("&lt; <a href=\"x\">'"),
        "&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;");
    const QString page = GoogleWindowsAuthService::_browserResultHtml(true, "<ignored>");
    EXPECT_TRUE(page.contains("<title>Connexion reussie - Tiravend</title>"));
    EXPECT_TRUE(page.contains("Connexion validee. Vous pouvez fermer cette fenetre et revenir dans Tiravend."));
    EXPECT_FALSE(page.contains("ignored"));
}

} // namespace
