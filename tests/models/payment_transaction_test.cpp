/*
 * Follows a payment from the provider's answer to what the user sees. fromJson normalises the
 * letter case of status and provider, the status getters turn the status into a label and an
 * outcome, and safeCheckoutUrl decides whether the payment page address may be used. The tests
 * need no network and share no state.
 */
#include "models/payment_transaction.h"

#include <gtest/gtest.h>

namespace {

// One row of the status table. Both flags may be false, which means that the payment is neither
// confirmed nor failed.
struct StatusCase {
    std::string status;
    std::string label;
    bool confirmed;
    bool failed;
};

TEST(PaymentTransaction, StatusLabelsAndOutcomes)
{
    // A payment that needs an administrative check counts as failed, while one awaiting manual
    // confirmation is still open. REFUNDED has no label of its own: it gets the general "en cours"
    // text and neither outcome.
    const std::vector<StatusCase> cases = {
        {"CONFIRMED", "Paiement confirme", true, false},
        {"AWAITING_MANUAL_CONFIRMATION", "En attente de confirmation administrative", false, false},
        {"INITIATED", "En attente de confirmation du fournisseur", false, false},
        {"PENDING", "En attente de confirmation du fournisseur", false, false},
        {"REVIEW_REQUIRED", "Verification administrative requise", false, true},
        {"FAILED", "Paiement echoue", false, true},
        {"CANCELLED", "Paiement annule", false, true},
        {"EXPIRED", "Lien de paiement expire", false, true},
        {"REFUNDED", "Paiement en cours", false, false},
    };
    for (const auto& c : cases) {
        const auto t = PaymentTransaction::fromJson({{"status", c.status}});
        EXPECT_EQ(t.humanStatus(), c.label) << c.status;
        EXPECT_EQ(t.isConfirmed(), c.confirmed) << c.status;
        EXPECT_EQ(t.isFailed(), c.failed) << c.status;
    }
}

TEST(PaymentTransaction, ReadsAndNormalisesCase)
{
    const auto pending = PaymentTransaction::fromJson(Json::object());
    // A missing status is taken as PENDING, so an incomplete answer is never shown as paid or
    // failed.
    EXPECT_EQ(pending.status, "PENDING");
    EXPECT_EQ(pending.humanStatus(), "En attente de confirmation du fournisseur");
    EXPECT_FALSE(pending.isConfirmed());
    EXPECT_FALSE(pending.isFailed());
    EXPECT_EQ(pending.checkoutUrl, std::nullopt);

    // Status goes to upper case and provider to lower case, which lets the getters compare exact
    // texts. The null error message reads as no message.
    const auto t = PaymentTransaction::fromJson(
        {{"payment_uuid", "p-1"}, {"provider", "FlexPay"}, {"status", "confirmed"}, {"error_message", nullptr}});
    EXPECT_EQ(t.paymentUuid, "p-1");
    EXPECT_EQ(t.provider, "flexpay");
    EXPECT_EQ(t.status, "CONFIRMED");
    EXPECT_TRUE(t.isConfirmed());
    EXPECT_EQ(t.errorMessage, std::nullopt);
}

// The payment page address comes from outside: only http(s) with a host may be opened.
TEST(PaymentTransaction, SafeCheckoutUrlAcceptsOnlyWebAddresses)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://pay.example.test/checkout?id=7", true},
        {"  http://pay.example.test/x  ", true},
        {"HTTPS://PAY.EXAMPLE.TEST/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://pay.example.test/", false},
        {"mailto:a@example.test", false},
        {"https:///no-host", false},
        {"https://", false},
        {"//pay.example.test/x", false},
        {"pay.example.test/x", false},
        {"https://exa mple.test/", false},
        {"", false},
    };
    for (const auto& [address, accepted] : cases) {
        const auto url = PaymentTransaction::fromJson({{"checkout_url", address}}).safeCheckoutUrl();
        EXPECT_EQ(url.has_value(), accepted) << address;
    }
    EXPECT_FALSE(PaymentTransaction::fromJson(Json::object()).safeCheckoutUrl());
    const auto url = PaymentTransaction::fromJson({{"checkout_url", " https://pay.example.test/c "}}).safeCheckoutUrl();
    // Stops the test before url is dereferenced, since reading an empty optional is undefined.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(), "https://pay.example.test/c");
}

} // namespace
