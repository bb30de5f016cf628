/*
 * Feeds JSON values to sanitizeForLog and checks what would reach a log: a fixed mark in place of
 * values under sensitive keys, long texts cut, the rest as it was. The key name decides, inside
 * nested objects and lists too, and the result is separate from the request.
 */
#include "core/values/log_sanitizer.h"

#include <gtest/gtest.h>

namespace {

TEST(LogSanitizer, MasksSensitiveKeysAndCutsLongTexts)
{
    // 500 characters are over the limit; 400 are kept and three dots added.
    const std::string longName(500, 'a');
    const Json request = {{"device_id", "d"},
                          {"Authorization", "Bearer x"},
                          {"items", Json::array({{{"data", {{"tenant_id", 3}, {"token", "t"}, {"nom", longName}}}}})}};
    const Json out = LogSanitizer::sanitizeForLog(request);
    EXPECT_EQ(out["device_id"], "d");
    EXPECT_EQ(out["Authorization"], "<<REDACTED>>");
    const Json& data = out["items"][0]["data"];
    EXPECT_EQ(data["tenant_id"], "<<REDACTED>>");
    EXPECT_EQ(data["token"], "<<REDACTED>>");
    const std::string cut = std::string(400, 'a').append("...");
    EXPECT_EQ(data["nom"], cut);
    // The request must keep its full text, since sanitizing serves the log only.
    EXPECT_EQ(request["items"][0]["data"]["nom"], longName);
}

TEST(LogSanitizer, MasksWhatLiesBeyondTheDepthLimit)
{
    // The password ends up under 10000 lists, deeper than the sanitizer goes. What it does not
    // look into must be replaced by the mark, not copied through.
    Json deep = {{"password", "secret"}};
    for (int i = 0; i < 10000; ++i)
        deep = Json::array({std::move(deep)});
    const Json out = LogSanitizer::sanitizeForLog(deep);
    EXPECT_NE(out.dump().find("<<REDACTED>>"), std::string::npos);
    EXPECT_EQ(out.dump().find("secret"), std::string::npos);
}

} // namespace

namespace {

// Administrator codes and PINs are masked by whole key part, wherever they sit;
// words that merely contain the letters stay readable.
TEST(LogSanitizer, MasksAdminAndPinPartsOnly)
{
    // Names split into parts at underscores, hyphens and inner capitals, and case is ignored:
    // adminCode gives admin and code, while spin_speed gives spin and speed, neither of which is
    // pin. The word code alone is not sensitive; admin_code is masked because of admin.
    const struct {
        const char* key;
        bool masked;
    } cases[] = {
        {"admin_code", true}, {"code_admin", true}, {"pin", true},      {"PIN", true},
        {"adminCode", true},  {"pin-code", true},   {"shipping", false}, {"opinion", false},
        {"administrator", false}, {"spin_speed", false}, {"code", false},
    };
    for (const auto& c : cases) {
        const Json request = {{"note", "x"},
                              {"nested", {{c.key, "1234"}}},
                              {"list", Json::array({{{c.key, "1234"}}, "1234"})}};
        const Json out = LogSanitizer::sanitizeForLog(request);
        const Json expected = c.masked ? Json("<<REDACTED>>") : Json("1234");
        EXPECT_EQ(out["nested"][c.key], expected) << c.key;
        EXPECT_EQ(out["list"][0][c.key], expected) << c.key;
        // The same digits as a bare list item have no key of their own, so they stay.
        EXPECT_EQ(out["list"][1], "1234") << c.key;
        EXPECT_EQ(out["note"], "x");
    }
}

// Passwords in French, tickets, OAuth states, cookies, sessions and keys are
// masked too; ordinary words holding those letters stay readable.
TEST(LogSanitizer, MasksSignInAndKeyNames)
{
    // Each readable name here contains a sensitive word without having it as a part: statement
    // holds state, author holds auth, monkey and keyboard_layout hold key. Matching by substring
    // would mask them.
    const struct {
        const char* key;
        bool masked;
    } cases[] = {
        {"mot_de_passe", true}, {"motDePasse", true}, {"mdp", true},       {"nouveau_mdp", true},
        {"ticket", true},       {"login_ticket", true}, {"state", true},   {"oauthState", true},
        {"auth", true},         {"auth_code", true},  {"cookie", true},    {"Set-Cookie", true},
        {"session", true},      {"session_id", true}, {"api_key", true},   {"apiKey", true},
        {"key", true},          {"secret_key", true}, {"statement", false}, {"author", false},
        {"monkey", false},      {"keyboard_layout", false}, {"estate", false}, {"nom", false},
    };
    for (const auto& c : cases) {
        const Json out = LogSanitizer::sanitizeForLog({{"nested", {{c.key, "v"}}}});
        EXPECT_EQ(out["nested"][c.key], c.masked ? Json("<<REDACTED>>") : Json("v")) << c.key;
    }
}

// A masked key hides its whole value, objects and lists included.
TEST(LogSanitizer, MaskedAdminKeyHidesAWholeObject)
{
    // The key code stays readable elsewhere, so its value is hidden here only because the mark
    // replaces everything under admin.
    const Json out = LogSanitizer::sanitizeForLog({{"admin", {{"code", "9999"}, {"codes", {"1", "2"}}}}});
    EXPECT_EQ(out["admin"], "<<REDACTED>>");
}

} // namespace
