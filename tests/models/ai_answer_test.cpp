/*
 * Checks how AiAnswer::fromJson reads an answer: absent fields get defaults, while a `meta` that
 * is a number raises RecordError.
 */
#include "models/ai_answer.h"

#include "core/values/record_error.h"

#include <gtest/gtest.h>

namespace {

TEST(AiAnswer, OnlyBooleanTrueIsSuccess)
{
    // No conversion takes place: the number 1 and the text "true" both count as failure.
    const std::vector<std::pair<Json, bool>> cases = {{true, true}, {1, false}, {"true", false}, {nullptr, false}};
    for (const auto& [value, success] : cases)
        EXPECT_EQ(AiAnswer::fromJson({{"success", value}}).success, success) << value.dump();
}

TEST(AiAnswer, DefaultsAndMeta)
{
    const auto empty = AiAnswer::fromJson(Json::object());
    EXPECT_EQ(empty.answer, "");
    // An absent message stays distinct from an empty one, unlike the answer text.
    EXPECT_EQ(empty.message, std::nullopt);
    EXPECT_EQ(empty.meta, Json::object());

    const auto a = AiAnswer::fromJson({{"success", true}, {"answer", "42"}, {"message", "ok"}, {"meta", {{"k", 1}}}});
    EXPECT_EQ(a.answer, "42");
    EXPECT_EQ(a.message, "ok");
    EXPECT_EQ(a.meta.at("k"), 1);
    EXPECT_THROW(AiAnswer::fromJson({{"meta", 3}}), RecordError);
}

} // namespace
