/*
 * Exercises the desktop Google sign-in over real loopback sockets, with the browser, the back
 * office and the clock replaced by test doubles. An attempt opens the browser with a return
 * address and a random state, then waits on its listener until a return carrying that state ends
 * it with a ticket or an error. The fixture's helpers read the address and state back from the
 * first opened address, so an attempt must be started before they are used. Raw socket helpers
 * send what a normal HTTP client would not, such as endless request lines and heads that trickle
 * in, and probe whether a port is free again. The LoopbackListener tests then check the listener
 * without the sign-in around it.
 */
#include "core/auth/google_windows_auth_service.h"

#include "core/auth/auth_service.h"
#include "core/auth/google_windows_auth_exception.h"
#include "core/auth/loopback_listener.h"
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

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::awaitTask;
using testsupport::startTask;
using testsupport::waitUntil;

namespace {

// A plain client socket on the loopback listener's port, or -1.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The checks on fd let a failed socket call fall through to the -1 return without connecting
    // or closing an invalid descriptor.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Binds (and listens on) the port with the given options; true when it worked.
bool canListenOn(int port, bool reusePort)
{
    // On Linux, SO_REUSEADDR lets the bind succeed over finished connections still in TIME_WAIT,
    // but not over a socket that is still listening. A false result after a close therefore points
    // to a listener still holding the port, not to leftovers of earlier requests.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (reusePort)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The && skips listen when bind has failed, and the result is kept in a variable because the
    // probe's own socket must be closed before returning.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
}

// Memory of this process currently held in RAM. The second field of statm counts pages, so 5000
// pages of 4096 bytes give 20480000. If the file cannot be read, the result is 0.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Clients that send a request head one byte every few hundred milliseconds.
class DripFeeders {
public:
    DripFeeders(int port, int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, port] {
                const int fd = connectTo(port);
                // The head has no line break, so the listener never sees a finished request. At 27
                // + 4096 bytes and 300 ms a byte it would take about twenty minutes, far longer
                // than a test runs.
                const std::string head = "GET /google/callback?state=" + std::string(4096, 'd');
                // A failed connection skips the loop. The stop flag is read before each byte, so a
                // thread notices the end of the test after roughly one pause.
                for (std::size_t sent = 0; fd >= 0 && !m_stop.load() && sent < head.size(); ++sent) {
                    // MSG_NOSIGNAL turns a connection closed by the listener into an error return
                    // instead of a SIGPIPE that would end the test process.
                    if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1)
                        break;
                    ++m_bytes;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                if (fd >= 0)
                    ::close(fd);
            });
    }
    // Raises the stop flag before joining. In the other order the join would wait until the
    // listener dropped the connection or the whole head had been sent.
    ~DripFeeders()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
            thread.join();
    }
    int bytes() const { return m_bytes.load(); }

private:
    // Both are atomic because the client threads use them while the test thread sets the flag and
    // reads the count.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_bytes{0};
    std::vector<std::thread> m_threads;
};

