/*
 * Feeds JSON to sanitizeForLog and checks the copy it returns: sensitive values replaced by a
 * marker, long strings cut, under both shallow and very deep nesting.
 */
#include "core/sync/log_sanitizer.h"

#include <gtest/gtest.h>

namespace {

TEST(LogSanitizer, MasksSensitiveKeysAndCutsLongTexts)
{
    const std::string longName(500, 'a');
    const Json request = {{"device_id", "d"},
                          {"Authorization", "Bearer x"},
                          {"items", Json::array({{{"data", {{"tenant_id", 3}, {"token", "t"}, {"nom", longName}}}}})}};
    const Json out = LogSanitizer::sanitizeForLog(request);
    EXPECT_EQ(out["device_id"], "d");
    EXPECT_EQ(out["Authorization"], "<<REDACTED>>");
    const Json& data = out["items"][0]["data"];
    // Masking changes the type as well: tenant_id goes in as the number 3 and comes out as a
    // string.
    EXPECT_EQ(data["tenant_id"], "<<REDACTED>>");
    EXPECT_EQ(data["token"], "<<REDACTED>>");
    // 500 characters come back as the first 400 plus "...", 403 in all.
    const std::string cut = std::string(400, 'a').append("...");
    EXPECT_EQ(data["nom"], cut);
    EXPECT_EQ(request["items"][0]["data"]["nom"], longName);
}

TEST(LogSanitizer, MasksWhatLiesBeyondTheDepthLimit)
{
    Json deep = {{"password", "secret"}};
    for (int i = 0; i < 10000; ++i)
        deep = Json::array({std::move(deep)});
    const Json out = LogSanitizer::sanitizeForLog(deep);
    // Only the marker's presence is checked, not its depth.
    EXPECT_NE(out.dump().find("<<REDACTED>>"), std::string::npos);
    EXPECT_EQ(out.dump().find("secret"), std::string::npos);
}

} // namespace
