#include "core/utils/optional_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Absent and empty stay apart, as with an optional string, in comparisons
// and in JSON.
TEST(OptionalText, AbsentAndEmptyStayApart)
{
    const OptionalText absent;
    const OptionalText empty("");
    const OptionalText text(std::string("VENTE-") + "0042");

    EXPECT_FALSE(absent.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(*absent, "");
    EXPECT_EQ(*empty, "");
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_NE(empty, std::nullopt);
    EXPECT_NE(absent, "");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(text, "VENTE-0042");
    EXPECT_EQ(text, OptionalText(std::optional<std::string>("VENTE-0042")));
    EXPECT_NE(text, OptionalText("vente-0042"));
    EXPECT_EQ(OptionalText(std::optional<std::string>()), absent);
    EXPECT_EQ(OptionalText(std::optional<std::string_view>("")), empty);

    EXPECT_EQ(absent.value_or("-"), "-");
    EXPECT_EQ(empty.value_or("-"), "");

    EXPECT_EQ(Json(absent), Json(nullptr));
    EXPECT_EQ(Json(empty), Json(""));
    EXPECT_EQ(Json(text), Json("VENTE-0042"));
}

// A copy shares the text and outlives the original; assigning or resetting
// one copy leaves the others as they were.
TEST(OptionalText, CopiesShareTheTextAndLiveApart)
{
    auto original = std::make_unique<OptionalText>("pos:sale:7f3c:produit:91ab");
    OptionalText copy = *original;
    EXPECT_EQ((*copy).data(), (**original).data());
    original.reset();
    EXPECT_EQ(copy, "pos:sale:7f3c:produit:91ab");

    OptionalText other = copy;
    other = "autre";
    EXPECT_EQ(copy, "pos:sale:7f3c:produit:91ab");
    other = copy;
    copy.reset();
    EXPECT_EQ(copy, std::nullopt);
    EXPECT_EQ(other, "pos:sale:7f3c:produit:91ab");

    OptionalText moved = std::move(other);
    EXPECT_EQ(moved, "pos:sale:7f3c:produit:91ab");
    moved = moved;
    EXPECT_EQ(moved, "pos:sale:7f3c:produit:91ab");
}

// Threads copying and dropping copies of one text side by side: the last one
// dropped frees it once (a sanitizer or valgrind run sees a double free).
TEST(OptionalText, CopiesMadeAndDroppedOnManyThreads)
{
    const OptionalText shared("stock:entree:1700000000000");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            std::vector<OptionalText> held;
            for (int i = 0; i < 2000; ++i) {
                held.push_back(shared);
                if (i % 3 == 0)
                    held.pop_back();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared, "stock:entree:1700000000000");
}

} // namespace
