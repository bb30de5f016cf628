#include "core/utils/huge_page_allocator.h"

#include "core/utils/put_in_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A list grown from a few items past the huge-page size and shrunk back
// keeps every item, each block given back the way it was taken (a large
// block freed as a small one, or the reverse, aborts the process), and a
// large block starts on a huge-page boundary, as the kernel's advice needs.
TEST(HugePageAllocator, GrowsAndShrinksAcrossTheHugePageSize)
{
    constexpr std::size_t kLarge = HugePageAllocator<std::uint64_t>::kHugePage / sizeof(std::uint64_t) * 3 + 7;
    HugePageVector<std::uint64_t> values;
    for (std::uint64_t i = 0; i < kLarge; ++i)
        values.push_back(i * 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % HugePageAllocator<std::uint64_t>::kHugePage, 0U);
    std::vector<std::uint64_t> expected(kLarge);
    for (std::uint64_t i = 0; i < kLarge; ++i)
        expected[i] = i * 7;
    EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin(), expected.end()));

    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 63U);
    HugePageVector<std::uint64_t>().swap(values);
    EXPECT_TRUE(values.empty());
}

// Rows in such a list are put in reading order in place like any list's.
TEST(HugePageAllocator, ListIsPutInOrderInPlace)
{
    HugePageVector<std::string> items;
    for (int i = 0; i < 5; ++i)
        items.push_back("row text long enough to live on the heap " + std::to_string(i));
    putInOrder(items, std::vector<std::uint32_t>{4, 0, 3, 1, 2});
    const HugePageVector<std::string> expected = {
        "row text long enough to live on the heap 4", "row text long enough to live on the heap 0",
        "row text long enough to live on the heap 3", "row text long enough to live on the heap 1",
        "row text long enough to live on the heap 2"};
    EXPECT_EQ(items, expected);
}

namespace {

// The flags the kernel lists for the mapping that holds `address` ("hg" for
// huge-page advice), "" when none holds it.
std::string mappingFlagsAt(const void* address)
{
    std::ifstream maps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool holds = false;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' '))
            holds = begin <= at && at < end;
        else if (holds && line.starts_with("VmFlags:"))
            return line;
    }
    return {};
}

} // namespace

// A plain list's room reserved in huge pages keeps its items, and the advice
// lands on the room itself: the huge-page-aligned part inside it.
TEST(HugePageAllocator, ReservedRoomOfAPlainListIsAdvised)
{
    constexpr std::size_t kHuge = HugePageAllocator<char>::kHugePage;
    std::vector<std::uint64_t> values{1, 2, 3};
    reserveInHugePages(values, kHuge / sizeof(std::uint64_t) * 3);
    EXPECT_GE(values.capacity(), kHuge / sizeof(std::uint64_t) * 3);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3}));
    const auto firstAligned = (reinterpret_cast<std::uintptr_t>(values.data()) + kHuge - 1) / kHuge * kHuge;
    EXPECT_NE(mappingFlagsAt(reinterpret_cast<const void*>(firstAligned)).find(" hg"), std::string::npos);

    // Room enough already: nothing moves.
    const std::uint64_t* before = values.data();
    reserveInHugePages(values, 10);
    EXPECT_EQ(values.data(), before);
}
