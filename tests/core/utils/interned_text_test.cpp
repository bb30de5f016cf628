#include "core/utils/interned_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// One stored copy per text, whatever it was made from: values compare by
// address, and the empty text is the default value.
TEST(InternedText, SameTextIsOneCopyAndEmptyIsTheDefault)
{
    const std::string made = std::string("7f3c") + "-product";
    const InternedText a(made);
    const InternedText b(std::string_view("7f3c-product"));
    const InternedText c("7f3c-product");
    EXPECT_EQ(&a.str(), &b.str());
    EXPECT_EQ(&a.str(), &c.str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, made);
    EXPECT_EQ(a, "7f3c-product");
    EXPECT_NE(a, InternedText("7F3C-product"));
    EXPECT_NE(a, " 7f3c-product");

    EXPECT_TRUE(InternedText().empty());
    EXPECT_EQ(InternedText(""), InternedText());
    EXPECT_EQ(InternedText(), "");
    EXPECT_EQ(InternedText().str(), std::string());
    EXPECT_EQ(Json(a), Json("7f3c-product"));
}

// Threads making the same texts side by side still share one copy of each.
TEST(InternedText, ThreadsMakingTheSameTextsShareOneCopy)
{
    constexpr int kThreads = 8;
    constexpr int kTexts = 500;
    std::vector<std::vector<const std::string*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kTexts; ++i)
                seen[t].push_back(&InternedText("shared-" + std::to_string((i * 7 + t) % kTexts)).str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kTexts; ++i) {
            const std::string text = "shared-" + std::to_string((i * 7 + t) % kTexts);
            EXPECT_EQ(seen[t][static_cast<std::size_t>(i)], &InternedText(text).str()) << text;
        }
    }
}

} // namespace
