#include "core/cache/local_movement_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

StockMovement numbered(int n)
{
    StockMovement movement;
    movement.mouvementUuid = "m-" + std::to_string(n);
    movement.quantite = n;
    return movement;
}

std::vector<std::string> uuidsOf(const LocalMovementList& list)
{
    std::vector<std::string> uuids;
    list.forEach([&uuids](const StockMovement& movement) { uuids.emplace_back(movement.mouvementUuid.value_or("")); });
    return uuids;
}

// Adds of every size, merged as they come, keep the order of adding; an
// earlier value never sees what a later one added.
TEST(LocalMovementList, KeepsOrderAndEarlierValuesAcrossAdds)
{
    LocalMovementList list;
    std::vector<std::string> expected;
    std::vector<std::pair<LocalMovementList, std::size_t>> earlier;
    int next = 0;
    for (const int batch : {1, 1, 3, 0, 2, 7, 1, 1, 1, 16, 1, 0, 5}) {
        std::vector<StockMovement> added;
        for (int i = 0; i < batch; ++i) {
            added.push_back(numbered(next));
            expected.push_back("m-" + std::to_string(next++));
        }
        earlier.emplace_back(list, list.size());
        list = list.with(std::move(added));
        ASSERT_EQ(list.size(), expected.size());
        EXPECT_EQ(uuidsOf(list), expected);
    }
    for (const auto& [value, size] : earlier) {
        EXPECT_EQ(value.size(), size);
        EXPECT_EQ(uuidsOf(value), std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(size)));
    }
    EXPECT_EQ(list.toVector().back().mouvementUuid, "m-" + std::to_string(next - 1));
}

// Readers compare lists by identity: every add, even of nothing, is a new
// list; a copy is the same list.
TEST(LocalMovementList, EveryAddIsANewIdentity)
{
    const LocalMovementList first = LocalMovementList().with({numbered(1)});
    const LocalMovementList copy = first;
    EXPECT_EQ(copy, first);
    const LocalMovementList nothingAdded = first.with({});
    EXPECT_FALSE(nothingAdded == first);
    EXPECT_EQ(uuidsOf(nothingAdded), uuidsOf(first));
    EXPECT_FALSE(LocalMovementList({numbered(1)}) == first);
    EXPECT_TRUE(LocalMovementList().empty());
}

} // namespace
