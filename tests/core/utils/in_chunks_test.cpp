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

// A list's room reserved and touched keeps the list's items, and every page
// of the room is mapped before anything is put in it.
TEST(HugePageAllocator, ReservedAndTouchedRoomIsMappedAndKeepsTheItems)
{
    constexpr std::size_t kPage = 4096;
    const std::size_t count = HugePageAllocator<char>::kHugePage / sizeof(std::uint64_t) * 3 + 5;
    std::vector<std::uint64_t> values{7, 8, 9};
    reserveTouchedInHugePages(values, count);
    EXPECT_GE(values.capacity(), count);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{7, 8, 9}));

    const auto begin = (reinterpret_cast<std::uintptr_t>(values.data() + values.size()) + kPage - 1) / kPage * kPage;
    const auto end = reinterpret_cast<std::uintptr_t>(values.data() + values.capacity()) / kPage * kPage;
    std::vector<unsigned char> resident((end - begin) / kPage);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
    EXPECT_TRUE(std::all_of(resident.begin(), resident.end(), [](unsigned char page) { return (page & 1) != 0; }));
}
