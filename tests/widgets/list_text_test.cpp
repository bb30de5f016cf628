#include "widgets/list_text.h"

#include <gtest/gtest.h>

// The search keeps rows in list order, all of them for an empty query, and
// matches the query as given: the screens lower-case both sides beforehand.
TEST(ListTextTest, MatchingRowsKeepListOrder)
{
    const std::vector<QString> texts = {"amina\n0811", "bakari\n0990", "", "amani\nkinshasa"};
    const std::vector<std::pair<QString, std::vector<std::size_t>>> cases = {
        {"", {0, 1, 2, 3}},
        {"am", {0, 3}},
        {"0990", {1}},
        {"kinshasa", {3}},
        {"AM", {}},
        {"a\n0", {0}},
        {"zz", {}},
    };
    for (const auto& [query, rows] : cases)
        EXPECT_EQ(ListText::matchingRows(texts, query), rows) << query.toStdString();
    EXPECT_TRUE(ListText::matchingRows({}, QStringLiteral("a")).empty());
}