// One raw request and the status line of its answer ("" when none came).
std::string statusLineFor(int port, const std::string& request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return "";
    // Limits each recv to three seconds, so a listener that does not answer yields an empty or
    // partial text instead of blocking the test.
    const timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[512];
    // The search for a line end comes before recv, so reading stops as soon as the status line is
    // complete. A closed connection or the timeout ends the loop as well.
    for (ssize_t got; answer.find("\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // Without a line end, find returns npos and substr keeps all that arrived, which is "" when
    // nothing did.
    return answer.substr(0, answer.find("\r\n"));
}

// Gives each test its own secret store, fake back office and browser stub. The browser's list of
// opened addresses is how a test learns the port and state of the running attempt.
class GoogleWindowsAuthTest : public ::testing::Test {
protected:
    // The members below are constructed before SetUp runs, so the fake server already has its
    // origin here. It must be set before an attempt builds the address for the browser.
    void SetUp() override { ServerAddress::setOriginForTesting(server.origin()); }

    // Starts an attempt and waits until it has opened the browser.
    testsupport::StartedTask<GoogleWindowsCredential> startAttempt()
    {
        auto task = startTask(GoogleWindowsAuthService::instance().authorize());
        // Waiting matters because the listener's port and the state are known to the test only
        // through the opened address, which the helpers read with at(0).
        EXPECT_TRUE(waitUntil([this] { return !browser.opened.empty(); }));
        return task;
    }

    // The return address travels percent-encoded inside another address's query, so it is fully
    // decoded before being parsed as an address of its own.
    QUrl returnAddress() const
    {
        return QUrl(QUrlQuery(browser.opened.at(0)).queryItemValue("return_url", QUrl::FullyDecoded));
    }

    QString appState() const { return QUrlQuery(browser.opened.at(0)).queryItemValue("app_state"); }

    // Builds a return to the current attempt's listener: the same host, port and path, with the
    // query replaced by the given one.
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
        // Other exception types pass through and fail the test by themselves. A task that succeeds
        // gives two empty strings, which match none of the expected error codes.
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
    // The fake routes and the console capture exist before the attempt starts, so the exchange can
    // be answered and output is captured from the first step.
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

    // This visits the address given to the browser, not the callback, so both legs run: the back
    // office's page leads on to the listener, whose result page is checked here.
    const BrowserStub::Page page = BrowserStub::visit(opened);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<h1>Connexion reussie</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);

    // Later returns change nothing.
    EXPECT_EQ(BrowserStub::visit(callback("state=x&ticket=y")).status, 410);

    // The late return above has to come first: while the result is still untaken the listener
    // answers it with 410, and afterwards the port must refuse connections.
    const GoogleWindowsCredential credential = attempt.result();
    EXPECT_EQ(credential.state, appState());
    EXPECT_EQ(credential.ticket, "ticket-1");
    EXPECT_FALSE(BrowserStub::visit(returnAddress()).reached) << "the listener must be closed";

    const LoginResponse answer = awaitTask(AuthService().loginWithGoogleWindows(credential.state, credential.ticket));
    EXPECT_EQ(answer.token, FakeAuthRoutes::tokenFor("google@tiravend.test"));
    // The state and ticket together are what the sign-in exchange accepts, so neither may appear
    // in console output.
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(credential.ticket)) << line.toStdString();
        EXPECT_FALSE(line.contains(credential.state)) << line.toStdString();
    }
}

// The first return with the attempt's state ends it whatever it holds; its page says why.
TEST_F(GoogleWindowsAuthTest, FailedReturnsEndTheAttempt)
{
    struct Case {
        QString query; // "STATE" stands for this attempt's state
        QString error;
        QString message;
        std::string shown;
    };
    // The first row has a ticket that is present but empty. In the second, the exception carries
    // the message unchanged while the page shows it HTML-escaped. In the third, %20%20 decodes to
    // two spaces, which count as no message, so the exception gets a default sentence and the page
    // its general one.
    const Case cases[] = {
        {"state=STATE&ticket=", "ticket_missing", "Le serveur na pas renvoye la preuve de connexion Windows.",
            "La connexion Google na pas pu etre terminee."},
        {"state=STATE&error=access_denied&message=%3Cb%3E%22Tom%22%20%26%20'Jo'%3C%2Fb%3E", "access_denied",
            "<b>\"Tom\" & 'Jo'</b>", "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jo&#39;&lt;/b&gt;"},
        {"state=STATE&error=access_denied&message=%20%20", "access_denied",
            "Google a refuse ou interrompu la connexion Windows.", "La connexion Google na pas pu etre terminee."},
    };
    for (const Case& c : cases) {
        // Without clearing, startAttempt would see the previous round's entry and return at once,
        // and the helpers would read the old port and state.
        browser.opened.clear();
        auto attempt = startAttempt();
        QString query = c.query;
        // The replacement is case-sensitive, so the lower-case parameter name "state=" stays as it
        // is.
        query.replace("STATE", appState());
        const BrowserStub::Page page = BrowserStub::visit(callback(query));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<h1>Connexion impossible</h1>"), std::string::npos) << c.query.toStdString();
        EXPECT_NE(page.body.find("<p>" + c.shown + "</p>"), std::string::npos) << page.body;
        EXPECT_EQ(failureOf(attempt), std::make_pair(c.error, c.message)) << c.query.toStdString();
    }
}

