#include "core/utils/compute_parsers.h"

#include <gtest/gtest.h>

// Only a JSON object comes back as is; everything else is a new empty map.
TEST(ParseResponseAsMap, KeepsObjectsAndEmptiesEverythingElse)
{
    EXPECT_EQ(parseResponseAsMap(R"({"status":"ok","data":[1,2],"n":12.0})").dump(),
        R"({"status":"ok","data":[1,2],"n":12.0})");
    for (const std::string text : {"[]", "[{\"a\":1}]", "1", "\"x\"", "null", "", "{bad", "true", "   "}) {
        const Json result = parseResponseAsMap(text);
        EXPECT_TRUE(result.is_object()) << text;
        EXPECT_TRUE(result.empty()) << text;
    }
}
