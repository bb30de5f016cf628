/*
 * Fixes the text that JSON values turn into, and how a value is picked from an object by trying
 * several keys in turn.
 */
#include "core/utils/value_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ValueText, WritesEachKindInItsTextForm)
{
    // Reals keep a point or an exponent, and get as many digits as it takes to read the same
    // double back: 0.1 + 0.2 needs seventeen. 1e20 is still written out, 1e21 is not.
    const std::vector<std::pair<Json, std::string>> cases = {
        {12.0, "12.0"}, {0.5, "0.5"}, {12, "12"}, {-3, "-3"}, {"x", "x"}, {true, "true"},
        {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {123456789.25, "123456789.25"}, {1e20, "100000000000000000000.0"},
        {0.000001, "0.000001"}, {-0.1, "-0.1"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(valueText(input), expected) << input.dump();
}

// Key order and the difference between 12 and 12.0 survive a round trip.
TEST(JsonRoundTrip, KeepsKeyOrderAndRealNumbers)
{
    const std::string text = R"({"z":1,"a":12.0,"m":12,"b":[0.5,{"y":1,"x":2}]})";
    EXPECT_EQ(Json::parse(text).dump(), text);
}

TEST(FirstNonNull, SkipsAbsentAndNullKeys)
{
    const Json map = {{"a", nullptr}, {"b", 2}, {"c", 3}};
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(firstNonNull(map, {"x", "a", "b", "c"}), nullptr);
    EXPECT_EQ(*firstNonNull(map, {"x", "a", "b", "c"}), 2);
    EXPECT_EQ(firstNonNull(map, {"x", "a"}), nullptr);
    EXPECT_EQ(firstNonNull(Json::array(), {"a"}), nullptr);
    // Key a is null, so c answers, and its number becomes text.
    EXPECT_EQ(textOr(map, {"a", "c"}), "3");
    EXPECT_EQ(textOr(map, {"a"}, "none"), "none");
    EXPECT_EQ(optionalText(map, {"x"}), std::nullopt);
}

} // namespace
