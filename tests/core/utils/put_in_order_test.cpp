#include "core/utils/put_in_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Every kind of permutation gives what a copy in that order gives, each item
// moved along its cycle, moved-from texts never left behind.
TEST(PutInOrder, GivesWhatACopyInThatOrderGives)
{
    const std::vector<std::vector<std::uint32_t>> orders = {
        {}, {0}, {0, 1, 2, 3}, {1, 0}, {3, 2, 1, 0}, {1, 2, 3, 0}, {2, 0, 1, 4, 3, 5}, {5, 4, 0, 1, 2, 3}};
    for (const auto& order : orders) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < order.size(); ++i)
            items.push_back("movement text long enough to live on the heap " + std::to_string(i));
        std::vector<std::string> expected;
        for (const std::uint32_t from : order)
            expected.push_back(items[from]);
        putInOrder(items, order);
        EXPECT_EQ(items, expected) << "order of " << order.size();
    }
}
