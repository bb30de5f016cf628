#include "core/utils/text_arena.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Texts kept over several blocks, one of them longer than a block, read as
// given after the arena grew past them and after it was moved twice (built
// from, then assigned to): a view never follows a block that moved, so an
// arena that grows one buffer or copies its blocks on a move fails here.
TEST(TextArena, ViewsSurviveGrowthAndMoves)
{
    auto arena = std::make_unique<TextArena>();
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
    const std::string longer(TextArena::kBlockSize + 5, 'L');
    for (int i = 0; i < 60000; ++i) {
        texts.push_back(i == 30000 ? longer : "texte numero " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x'));
        views.push_back(arena->keep(texts.back()));
    }
    TextArena moved(std::move(*arena));
    arena.reset();
    TextArena assigned;
    assigned.keep("held before the assignment");
    assigned = std::move(moved);
    // The moved-from arena starts afresh, away from the blocks it gave up.
    EXPECT_EQ(moved.keep("after"), "after");
    ASSERT_EQ(views.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(views[i], texts[i]) << "text " << i;
    EXPECT_EQ(assigned.keep("").size(), 0U);
}

// Texts of another arena taken in, by an empty arena and by one holding a
// short text, then more texts kept: all read as given once the other arena
// is gone. An arena that went on filling a block it took in would write
// over its texts here.
TEST(TextArena, AdoptedTextsSurviveLaterKeeps)
{
    for (const bool startEmpty : {true, false}) {
        std::vector<std::string> texts;
        std::vector<std::string_view> views;
        const auto keepIn = [&texts, &views](TextArena& into, const std::string& text) {
            texts.push_back(text);
            views.push_back(into.keep(text));
        };
        TextArena arena;
        if (!startEmpty)
            keepIn(arena, "h");
        {
            TextArena other;
            for (int i = 0; i < 3; ++i)
                keepIn(other, "pris d'une autre liste " + std::to_string(i));
            arena.adopt(std::move(other));
            EXPECT_EQ(other.keep("reste utilisable"), "reste utilisable");
        }
        for (int i = 0; i < 3; ++i)
            keepIn(arena, "garde ensuite " + std::to_string(i));
        for (std::size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(views[i], texts[i]) << "text " << i << (startEmpty ? ", empty arena" : ", arena holding a text");
    }
}
