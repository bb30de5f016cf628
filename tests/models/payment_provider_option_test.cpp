/*
 * Covers one payment provider entry: its normalised name, the label shown for it, its flags and
 * its settings. Missing or malformed parts fall back to defaults.
 */
#include "models/payment_provider_option.h"

#include <gtest/gtest.h>

namespace {

TEST(PaymentProviderOption, DisplayNameFallsBackToProviderAsReceived)
{
    const auto option = PaymentProviderOption::fromJson({{"provider", "MPESA"}, {"enabled", 1.0}});
    // The key is lowered for comparisons, while the display name keeps the capitals as sent.
    EXPECT_EQ(option.provider, "mpesa");
    EXPECT_EQ(option.displayName, "MPESA");
    EXPECT_TRUE(option.enabled);
    EXPECT_TRUE(option.isElectronic());
    EXPECT_EQ(PaymentProviderOption::fromJson(Json::object()).displayName, "Paiement");
    EXPECT_EQ(PaymentProviderOption::fromJson({{"display_name", "Carte"}, {"provider", "x"}}).displayName, "Carte");
}

TEST(PaymentProviderOption, FlagsAndSettings)
{
    // Only true and a number equal to 1 switch a flag on; texts and the number 2 do not. Both
    // flags run through the same table because they follow the same rule.
    const std::vector<std::pair<Json, bool>> flags = {
        {true, true}, {1, true}, {1.0, true}, {"1", false}, {"true", false}, {2, false}, {false, false},
    };
    for (const auto& [value, expected] : flags) {
        const auto option = PaymentProviderOption::fromJson({{"enabled", value}, {"sandbox", value}});
        EXPECT_EQ(option.enabled, expected) << value.dump();
        EXPECT_EQ(option.sandbox, expected) << value.dump();
    }
    EXPECT_EQ(PaymentProviderOption::fromJson({{"settings", {{"merchant", "m-1"}}}}).settings.at("merchant"), "m-1");
    // Settings that are no map become an empty map, so callers can look up keys without checking
    // the type.
    EXPECT_EQ(PaymentProviderOption::fromJson({{"settings", "x"}}).settings, Json::object());
    EXPECT_TRUE(PaymentProviderOption::fromJson({{"provider", "Manual"}}).isManual());
}

} // namespace
