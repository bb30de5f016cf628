#include "core/utils/in_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

// Sorted in parts then merged, a long list ends as std::sort leaves it:
// sizes below, at and past the size sorted alone, parts of uneven length,
// many equal dates (the second member breaks the ties), and lists already
// sorted or reversed.
TEST(SortInChunks, SortsAsStdSortDoes)
{
    std::mt19937 random(7);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 16, (std::size_t{1} << 16) + 1,
                                    std::size_t{300007}, std::size_t{1000000}}) {
        for (const int shape : {0, 1, 2}) {
            std::vector<std::pair<std::int64_t, std::uint32_t>> items(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::int64_t date = shape == 0 ? static_cast<std::int64_t>(random() % 5000)
                                        : shape == 1 ? static_cast<std::int64_t>(i)
                                                     : -static_cast<std::int64_t>(i / 3);
                items[i] = {date, i};
            }
            std::vector<std::pair<std::int64_t, std::uint32_t>> expected = items;
            std::sort(expected.begin(), expected.end());
            std::vector<std::pair<std::int64_t, std::uint32_t>> room;
            sortInChunks(items, room);
            EXPECT_EQ(items, expected) << count << " items, shape " << shape;
        }
    }
}
