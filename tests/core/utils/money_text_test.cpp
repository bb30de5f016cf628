#include "core/utils/money_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// One way of writing an amount for every screen and document: units grouped
// by three with a space, cents only when there are some, then the currency.
TEST(MoneyTextTest, GroupsUnitsAndShowsCentsOnlyWhenThereAreSome)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 FC"},          {5, "0.05 FC"},           {50, "0.50 FC"},          {99900, "999 FC"},
        {100000, "1 000 FC"}, {2700000, "27 000 FC"},   {123456750, "1 234 567.50 FC"},
        {-250000, "-2 500 FC"}, {-40, "-0.40 FC"},      {100000000000, "1 000 000 000 FC"}};
    for (const auto& [cents, shown] : cases)
        EXPECT_EQ(MoneyText::amount(Money::fromCents(cents), QStringLiteral("FC")), QLatin1String(shown)) << cents;
    EXPECT_EQ(MoneyText::number(Money::fromCents(1500050)), "15 000.50");
}

// Texts as they are stored or typed; what does not read as a number is 0,
// never a raw text on screen.
TEST(MoneyTextTest, ReadsStoredTextsAndNumbersLeniently)
{
    const std::pair<const char*, const char*> texts[] = {
        {"1500.00", "1 500 USD"}, {"1500,5", "1 500.50 USD"}, {" 12.5 ", "12.50 USD"}, {"abc", "0 USD"},
        {"", "0 USD"},            {"-3", "-3 USD"}};
    for (const auto& [text, shown] : texts)
        EXPECT_EQ(MoneyText::amount(QString::fromLatin1(text), QStringLiteral("USD")), QLatin1String(shown)) << text;
    // A binary half cent rounds on its exact value, as the money helper does.
    EXPECT_EQ(MoneyText::amount(2.675, QStringLiteral("FC")), "2.67 FC");
    EXPECT_EQ(MoneyText::amount(0.125, QStringLiteral("FC")), "0.13 FC");
    EXPECT_EQ(MoneyText::amount(std::nan(""), QStringLiteral("FC")), "0 FC");
    EXPECT_EQ(MoneyText::amount(std::numeric_limits<double>::infinity(), QStringLiteral("FC")), "0 FC");
    EXPECT_EQ(MoneyText::groupThousands(QStringLiteral("-1234567")), "-1 234 567");
}
