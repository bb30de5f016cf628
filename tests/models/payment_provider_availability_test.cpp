/*
 * Checks how the answer listing payment providers is read: unusable entries are filtered out, and
 * the electronic check then looks at those that remain. Unexpected shapes give an empty list
 * instead of an error.
 */
#include "models/payment_provider_availability.h"

#include <gtest/gtest.h>

namespace {

// A disabled provider and an entry that is not a map are dropped.
TEST(PaymentProviderAvailability, KeepsOnlyEnabledProviders)
{
    const Json answer = {
        {"enabled", true},
        {"data", {{{"provider", "card"}, {"enabled", false}}, "mobile", {{"provider", "manual"}, {"enabled", true}}}},
    };
    const auto availability = PaymentProviderAvailability::fromJson(answer);
    EXPECT_TRUE(availability.enabled);
    ASSERT_EQ(availability.providers.size(), 1u);
    EXPECT_EQ(availability.providers[0].provider, "manual");
    // The card entry was disabled and therefore dropped; only the manual provider is left, and it
    // is not electronic.
    EXPECT_FALSE(availability.hasElectronicProviders());

    Json withCard = answer;
    // The number 1 enables a provider just as true does.
    withCard["data"].push_back({{"provider", "card"}, {"enabled", 1}});
    EXPECT_TRUE(PaymentProviderAvailability::fromJson(withCard).hasElectronicProviders());
}

TEST(PaymentProviderAvailability, AnswerWithoutData)
{
    // The text "true" does not enable payments.
    const auto availability = PaymentProviderAvailability::fromJson({{"enabled", "true"}, {"reason", "Abonnement"}});
    EXPECT_FALSE(availability.enabled);
    EXPECT_TRUE(availability.providers.empty());
    EXPECT_FALSE(availability.hasElectronicProviders());
    EXPECT_EQ(availability.reason, "Abonnement");
    // A single map under data is not read as a list of one.
    EXPECT_EQ(PaymentProviderAvailability::fromJson({{"data", {{"provider", "card"}}}}).providers.size(), 0u);
}

} // namespace
