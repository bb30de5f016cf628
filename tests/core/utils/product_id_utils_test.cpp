/*
 * Pins how loosely typed JSON values are read as integers, reals and product UUIDs. Unreadable
 * input gives a neutral answer instead of an exception: zero, an empty optional, or an empty text.
 * Where safeInt turns null or "abc" into 0, safeIntNullable leaves the result empty, so a caller
 * can notice.
 */
#include "core/utils/product_id_utils.h"

#include <gtest/gtest.h>

namespace {

struct IntCase {
    Json input;
    std::int64_t expected;
};

// Whole numbers only: reals, booleans and decimal texts all give 0.
TEST(SafeInt, ReadsWholeNumbersOnly)
{
    // The JSON type counts, not just the value: 3.0 is a real and gives 0. 18446744073709551615 is
    // 2^64 - 1, which a bare cast to a signed 64-bit integer would turn into -1. A 0x prefix is
    // read as hexadecimal.
    const std::vector<IntCase> cases = {
        {nullptr, 0}, {7, 7}, {"7", 7}, {" 7 ", 7}, {"7.5", 0}, {3.0, 0}, {true, 0},
        {"", 0}, {"99999999999999999999", 0}, {"-4", -4}, {"0x1F", 31}, {"abc", 0},
        {Json::array({1}), 0}, {Json(std::uint64_t(18446744073709551615ULL)), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeInt(c.input), c.expected) << c.input.dump();
}

TEST(SafeIntNullable, GivesNothingWhenUnreadable)
{
    EXPECT_FALSE(safeIntNullable(nullptr).has_value());
    EXPECT_FALSE(safeIntNullable("abc").has_value());
    EXPECT_EQ(safeIntNullable("-4"), -4);
    EXPECT_EQ(safeIntNullable(12), 12);
}

struct DoubleCase {
    Json input;
    double expected;
};

// A comma is a decimal point; anything else unreadable gives 0, never NaN.
TEST(SafeDouble, ReadsNumbersAndCommaDecimals)
{
    // With its comma taken as a point, "1.234,5" would hold two points, so it is no number.
    const std::vector<DoubleCase> cases = {
        {nullptr, 0.0}, {5, 5.0}, {"12,5", 12.5}, {"1.234,5", 0.0}, {"abc", 0.0}, {"nan", 0.0},
        {"inf", 0.0}, {"Infinity", 0.0}, {2.25, 2.25}, {" -3.5e2 ", -350.0}, {true, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(safeDouble(c.input), c.expected) << c.input.dump();
}

TEST(ValidateProductUuid, AcceptsBothCasesAndBlanksOnly)
{
    EXPECT_TRUE(validateProductUuid("  3F2504E0-4F89-11D3-9A0C-0305E82C3301 "));
    EXPECT_TRUE(validateProductUuid("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    // One digit short, then a last character that is not hexadecimal.
    EXPECT_FALSE(validateProductUuid("3f2504e0-4f89-11d3-9a0c-0305e82c330"));
    EXPECT_FALSE(validateProductUuid("3f2504e0-4f89-11d3-9a0c-0305e82c330g"));
    EXPECT_FALSE(validateProductUuid(""));
}

TEST(StrictProductUuid, TakesFirstNonNullKeyAndCanonicalises)
{
    const std::string valid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    // A present but invalid first key does not fall through to the next one.
    EXPECT_EQ(strictProductUuid(Json{{"produit_uuid", "bad"}, {"entity_uuid", valid}}), "");
    // Null counts as absent, so the next key is tried, and the capitals come back in lower case.
    EXPECT_EQ(strictProductUuid(Json{{"produit_uuid", nullptr}, {"produitUuid", valid}}),
              "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(strictProductUuid(Json::array({valid})), "");
}

} // namespace
