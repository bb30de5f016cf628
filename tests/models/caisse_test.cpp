/*
 * Reads cash registers from JSON and checks their balances, flag and keys, then the exact text
 * that is written. Balances are held as texts in the form they came in, and are brought to two
 * decimals only by the formatted getters. Names and codes of another type raise RecordError.
 */
#include "models/caisse.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

// One input with the two balance texts it must give; `rule` names the case in a failure message.
struct BalanceCase {
    const char* rule;
    Json input;
    std::string initial;
    std::string current;
};

// `solde` stands in for whichever balance has no key of its own.
TEST(CaisseFromJson, ReadsBothBalancesFromTheirAlternativeKeys)
{
    // Each balance looks for its own key first. With an initial 50 and `solde` 80, the initial
    // balance stays 50 and the current one takes 80; with an initial "25.50" alone, the current
    // one copies it. Null counts as absent, so 7.5 fills both.
    const std::vector<BalanceCase> cases = {
        {"only solde", {{"solde", 100}}, "100", "100"},
        {"initial and solde", {{"solde_initial", 50}, {"solde", 80}}, "50", "80"},
        {"none", Json::object(), "0.00", "0.00"},
        {"current defaults to initial", {{"solde_initial", "25.50"}}, "25.50", "25.50"},
        {"camel case keys", {{"soldeInitial", "1"}, {"soldeActuel", "2"}}, "1", "2"},
        {"null skipped", {{"solde_initial", nullptr}, {"solde_actuel", nullptr}, {"solde", 7.5}}, "7.5", "7.5"},
    };
    for (const auto& c : cases) {
        const Caisse caisse = Caisse::fromJson(c.input);
        EXPECT_EQ(caisse.soldeInitial, c.initial) << c.rule;
        EXPECT_EQ(caisse.soldeActuel, c.current) << c.rule;
    }
}

TEST(CaisseFromJson, DisplaysBalancesWithTwoDecimals)
{
    EXPECT_EQ(Caisse::fromJson(Json::object()).formattedSoldeActuel(), "0,00");
    // A decimal comma is accepted on input: "1234,5" is shown as "1234,50", with a comma and no
    // thousands separator.
    const Caisse caisse = Caisse::fromJson({{"solde_initial", 250}, {"solde_actuel", "1234,5"}});
    EXPECT_EQ(caisse.formattedSoldeInitial(), "250,00");
    EXPECT_EQ(caisse.formattedSoldeActuel(), "1234,50");
}

TEST(CaisseFromJson, ReadsTheRegisterOwnFlagAndKeys)
{
    // The text "1" leaves the register inactive, while the integer 1 activates it.
    EXPECT_FALSE(Caisse::fromJson({{"active", "1"}}).active);
    EXPECT_TRUE(Caisse::fromJson({{"active", 1}}).active);
    // The register's flag is `active`; `actif` belongs to products and clients.
    EXPECT_FALSE(Caisse::fromJson({{"actif", true}}).active);
    // Camel case keys work for the uuids, and a count sent as text is converted to a number.
    const Caisse caisse = Caisse::fromJson({{"caisseUuid", "C-1"}, {"clientUuid", "D-1"}, {"mouvements_count", "12"}});
    EXPECT_EQ(caisse.caisseUuid, "C-1");
    EXPECT_EQ(caisse.clientUuid, "D-1");
    EXPECT_EQ(caisse.mouvementsCount, 12);
}

TEST(CaisseFromJson, RefusesNomOrCodeThatIsNotText)
{
    EXPECT_THROW(Caisse::fromJson({{"nom", 3}}), RecordError);
    EXPECT_THROW(Caisse::fromJson({{"code", Json::object()}}), RecordError);
}

TEST(CaisseToJson, WritesEveryKeyInOrder)
{
    const Json written = Caisse::fromJson({{"id", 2}, {"nom", "Caisse principale"}, {"code", "CP"}, {"solde", "10.00"},
                                           {"active", true}, {"caisse_uuid", "u-1"}})
                             .toJson();
    // A single `solde` of "10.00" is written under both balance keys, and the absent client uuid
    // appears as null.
    EXPECT_EQ(written.dump(), R"({"id":2,"nom":"Caisse principale","code":"CP","solde_initial":"10.00",)"
                              R"("solde_actuel":"10.00","active":true,"caisse_uuid":"u-1","client_uuid":null,"mouvements_count":0})");
}

} // namespace
