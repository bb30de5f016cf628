/*
 * Checks that _stripLocalIds removes references to other records while keeping a record's own ids,
 * and returns a new value without changing its input.
 */
#include "core/db/record_identity.h"

#include <gtest/gtest.h>

namespace {

// Wraps from the inside out in a loop, so building the value needs no recursion; depth 2 gives
// [[[]]].
Json deeplyNested(int depth)
{
    Json value = Json::array();
    for (int i = 0; i < depth; ++i)
        value = Json::array({std::move(value)});
    return value;
}

TEST(StripLocalIds, DropsIdReferencesAtEveryDepth)
{
    const Json input = {{"client_id", 3}, {"id", 7}, {"lignes", Json::array({{{"produit_id", 9}, {"quantite", 2}}})}};
    const Json expected = {{"id", 7}, {"lignes", Json::array({{{"quantite", 2}}})}};
    const Json before = input;
    EXPECT_EQ(record_identity::_stripLocalIds(input), expected);
    EXPECT_EQ(input, before);
}

TEST(StripLocalIds, KeepsOwnIdsAndNestedListsOfLists)
{
    // The camel-case saleId sits in a list directly inside another list, and must still be
    // reached.
    const Json input = {{"server_id", 5}, {"local_id", "l"}, {"x", Json::array({Json::array({{{"saleId", 1}, {"k", 1}}})})}};
    const Json expected = {{"server_id", 5}, {"local_id", "l"}, {"x", Json::array({Json::array({{{"k", 1}}})})}};
    EXPECT_EQ(record_identity::_stripLocalIds(input), expected);
}

TEST(StripLocalIds, SurvivesHostileNesting)
{
    // At this depth, one stack frame per level could exhaust the stack.
    const Json input = {{"deep", deeplyNested(10000)}, {"client_id", 1}};
    const Json out = record_identity::_stripLocalIds(input);
    EXPECT_FALSE(out.contains("client_id"));
    EXPECT_TRUE(out.contains("deep"));
}

} // namespace
