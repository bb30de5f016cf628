/*
 * Runs the payment service against a scripted test server and checks both what it sends and what
 * it gives back. A test scripts a reply for a method and path, runs the coroutine to its end with
 * awaitTask, then looks at the returned value or at the requests the server recorded. Failures are
 * compared by their text, which failureOf takes from the thrown exception. The scripted replies
 * and recorded requests belong to the fixture's server, so a script must be in place before the
 * call that needs it.
 */
#include "services/payment_service.h"

#include "business_service_fixture.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

using testsupport::awaitTask;

namespace {

constexpr const char* kProviders = "/api/v1/ordamontex/payments/providers";
constexpr const char* kInitiate = "/api/v1/ordamontex/factures/12/payments/initiate";

const Json kTransaction = {{"payment_uuid", "pay-1"}, {"provider", "mobile"}, {"status", "INITIATED"}};

class PaymentServiceTest : public BusinessServiceTest {
public:
    // Turns the outcome of a task into text, so that a refusal can be compared in one line. A task
    // that succeeds gives "no failure", which makes the comparison fail visibly instead of passing
    // unnoticed.
    template <typename T>
    static std::string failureOf(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    // The default invoice 12 must match the number inside kInitiate, or the scripted reply would
    // not be found. Tests vary only the mobile number and the invoice.
    static QCoro::Task<PaymentTransaction> initiate(std::optional<QString> mobile, std::int64_t invoice = 12)
    {
        return PaymentService().initiate(1500.5, "CDF", invoice, std::move(mobile), "mobile_money", "mobile");
    }
};

} // namespace

// The provider list is the whole body; only enabled providers are kept.
TEST_F(PaymentServiceTest, FetchesProviders)
{
    server.script("GET", kProviders,
                  Reply::json(200, {{"enabled", true},
                                    {"data", Json::array({{{"provider", "manual"}, {"enabled", true}},
                                                          {{"provider", "card"}, {"enabled", true}},
                                                          {{"provider", "mobile"}, {"enabled", false}}})}}));
    const PaymentProviderAvailability providers = awaitTask(PaymentService().fetchProviders());
    // Three providers are sent and "mobile" is disabled, so "manual" and "card" remain; with
    // "card" among them, an electronic provider is still available.
    ASSERT_EQ(providers.providers.size(), 2u);
    EXPECT_TRUE(providers.hasElectronicProviders());
}

// Blank mobile numbers are left out; others are sent trimmed; keys in their order; the amount stays a real.
TEST_F(PaymentServiceTest, InitiateBody)
{
    server.script("POST", kInitiate, Reply::envelope(kTransaction));
    struct Case {
        std::optional<QString> mobile;
        Json expected;
    } cases[] = {
        {QString("  "), {{"provider", "mobile"}, {"amount", 1500.5}, {"currency", "CDF"}, {"payment_channel", "mobile_money"}}},
        {std::nullopt, {{"provider", "mobile"}, {"amount", 1500.5}, {"currency", "CDF"}, {"payment_channel", "mobile_money"}}},
        {QString(" 0990 "),
         {{"provider", "mobile"}, {"amount", 1500.5}, {"currency", "CDF"}, {"payment_channel", "mobile_money"},
          {"mobile_number", "0990"}}},
    };
    for (const Case& c : cases) {
        // The reply is scripted once for the three cases, but the recorded requests add up;
        // without this, the second case would find two requests instead of one.
        server.clearRequests();
        const PaymentTransaction transaction = awaitTask(initiate(c.mobile));
        EXPECT_EQ(transaction.paymentUuid, "pay-1");
        const auto sent = server.requestsTo("POST", kInitiate);
        ASSERT_EQ(sent.size(), 1u);
        // Compared as text, not as parsed JSON, so the order of the keys and the written form of
        // 1500.5 count too.
        EXPECT_EQ(sent.at(0).body, c.expected.dump());
    }
}

// Local sales and offline devices fail before any request, each with its own message.
TEST_F(PaymentServiceTest, RefusalsBeforeAnyRequest)
{
    EXPECT_EQ(failureOf(initiate(QString(), 0)), PaymentService::kInitiateNotSynced);
    EXPECT_EQ(failureOf(initiate(QString(), -4)), PaymentService::kInitiateNotSynced);
    // The three bad codes are a letter among digits, one digit too many, and four digits followed
    // by a newline, which a pattern ending in "$" can let through.
    EXPECT_EQ(failureOf(PaymentService().confirmManual("12a4", "p")), PaymentService::kBadAdminCode);
    EXPECT_EQ(failureOf(PaymentService().confirmManual("12345", "p")), PaymentService::kBadAdminCode);
    EXPECT_EQ(failureOf(PaymentService().confirmManual("1234\n", "p")), PaymentService::kBadAdminCode);
    setOffline();
    EXPECT_EQ(failureOf(PaymentService().fetchProviders()), PaymentService::kProvidersOffline);
    EXPECT_EQ(failureOf(initiate(QString())), PaymentService::kInitiateOffline);
    EXPECT_EQ(failureOf(PaymentService().refresh("p")), PaymentService::kRefreshOffline);
    // The same bad code gives the same message offline, so the code is checked before the
    // connection.
    EXPECT_EQ(failureOf(PaymentService().confirmManual("12a4", "p")), PaymentService::kBadAdminCode);
    EXPECT_TRUE(server.requests().empty());
}

// The uuid is one encoded path segment: a slash cannot add a segment.
TEST_F(PaymentServiceTest, PaymentUuidIsEncodedAsOneComponent)
{
    // Whether the server decodes the segment before routing does not matter here.
    for (const std::string segment : {"a/b", "a%2Fb"}) {
        server.script("GET", "/api/v1/ordamontex/payments/" + segment, Reply::envelope(kTransaction));
        server.script("POST", "/api/v1/ordamontex/payments/" + segment + "/manual-confirm", Reply::envelope(kTransaction));
    }
    awaitTask(PaymentService().refresh("a/b"));
    awaitTask(PaymentService().confirmManual("0042", "a/b"));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The raw target is compared because a decoded path would show "a/b" whether or not the slash
    // had been encoded.
    EXPECT_EQ(sent.at(0).target, "/api/v1/ordamontex/payments/a%2Fb?refresh=1");
    EXPECT_EQ(sent.at(1).target, "/api/v1/ordamontex/payments/a%2Fb/manual-confirm");
    // The code travels as a string: as a number, "0042" would lose its leading zeros.
    EXPECT_EQ(sent.at(1).json(), (Json{{"admin_code", "0042"}}));
    // A space becomes %20, not "+", and "é" becomes its two UTF-8 bytes, %C3%A9; the marks
    // -_.!~*'() stay as they are.
    EXPECT_EQ(PaymentService::encodeComponent("x y-_.!~*'()é?&="), "x%20y-_.!~*'()%C3%A9%3F%26%3D");
}

// Error answers: the trimmed server message, else each operation's fallback; 2xx without data: invalid answer.
TEST_F(PaymentServiceTest, ErrorAnswers)
{
    server.script("GET", kProviders, Reply::json(503, {{"message", "  Service en pause "}}));
    EXPECT_EQ(failureOf(PaymentService().fetchProviders()), "Service en pause");
    server.script("GET", kProviders, Reply::json(500, {{"message", "   "}}));
    EXPECT_EQ(failureOf(PaymentService().fetchProviders()), PaymentService::kProvidersFailed);
    server.script("POST", kInitiate, Reply::text(502, "<html>"));
    EXPECT_EQ(failureOf(initiate(QString())), PaymentService::kInitiateFailed);
    // The status is a success and "data" is present, but it is a string where a transaction object
    // is needed.
    server.script("POST", kInitiate, Reply::json(200, {{"data", "pending"}}));
    EXPECT_EQ(failureOf(initiate(QString())), PaymentService::kInvalidAnswer);
    server.script("GET", "/api/v1/ordamontex/payments/p", Reply::json(404, Json::object()));
    EXPECT_EQ(failureOf(PaymentService().refresh("p")), PaymentService::kRefreshFailed);
    // A message that is a number is shown as its text, so 7 gives "7" rather than the fallback.
    server.script("POST", "/api/v1/ordamontex/payments/p/manual-confirm", Reply::json(422, {{"message", 7}}));
    EXPECT_EQ(failureOf(PaymentService().confirmManual("1234", "p")), "7");
    server.script("POST", "/api/v1/ordamontex/payments/p/manual-confirm", Reply::json(403, Json::object()));
    EXPECT_EQ(failureOf(PaymentService().confirmManual("1234", "p")), PaymentService::kConfirmRefused);
    EXPECT_EQ(PaymentService::_message(std::nullopt, "repli"), "repli");
    // This is valid JSON holding the word "message", but as an array element, not a key, so the
    // fallback is used.
    EXPECT_EQ(PaymentService::_message("[\"message\"]", "repli"), "repli");
    // A missing route's own words never reach the payment hint.
    server.script("GET", kProviders, Reply::json(404, {{"message", "Route inconnue."}}));
    EXPECT_EQ(failureOf(PaymentService().fetchProviders()), PaymentService::kProvidersFailed);
}
