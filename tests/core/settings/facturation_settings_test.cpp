#include "core/settings/facturation_settings.h"

#include "core/settings/settings_service.h"

#include <gtest/gtest.h>

#include <cmath>

// Currencies are trimmed and upper-cased; "CF" and "" mean "FC"; other codes pass.
TEST(FacturationSettings, CurrencyCodesAreNormalized)
{
    const std::pair<QString, QString> cases[] = {
        {" cf ", "FC"}, {"CF", "FC"}, {"", "FC"}, {"  ", "FC"}, {"usd", "USD"}, {"XYZ", "XYZ"}, {"CFA", "CFA"}};
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(SettingsService::_normalizeCurrencyCode(input), expected) << input.toStdString();
}

// The VAT rate accepts "," as the decimal point, clamps to [0, 100], and reads
// anything unreadable (including "nan" and "inf") as 0.
TEST(FacturationSettings, TvaPercentIsReadLeniently)
{
    const std::pair<Json, double> cases[] = {{"18,5", 18.5}, {" 7.25 ", 7.25}, {150, 100}, {-3, 0}, {"abc", 0},
        {"nan", 0}, {"NaN", 0}, {"inf", 0}, {"-inf", 0}, {"250", 100}, {16, 16}, {12.5, 12.5}, {nullptr, 0}, {true, 0}};
    for (const auto& [value, expected] : cases) {
        const double read = FacturationSettings::fromJson(Json{{"tva_percent", value}}).tvaPercent;
        EXPECT_TRUE(std::isfinite(read)) << value.dump();
        EXPECT_DOUBLE_EQ(read, expected) << value.dump();
    }
    EXPECT_EQ(FacturationSettings::fromJson(Json::object()).tvaPercent, 0);
}

TEST(FacturationSettings, ReaderTakesTextFormsFlagsAndCurrencyFallback)
{
    // Texts: any value becomes its text; only absent or null takes the default.
    const auto texts = FacturationSettings::fromJson(Json{{"etablissement_nom", ""}, {"telephone", 810000000},
        {"adresse", nullptr}, {"pied_facture", 12.5}});
    EXPECT_EQ(texts.etablissementNom, "");
    EXPECT_EQ(texts.telephone, "810000000");
    EXPECT_EQ(texts.adresse, "");
    EXPECT_EQ(texts.piedFacture, "12.5");
    EXPECT_EQ(FacturationSettings::fromJson(Json::object()).etablissementNom, "Valdrino Center");

    // Flags: only true and the number 1.
    const std::pair<Json, bool> flags[] = {{true, true}, {1, true}, {1.0, true}, {"1", false}, {"true", false},
        {0, false}, {2, false}, {nullptr, false}};
    for (const auto& [value, expected] : flags) {
        const auto read = FacturationSettings::fromJson(Json{{"admin_code_configured", value}, {"admin_code_locked", value}});
        EXPECT_EQ(read.adminCodeConfigured, expected) << value.dump();
        EXPECT_EQ(read.adminCodeLocked, expected) << value.dump();
    }

    // Currency: `devise` first, then `currency`, normalised.
    EXPECT_EQ(FacturationSettings::fromJson(Json{{"currency", "eur"}}).devise, "EUR");
    EXPECT_EQ(FacturationSettings::fromJson(Json{{"devise", "USD"}, {"currency", "EUR"}}).devise, "USD");
    EXPECT_EQ(FacturationSettings::fromJson(Json{{"devise", nullptr}, {"currency", " cf"}}).devise, "FC");

    // Configured-at: blank is null; other texts stay untrimmed.
    EXPECT_FALSE(FacturationSettings::fromJson(Json{{"admin_code_configured_at", "   "}}).adminCodeConfiguredAt);
    EXPECT_EQ(FacturationSettings::fromJson(Json{{"admin_code_configured_at", " 2026-01-02 "}}).adminCodeConfiguredAt,
        " 2026-01-02 ");
}

// The defaults are what the reader gives for {} (and for anything not an object).
TEST(FacturationSettings, DefaultsAreTheReadingOfAnEmptyObject)
{
    EXPECT_EQ(FacturationSettings::fromJson(Json::object()), FacturationSettings());
    EXPECT_EQ(FacturationSettings::fromJson(Json::array({1})), FacturationSettings());
    EXPECT_EQ(FacturationSettings::fromJson(nullptr), FacturationSettings());
    const FacturationSettings defaults;
    EXPECT_EQ(defaults.devise, "FC");
    EXPECT_EQ(defaults.piedFacture, "Merci pour votre confiance.");
    EXPECT_EQ(defaults.signatureFacture, "Document genere par Ordamontex / Valdrino.");
    EXPECT_EQ(defaults.signatureTicket, "Ticket genere par Tiravend / Ordamontex.");
    EXPECT_FALSE(defaults.adminCodeConfiguredAt.has_value());
}

// The pushed body has 13 members in a fixed order with the rate as a real;
// the stored form adds the three administrator-code members and reads back equal.
TEST(FacturationSettings, JsonFormsKeepOrderAndRealRate)
{
    FacturationSettings settings;
    settings.etablissementNom = "Chez Awa";
    settings.devise = "usd";
    settings.tvaPercent = 18;
    settings.adminCodeConfigured = true;
    settings.adminCodeConfiguredAt = "2026-01-02T03:04:05Z";

    EXPECT_EQ(settings.toBillingJson().dump(),
        R"({"etablissement_nom":"Chez Awa","adresse":"","telephone":"","email":"","id_nat":"","rccm":"","nif":"",)"
        R"("devise":"USD","currency":"USD","tva_percent":18.0,"pied_facture":"Merci pour votre confiance.",)"
        R"("signature_facture":"Document genere par Ordamontex / Valdrino.",)"
        R"("signature_ticket":"Ticket genere par Tiravend / Ordamontex."})");

    const Json stored = settings.toJson();
    std::vector<std::string> keys;
    for (const auto& item : stored.items())
        keys.push_back(item.key());
    ASSERT_EQ(keys.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 13, keys.end()),
        (std::vector<std::string>{"admin_code_configured", "admin_code_locked", "admin_code_configured_at"}));
    EXPECT_EQ(FacturationSettings().toJson()["admin_code_configured_at"], nullptr);

    FacturationSettings expected = settings;
    expected.devise = "USD";
    EXPECT_EQ(FacturationSettings::fromJson(stored), expected);
    EXPECT_EQ(settings.copyWith(" cf ").devise, "FC");
    EXPECT_EQ(settings.copyWith("eur").etablissementNom, "Chez Awa");
}