// The back office may form-encode its message: a plus there is a space.
TEST_F(GoogleWindowsAuthTest, PlusInAReturnIsASpace)
{
    auto attempt = startAttempt();
    // Sent as raw text so that no client library re-encodes the plus. The order of decoding shows
    // in the result: "Acces+refuse%2B" must become "Acces refuse+", so pluses are turned into
    // spaces before %2B becomes a plus.
    EXPECT_EQ(statusLineFor(returnAddress().port(),
                  "GET /google/callback?state=" + appState().toStdString()
                      + "&error=access_denied&message=Acces+refuse%2B HTTP/1.1\r\n\r\n"),
        "HTTP/1.1 200 OK");
    EXPECT_EQ(failureOf(attempt), std::make_pair(QString("access_denied"), QString("Acces refuse+")));
}

// A return without this attempt's state is someone else's: it gets a 400 and
// the attempt waits on for its own.
TEST_F(GoogleWindowsAuthTest, WrongStateIsRefusedAndTheRightReturnStillCompletes)
{
    auto attempt = startAttempt();
    // These include a missing state, an empty one, the right one with a character added and its
    // first 63 characters, so neither a prefix nor an extension may pass. The last row shows that
    // an error return with a wrong state cannot end the attempt either.
    const QString wrongStates[] = {"state=wrong&ticket=t1", "ticket=t1", "state=&ticket=t1",
        "state=" + appState() + "x&ticket=t1", "state=" + appState().left(63) + "&ticket=t1",
        "state=wrong&error=access_denied&message=stop"};
    for (const QString& query : wrongStates) {
        const BrowserStub::Page page = BrowserStub::visit(callback(query));
        EXPECT_EQ(page.status, 400) << query.toStdString();
        EXPECT_NE(page.body.find("<h1>Connexion impossible</h1>"), std::string::npos);
        EXPECT_NE(page.body.find("ne correspond pas a cette tentative"), std::string::npos) << page.body;
    }
    // Runs events that are already queued, so an attempt wrongly ended by one of the returns above
    // would finish here and not complete with t2.
    QCoreApplication::processEvents();
    EXPECT_EQ(BrowserStub::visit(callback("state=" + appState() + "&ticket=t2")).status, 200);
    EXPECT_EQ(attempt.result().ticket, "t2");
}

// An attempt with no return must fail with a timeout and release its port.
TEST_F(GoogleWindowsAuthTest, NoReturnTimesOutAndFreesThePort)
{
    FakeClock clock;
    auto attempt = startAttempt();
    const QUrl listener = returnAddress();
    // Proves that the listener was answering before the timeout; otherwise a free port at the end
    // would say nothing about it being closed. The other path leaves the attempt open.
    ASSERT_TRUE(BrowserStub::visit(listener.resolved(QUrl("/other"))).reached);

    // Moves the fake clock over the whole waiting period, so the test does not really wait for it.
    testsupport::advanceTimers(clock, GoogleWindowsAuthService::kReturnTimeout);
    EXPECT_EQ(failureOf(attempt),
        std::make_pair(QString("timeout"), QString("La connexion Google Windows a expire. Recommencez.")));
    EXPECT_TRUE(canListenOn(listener.port(), false)) << "port still held";
}

// A browser that refuses to open must end the attempt immediately, without waiting for the return
// timeout.
TEST_F(GoogleWindowsAuthTest, BrowserThatCannotOpenFailsAtOnce)
{
    browser.opens = false;
    auto attempt = startTask(GoogleWindowsAuthService::instance().authorize());
    EXPECT_EQ(failureOf(attempt).first, "browser_open_failed");
    // The stub records the address even when it refuses to open it. This stops the test if nothing
    // was recorded, since returnAddress reads the first entry.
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
    // Four values of 3000 bytes put more than 12000 bytes in the head, while the request line
    // stays short, so the answer is 431 and not 414.
    for (int i = 0; i < 4; ++i)
        headers.emplace("X-Filler-" + std::to_string(i), std::string(3000, 'a'));
    // The state is wrong as well and would earn a 400 if it were looked at, so getting 431 shows
    // that the size is checked first.
    const auto refused = client.Get("/google/callback?state=x&ticket=y", headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 431);

    // The attempt is still open: the real return completes it.
    EXPECT_EQ(BrowserStub::visit(callback("state=" + appState() + "&ticket=t9")).status, 200);
    EXPECT_EQ(attempt.result().ticket, "t9");
}

