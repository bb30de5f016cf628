/*
 * Covers the product record from JSON input to display. fromJson picks and normalises the product
 * UUID, keeps amounts as text and logs an event when the device UUID had to stand in; toJson
 * writes a fixed set of keys, and the formatting and icon getters derive what is shown. The
 * logging test reads events through the test support and counts them, so it needs a log that is
 * empty when it starts. The other tests depend only on their own input.
 */
#include "models/produit.h"

#include "core/values/record_error.h"
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

namespace {

using testsupport::keysOf;

// kUuid and kUpperUuid are the same UUID in different letter case, so comparing them shows whether
// a value was lowered. They are plain character pointers, which is why the tests wrap a piece in
// std::string before joining texts with +.
constexpr auto kUuid = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
constexpr auto kUpperUuid = "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B";
// A second valid UUID, used for the candidate that must lose. An invalid one would be skipped
// anyway and prove nothing about priority.
constexpr auto kOtherUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// One row of the UUID table; rule is printed on failure and names the broken rule.
struct UuidCase {
    const char* rule;
    Json input;
    std::string expected;
};

// Explicit keys first, then entity, `uuid`, device; an empty or invalid candidate is passed over.
TEST(ProduitFromJson, PicksTheFirstValidProductUuid)
{
    // Each row isolates one step of the search. For example, "abc" under produit_uuid is no UUID,
    // so entity_uuid supplies the value, and "x" under entity_uuid leaves only clientUuid, whose
    // capitals are then lowered. If no candidate is valid, the result is an empty text and not an
    // error.
    const std::vector<UuidCase> cases = {
        {"upper case is lowered", {{"produit_uuid", kUpperUuid}}, kUuid},
        {"blanks are trimmed", {{"produitUuid", std::string(" ") + kUuid + " "}}, kUuid},
        {"invalid explicit falls to entity", {{"produit_uuid", "abc"}, {"entity_uuid", kUuid}}, kUuid},
        {"null explicit falls to product_uuid", {{"produit_uuid", nullptr}, {"product_uuid", kUuid}}, kUuid},
        {"productUuid is an explicit key", {{"productUuid", kUuid}, {"entity_uuid", kOtherUuid}}, kUuid},
        {"explicit beats entity", {{"entityUuid", kOtherUuid}, {"product_uuid", kUuid}}, kUuid},
        {"uuid key", {{"uuid", kUuid}, {"client_uuid", kOtherUuid}}, kUuid},
        {"device UUID last", {{"entity_uuid", "x"}, {"clientUuid", kUpperUuid}}, kUuid},
        {"a number is no UUID", {{"produit_uuid", 12}}, ""},
        {"nothing", Json::object(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Produit::fromJson(c.input).produitUuid(), c.expected) << c.rule;
}

// The device UUID standing in as the product UUID is logged, but only when it is
// literally the same text; the product keeps the UUID either way.
TEST(ProduitFromJson, LogsInconsistencyOnlyWhenClientUuidIsTheProductUuid)
{
    // The input has only a device UUID, already trimmed and in lower case, so the chosen product
    // UUID equals it character for character and one event is due.
    const Produit exact = Produit::fromJson({{"nom", "Savon"}, {"client_uuid", kUuid}});
    EXPECT_EQ(exact.produitUuid(), kUuid);
    const auto events = testsupport::loggedEvents();
    // Stops the test here if the count is wrong, because the next lines index the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "PRODUCT_JSON_INCONSISTENT");
    EXPECT_EQ(events[0]["name"], "Savon");
    EXPECT_EQ(events[0]["produitUuid"], kUuid);
    EXPECT_EQ(events[0]["clientUuid"], kUuid);
    EXPECT_TRUE(events[0].contains("timestamp"));

    // These three must add nothing to the log. The padded and upper-case values lead to the same
    // product UUID but differ from it as text, and the last product has a UUID of its own.
    const Produit padded = Produit::fromJson({{"client_uuid", std::string(" ") + kUuid}});
    const Produit upper = Produit::fromJson({{"client_uuid", kUpperUuid}});
    const Produit distinct = Produit::fromJson({{"produit_uuid", kUuid}, {"client_uuid", kOtherUuid}});
    EXPECT_EQ(padded.produitUuid(), kUuid);
    EXPECT_EQ(padded.clientUuid(), std::string(" ") + kUuid); // kept as given
    EXPECT_EQ(upper.produitUuid(), kUuid);
    EXPECT_EQ(distinct.produitUuid(), kUuid);
    // The count covers the whole test, so 1 means that only the first product was logged.
    EXPECT_EQ(testsupport::loggedEvents().size(), 1u);
}

TEST(ProduitFromJson, ReadsActifOnlyFromTrueOrOne)
{
    // The numbers 1 and 1.0 both activate a product, but the texts "1" and "true" do not, and
    // neither does 2. A null reads as inactive.
    const std::vector<std::pair<Json, bool>> cases = {
        {1, true}, {1.0, true}, {true, true}, {"1", false}, {"true", false}, {0, false}, {2, false}, {nullptr, false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Produit::fromJson({{"actif", value}}).actif(), expected) << value.dump();
}

// Amounts keep the payload's text; only the display parses them.
TEST(ProduitFromJson, KeepsAmountsAsTextAndDisplaysTwoDecimals)
{
    // Sale price and minimum stock default to "0.00", while a missing purchase price stays without
    // a value so that it can be told from a price of zero. The display uses a comma where the
    // stored text has a point.
    const Produit absent = Produit::fromJson(Json::object());
    EXPECT_EQ(absent.prixVente(), "0.00");
    EXPECT_EQ(absent.stockMinimum(), "0.00");
    EXPECT_EQ(absent.prixAchat(), std::nullopt);
    EXPECT_EQ(absent.formattedPrixVente(), "0,00");

    // The stored text is not padded: 12 stays "12" and only the display makes it "12,00". A comma
    // in the input is understood as well, so "2,5" is shown as "2,50".
    const Produit whole = Produit::fromJson({{"prix_vente", 12}, {"stock_minimum", "2,5"}});
    EXPECT_EQ(whole.prixVente(), "12");
    EXPECT_EQ(whole.formattedPrixVente(), "12,00");
    EXPECT_EQ(whole.formattedStockMinimum(), "2,50");

    // Real numbers become text with their decimal part, so 10.0 is "10.0" and not "10". The
    // written map carries that text, not a number.
    const Produit real = Produit::fromJson({{"prix_vente", 12.5}, {"prix_achat", 10.0}});
    EXPECT_EQ(real.prixVente(), "12.5");
    EXPECT_EQ(real.prixAchat(), "10.0");
    EXPECT_EQ(real.formattedPrixVente(), "12,50");
    EXPECT_EQ(real.toJson()["prix_vente"], "12.5");

    // A price that cannot be parsed is displayed as zero; the formatter does not throw.
    EXPECT_EQ(Produit::fromJson({{"prix_vente", "gratuit"}}).formattedPrixVente(), "0,00");
}

TEST(ProduitFromJson, RefusesCodeOrNomThatIsNotText)
{
    // Unlike the amounts, code and nom are not converted: the number 42 is refused as a code
    // rather than turned into "42".
    const std::vector<Json> cases = {
        {{"nom", 12}}, {{"nom", Json::object()}}, {{"code", 42}}, {{"code", Json::array()}}, {{"nom", true}},
    };
    for (const Json& input : cases)
        EXPECT_THROW(Produit::fromJson(input), RecordError) << input.dump();
    // Null is treated as a missing text, not as a wrong type.
    EXPECT_NO_THROW(Produit::fromJson({{"nom", nullptr}, {"code", nullptr}}));
}

TEST(ProduitFromJson, ReadsIconFromIconThenIcone)
{
    // The alternative key is accepted when reading but never written, so a product that is read
    // and written ends up with icon only.
    const Produit produit = Produit::fromJson({{"icone", "cafe"}});
    EXPECT_EQ(produit.icon(), "cafe");
    EXPECT_EQ(produit.toJson()["icon"], "cafe");
    EXPECT_FALSE(produit.toJson().contains("icone"));
    EXPECT_EQ(Produit::fromJson({{"icon", "pain"}, {"icone", "cafe"}}).icon(), "pain");
}

TEST(ProduitFromJson, ReadsCreationTimeLeniently)
{
    // The milliseconds and the Z must survive the round trip through the parsed time.
    const Produit utc = Produit::fromJson({{"created_at", "2026-01-15T10:30:00.250Z"}});
    ASSERT_TRUE(utc.createdAt().has_value());
    EXPECT_EQ(utc.toJson()["created_at"], "2026-01-15T10:30:00.250Z");
    // A date that cannot be read does not reject the product; it leaves no creation time and is
    // written as null, so the original text is lost.
    EXPECT_FALSE(Produit::fromJson({{"created_at", "hier"}}).createdAt().has_value());
    EXPECT_TRUE(Produit::fromJson({{"created_at", "hier"}}).toJson()["created_at"].is_null());
}

// Every key, nulls included, in the stored order; no entity_uuid.
TEST(ProduitToJson, WritesEveryKeyInOrder)
{
    const Json empty = Produit::fromJson(Json::object()).toJson();
    EXPECT_EQ(keysOf(empty), (std::vector<std::string>{"id", "code", "code_barres", "nom", "description", "prix_vente",
                                                       "prix_achat", "stock_minimum", "actif", "icon", "created_at",
                                                       "client_uuid", "produit_uuid"}));
    // The exact text also fixes the kinds of values: amounts stay quoted, actif is a real boolean,
    // and a missing product UUID is "" where a missing device UUID is null.
    EXPECT_EQ(empty.dump(),
              R"({"id":0,"code":"","code_barres":null,"nom":"","description":null,"prix_vente":"0.00","prix_achat":null,)"
              R"("stock_minimum":"0.00","actif":false,"icon":null,"created_at":null,"client_uuid":null,"produit_uuid":""})");

    // Mixes types to show what is normalised: the id "7" becomes a number, the numeric barcode
    // becomes text, and actif 1 becomes true. entity_uuid comes back as produit_uuid in lower
    // case.
    const Json full = {{"entity_uuid", kUpperUuid}, {"id", "7"}, {"code", "P7"}, {"code_barres", 6001234},
                       {"nom", "Pain complet"}, {"description", "Farine"}, {"prix_vente", "1500.00"},
                       {"prix_achat", "1000.00"}, {"stock_minimum", "5.00"}, {"actif", 1}, {"icon", "pain"},
                       {"created_at", "2026-01-15T10:30:00.000Z"}, {"client_uuid", kOtherUuid}};
    const Json written = Produit::fromJson(full).toJson();
    EXPECT_EQ(written.dump(),
              R"({"id":7,"code":"P7","code_barres":"6001234","nom":"Pain complet","description":"Farine",)"
              R"("prix_vente":"1500.00","prix_achat":"1000.00","stock_minimum":"5.00","actif":true,"icon":"pain",)"
              R"("created_at":"2026-01-15T10:30:00.000Z","client_uuid":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
              R"("produit_uuid":"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b"})");
    // Reading its own map gives the same map again.
    EXPECT_EQ(Produit::fromJson(written).toJson(), written);
    // The encoder writes a product, or a list of them, as toJson does.
    EXPECT_EQ(Json(std::vector<Produit>{Produit::fromJson(full)}), Json::array({written}));
}

// Built by any code, a product holds a trimmed valid UUID or "", letter case untouched.
TEST(ProduitConstruction, ResolvesTheProductUuid)
{
    // Direct construction trims but does not lower, unlike fromJson, so products built in code can
    // hold a UUID in capitals. Compare such values with care.
    EXPECT_EQ(Produit({.produitUuid = std::string("  ") + kUpperUuid + " "}).produitUuid(), kUpperUuid);
    // An invalid UUID is replaced by an empty text without an exception, so callers have to test
    // for empty.
    EXPECT_EQ(Produit({.produitUuid = "not-a-uuid"}).produitUuid(), "");
    EXPECT_EQ(Produit().produitUuid(), "");
}

// One row of the icon table. The name is only a view, which is fine for the string literals used
// here; a temporary std::string would leave it dangling.
struct IconCase {
    Json input;
    char32_t codePoint;
    std::string_view name;
};

// `icon` wins when present, even empty; else the name; first matching row wins.
TEST(ProduitIconData, ChoosesTheGlyphFromIconOrName)
{
    // Matches can occur inside a word: "Gateau" contains "eau" and gets the water bottle. The
    // empty icon hides the name "Pain complet" and gives the open box, which is also the answer
    // when nothing matches. Accents are not folded, so "Café" finds nothing while "Cafe" gives the
    // mug, and an icon text such as "CAFE" is matched without regard to case.
    const std::vector<IconCase> cases = {
        {{{"nom", "Gateau"}}, U'\uE4C5', "water bottle"},
        {{{"nom", "Pain complet"}}, U'\uF7EC', "slice of bread"},
        {{{"nom", "Pain complet"}, {"icon", ""}}, U'\uF49E', "open box"},
        {{{"nom", "Boisson"}, {"icon", "CAFE"}}, U'\uF0F4', "mug with saucer"},
        {{{"nom", "Café"}}, U'\uF49E', "open box"},
        {{{"nom", "Sac de riz"}}, U'\uF49E', "open box"},
        {{{"nom", "Cafe en vente"}}, U'\uF0F4', "mug with saucer"},
        {{{"nom", "Pomme de terre"}}, U'\uF5D1', "apple"},
        {{{"nom", "Outillage"}}, U'\uF7D9', "screwdriver and wrench"},
        {{{"nom", "Rubik cube"}}, U'\uF1B3', "cubes"},
    };
    for (const auto& c : cases) {
        const ProductIcon icon = Produit::fromJson(c.input).iconData();
        EXPECT_EQ(icon.codePoint, c.codePoint) << c.input.dump();
        EXPECT_EQ(icon.name, c.name) << c.input.dump();
    }
    // Calls the name lookup directly, without building a product, and shows that a further word
    // after the match does no harm.
    EXPECT_EQ(Produit::_iconFromName("Telephone GSM").codePoint, U'\uF3CD');
}

} // namespace
