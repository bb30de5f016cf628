#include "core/utils/text_clip.h"

#include <gtest/gtest.h>

namespace {

TEST(TextClip, CollapsesBlanksAndCutsLongTexts)
{
    const struct {
        QString text;
        int max;
        QString expected;
    } cases[] = {
        {"  un\t\tdeux\n trois  ", 80, "un deux trois"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef..."},
        // The cut is trimmed again before the dots.
        {"abcde fgh", 6, "abcde..."},
        {"", 5, ""},
        // A character outside the basic plane is never split in half.
        {QStringLiteral("abcd\U0001F600e"), 5, QStringLiteral("abcd...")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clipText(c.text, c.max), c.expected) << c.text.toStdString();
}

} // namespace