// Slow clients and a request line of 20 MB neither hold the real return up
// nor fill the memory; the listener closes at once with the slow ones still
// connected, and its port can be listened on again.
TEST_F(GoogleWindowsAuthTest, SlowAndHugeRequestsDoNotStopTheReturn)
{
    auto attempt = startAttempt();
    const int port = returnAddress().port();
    // Taken before any of the unusual clients connect, so the later difference covers what they
    // make the process hold.
    const long residentBefore = residentBytes();
    DripFeeders feeders(port, 8);
    // The count is a total over the eight clients, not one byte for each. It shows that slow heads
    // are under way before the huge request starts.
    ASSERT_TRUE(waitUntil([&feeders] { return feeders.bytes() >= 8; }));

    // A request line that never ends: the listener must answer and stop
    // reading long before the 20 MB are through.
    const int huge = connectTo(port);
    ASSERT_GE(huge, 0);
    // A listener that reads nothing must fail the test, not hang it.
    const timeval wait{3, 0};
    ::setsockopt(huge, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(huge, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The chunk contains no line break, so sending it repeatedly extends one request line. It is
    // 27 + 65536 bytes long, so about 320 full sends would make up the 20 MB.
    const std::string chunk = "GET /google/callback?state=" + std::string(64 * 1024, 'x');
    constexpr std::size_t kHugeLine = 20 * 1024 * 1024;
    std::size_t sent = 0;
    std::string answer;
    // Ends at the first sign of an answer, on a failed or timed-out send, or at the full size,
    // which the check after the loop treats as a failure.
    while (sent < kHugeLine && answer.empty()) {
        const ssize_t put = ::send(huge, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += static_cast<std::size_t>(put);
        char buffer[256];
        // MSG_DONTWAIT looks for an early answer without blocking, so the loop goes on sending
        // while there is none.
        const ssize_t got = ::recv(huge, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            answer.assign(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_LT(sent, kHugeLine) << "the listener read the whole line";
    // The connection may stop taking data before the loop has seen the answer, so one more recv
    // waits up to three seconds for it.
    if (answer.empty()) {
        char buffer[256];
        const ssize_t got = ::recv(huge, buffer, sizeof buffer, 0);
        if (got > 0)
            answer.assign(buffer, static_cast<std::size_t>(got));
    }
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 414", 0), 0u) << "answer: " << answer;
    // The listener runs in this same process, so buffering the 20 MB line would show up here. The
    // limit of 16 MB lies below that and leaves room for ordinary allocations.
    EXPECT_LT(residentBytes() - residentBefore, 16L * 1024 * 1024);

    // The slow clients and the huge connection are still open at this point, so the real return
    // has to be served alongside them.
    const BrowserStub::Page page = BrowserStub::visit(callback("state=" + appState() + "&ticket=t7"));
    EXPECT_EQ(page.status, 200);
    // The attempt ends with the slow clients still sending: closing never waits on them.
    EXPECT_EQ(attempt.result().ticket, "t7");
    ::close(huge);

    EXPECT_FALSE(BrowserStub::visit(returnAddress()).reached) << "the listener must be closed";
    EXPECT_TRUE(canListenOn(port, false)) << "port still held";
}

// No other socket, even of this user with SO_REUSEPORT, can share the port.
TEST_F(GoogleWindowsAuthTest, ListenerPortIsNotShared)
{
    auto attempt = startAttempt();
    const int port = returnAddress().port();
    // With SO_REUSEPORT, Linux lets sockets of one user share a port if all of them set the
    // option, so this fails only while the listener has not set it.
    EXPECT_FALSE(canListenOn(port, true));
    EXPECT_FALSE(canListenOn(port, false));
    EXPECT_EQ(BrowserStub::visit(callback("state=" + appState() + "&ticket=t3")).status, 200);
    EXPECT_EQ(attempt.result().ticket, "t3");
    // The same probe succeeds once the attempt has ended, which shows that the refusals above came
    // from the listener.
    EXPECT_TRUE(canListenOn(port, false));
}

// The handler sees only whole GET heads within the cap; everything else is
// answered by the listener itself.
TEST(LoopbackListener, RequestsAreAnsweredByTheirShape)
{
    // Filled on the listener's thread, so the test does not read it until close has returned.
    std::vector<LoopbackListener::Request> seen;
    LoopbackListener listener([&seen](const LoopbackListener::Request& request) {
        seen.push_back(request);
        LoopbackListener::Answer answer;
        answer.body = "ok";
        return answer;
    });
    // The value alone is as long as the cap, so the whole head exceeds it whatever the cap is set
    // to.
    const std::string longHeader = "X-Filler: " + std::string(LoopbackListener::kMaxRequestHead, 'a') + "\r\n";
    // The first two rows reach the handler. The 400 rows lack a version, lack the leading slash,
    // have a space too many or name another protocol. An oversized head gives 431 when its request
    // line is complete and 414 when the line itself does not end within the cap.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /a/b?x=1&y=%20 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /plain HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a HTTP/1.1\r\n" + longHeader + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /" + std::string(LoopbackListener::kMaxRequestHead, 'a'), "HTTP/1.1 414 URI Too Long"},
    };
    for (const auto& [request, status] : cases)
        EXPECT_EQ(statusLineFor(listener.port(), request), status) << request.substr(0, 60);
    listener.close(); // the handler's thread has ended: `seen` is this thread's again
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/a/b");
    // The query arrives still encoded, with %20 intact; decoding is left to whoever handles the
    // request. A target without a question mark gives an empty query.
    EXPECT_EQ(seen[0].query, "x=1&y=%20");
    EXPECT_EQ(seen[1].path, "/plain");
    EXPECT_EQ(seen[1].query, "");
}

// Slow clients neither hold the close up nor keep the port.
TEST(LoopbackListener, CloseEndsInTimeWithSlowClientsConnected)
{
    LoopbackListener listener([](const LoopbackListener::Request&) { return LoopbackListener::Answer{}; });
    const int port = listener.port();
    DripFeeders feeders(port, 8);
    ASSERT_TRUE(waitUntil([&feeders] { return feeders.bytes() >= 8; }));
    // The slow clients stay connected until the end of the test, so close has to finish while
    // their heads are incomplete.
    EXPECT_TRUE(listener.close());
    EXPECT_TRUE(listener.close()) << "a second close is a no-op";
    EXPECT_TRUE(canListenOn(port, false));
}

// Checks the token, escaping and page helpers directly, without an attempt or a listener.
TEST(GoogleWindowsAuthService, RandomTokenIs64UrlSafeCharactersAndEscapingIsComplete)
{
    const QString first = GoogleWindowsAuthService::_randomToken();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{64}$").match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, GoogleWindowsAuthService::_randomToken());
    // Text that already looks escaped is escaped again, "&lt;" becoming "&amp;lt;". The ampersand
    // has to be handled before the other characters, or the "&lt;" made from "<" would be escaped
    // twice.
    EXPECT_EQ(GoogleWindowsAuthService::_escapeHtml("&lt; <a href=\"x\">'"),
        "&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;");
    // On success the page has a fixed text, so the message passed in must not show up in it.
    const QString page = GoogleWindowsAuthService::_browserResultHtml(true, "<ignored>");
    EXPECT_TRUE(page.contains("<title>Connexion reussie - Tiravend</title>"));
    EXPECT_TRUE(page.contains("Connexion validee. Vous pouvez fermer cette fenetre et revenir dans Tiravend."));
    EXPECT_FALSE(page.contains("ignored"));
}

} // namespace
