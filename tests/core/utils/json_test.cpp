#include "core/utils/json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

std::string nested(std::size_t depth, char open, char close, const std::string& inner = "1")
{
    if (open == '{') {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + inner + std::string(depth, '}');
    }
    return std::string(depth, open) + inner + std::string(depth, close);
}

} // namespace

// Outside text is refused past 256 levels, counted while parsing, whatever the
// container; up to the cap it reads as usual, key order and 12.0 kept.
TEST(ParseJsonCapped, RefusesNestingPastTheCapAndReadsTheRest)
{
    struct Case {
        std::string text;
        JsonRefusal refusal;
    };
    const std::vector<Case> cases = {
        {nested(kMaxJsonDepth, '[', ']'), JsonRefusal::None},
        {nested(kMaxJsonDepth, '{', '}'), JsonRefusal::None},
        {nested(kMaxJsonDepth + 1, '[', ']'), JsonRefusal::TooDeep},
        {nested(kMaxJsonDepth + 1, '{', '}'), JsonRefusal::TooDeep},
        {nested(300'000, '[', ']'), JsonRefusal::TooDeep},
        {nested(300'000, '{', '}'), JsonRefusal::TooDeep},
        // Cut off text deeper than the cap is refused for its depth, not left half built.
        {std::string(300'000, '['), JsonRefusal::TooDeep},
        {std::string(100, '['), JsonRefusal::Invalid},
        {"{bad", JsonRefusal::Invalid},
        {"", JsonRefusal::Invalid},
        {R"({"b":1,"a":12.0})", JsonRefusal::None},
    };
    for (const Case& c : cases) {
        JsonRefusal refusal = JsonRefusal::None;
        const Json value = parseJsonCapped(c.text, &refusal);
        EXPECT_EQ(refusal, c.refusal) << c.text.substr(0, 40);
        EXPECT_EQ(value.is_discarded(), c.refusal != JsonRefusal::None) << c.text.substr(0, 40);
    }
    EXPECT_EQ(parseJsonLenient(R"({"b":1,"a":12.0})").dump(), R"({"b":1,"a":12.0})");
    // What was accepted can be copied and printed.
    const Json deepest = parseJsonLenient(nested(kMaxJsonDepth, '[', ']'));
    EXPECT_EQ(Json(deepest).dump().size(), 2u * kMaxJsonDepth + 1);
}

// Text over 64 MiB is not parsed at all.
TEST(ParseJsonCapped, RefusesTextOverTheSizeCap)
{
    std::string text = "\"" + std::string(kMaxJsonTextBytes - 2, 'x') + "\""; // exactly the cap
    JsonRefusal refusal = JsonRefusal::Invalid;
    EXPECT_TRUE(parseJsonCapped(text, &refusal).is_string());
    EXPECT_EQ(refusal, JsonRefusal::None);
    text.insert(1, "y");
    EXPECT_TRUE(parseJsonCapped(text, &refusal).is_discarded());
    EXPECT_EQ(refusal, JsonRefusal::TooLarge);
}

// The throwing form names the refusal in its code.
TEST(ParseJsonChecked, ThrowsTheCodeOfTheRefusal)
{
    EXPECT_EQ(parseJsonChecked(R"([1,{"a":null}])"), Json::parse(R"([1,{"a":null}])"));
    for (const auto& [text, code] : {std::pair{nested(300'000, '[', ']'), "JSON_TOO_DEEP"}, std::pair{std::string("{x"), "INVALID_JSON"}}) {
        try {
            parseJsonChecked(text);
            ADD_FAILURE() << code;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), code);
        }
    }
}
