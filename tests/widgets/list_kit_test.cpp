#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/list_money_format.h"
#include "widgets/list_screen_body.h"
#include "widgets/responsive_row.h"
#include "widgets/search_field.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Rec {
    std::int64_t id;
    std::string key;
    std::string tag;
};

std::vector<std::string> tags(const std::vector<Rec>& records)
{
    std::vector<std::string> out;
    for (const Rec& r : records)
        out.push_back(r.tag);
    return out;
}

} // namespace

// The body's four states, in their precedence.
TEST(ListScreenBodyTest, StatePrecedence)
{
    using S = ListScreenBody::State;
    struct Case {
        ListScreenBody::Facts facts;
        S expected;
    };
    const std::vector<Case> cases = {
        {{true, false, false, false}, S::loading},
        {{true, false, true, false}, S::loading},
        {{true, true, false, true}, S::cards},   // a reload over shown records
        {{false, false, true, false}, S::error},
        {{false, true, true, true}, S::cards},   // a failed reload over shown records
        {{false, true, true, false}, S::empty},  // a search without result, even after a failure
        {{false, false, false, false}, S::empty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListScreenBody::resolve(c.facts), c.expected)
            << c.facts.loading << c.facts.hasRecords << c.facts.hasError << c.facts.hasFilteredRecords;
}

// First of a key stays; a record without a server id gives way to one with it; a dropped key is left out.
TEST(DedupeByKeyTest, FirstStaysUnlessServerCopyArrives)
{
    const auto key = [](const Rec& r) { return r.key; };
    const auto id = [](const Rec& r) { return r.id; };
    const std::vector<Rec> input = {{0, "a", "a-local"}, {5, "b", "b-first"}, {7, "a", "a-server"}, {9, "b", "b-later"},
                                    {8, "a", "a-other"}, {-1, "c", "c-local"},  {0, "c", "c-local2"}, {1, "x", "dropped"}};
    EXPECT_EQ(tags(dedupeByKey(input, key, id)),
              (std::vector<std::string>{"a-server", "b-first", "c-local", "dropped"}));
    EXPECT_EQ(tags(dedupeByKey(input, key, id, "x")), (std::vector<std::string>{"a-server", "b-first", "c-local"}));
}

// The query is trimmed and lower-cased; the clear button shows only while it is not empty; Escape clears.
TEST(SearchFieldTest, QueryClearButtonAndEscape)
{
    SearchField field(QStringLiteral("Rechercher..."));
    QSignalSpy spy(&field, &SearchField::queryChanged);
    EXPECT_FALSE(field.isClearShown());
    field.setText(QStringLiteral("   "));
    EXPECT_EQ(field.query(), QString());
    EXPECT_FALSE(field.isClearShown());
    EXPECT_EQ(spy.count(), 0);
    field.setText(QStringLiteral("  CP "));
    EXPECT_EQ(field.query(), QStringLiteral("cp"));
    EXPECT_TRUE(field.isClearShown());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("cp"));
    QTest::keyClick(&field, Qt::Key_Escape);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(field.isClearShown());
    field.setText(QStringLiteral("x"));
    field.findChild<QAction*>(QStringLiteral("clearSearchAction"))->trigger();
    EXPECT_TRUE(field.text().isEmpty());
}

// Columns follow the available width: 3 from 1180, 2 from 760, else 1; cards share the width with 12 gaps.
TEST(CardGridViewTest, ColumnsAndCardWidth)
{
    const CardGridView::Breakpoints breakpoints{{1180, 3}, {760, 2}};
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {759, 1}, {760, 2}, {1179, 2}, {1180, 3}, {2000, 3}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(CardGridView::columnsFor(width, breakpoints), columns) << width;

    CardGridView grid(breakpoints, 100);
    QAbstractItemModelTester tester(grid.cards());
    std::vector<CardData> cards(5);
    for (std::size_t i = 0; i < cards.size(); ++i)
        cards[i].title = QString::number(i);
    grid.cards()->setCards(cards);
    grid.resize(1180 + grid.verticalScrollBar()->sizeHint().width(), 600);
    grid.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(grid.viewport()->width(), 1180);
    EXPECT_EQ(grid.columnCount(), 3);
    EXPECT_DOUBLE_EQ(grid.cardWidth(), (1180 - 24) / 3.0);
    // The three cards of a row fit the row, 12 apart.
    const QRect first = grid.cardRect(grid.visualRect(grid.cards()->index(0)));
    const QRect third = grid.cardRect(grid.visualRect(grid.cards()->index(2)));
    const QRect fourth = grid.cardRect(grid.visualRect(grid.cards()->index(3)));
    EXPECT_EQ(first.left(), 0);
    EXPECT_EQ(third.top(), first.top());
    EXPECT_LE(third.right(), 1180);
    EXPECT_EQ(fourth.left(), 0);
    EXPECT_EQ(fourth.top(), first.top() + 112);
    grid.resize(759 + grid.verticalScrollBar()->sizeHint().width(), 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 1);
    grid.resize(760 + grid.verticalScrollBar()->sizeHint().width(), 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 2);
    EXPECT_EQ(grid.cardRect(grid.visualRect(grid.cards()->index(1))).top(), first.top());

    QSignalSpy activated(&grid, &CardGridView::cardActivated);
    grid.setCurrentIndex(grid.cards()->index(3));
    QTest::keyClick(&grid, Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 3);
}

// Fitted to its rows, the grid shows no bar and is exactly as tall as its rows,
// kept so when the cards change and when a resize changes the column count.
TEST(CardGridViewTest, FitsItsRows)
{
    CardGridView grid({{600, 2}}, 100);
    grid.fitHeightToRows();
    EXPECT_EQ(grid.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    grid.resize(600, 50);
    grid.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(grid.viewport()->width(), 600);
    const std::pair<std::size_t, int> cases[] = {{3, 2 * 112 - 12}, {4, 2 * 112 - 12}, {1, 100}, {0, 0}};
    for (const auto& [count, height] : cases) {
        grid.cards()->setCards(std::vector<CardData>(count));
        EXPECT_EQ(grid.height(), height) << count;
    }
    grid.cards()->setCards(std::vector<CardData>(3));
    grid.resize(599, grid.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 1);
    EXPECT_EQ(grid.height(), 3 * 112 - 12);
}

TEST(ResponsiveRowTest, SideBySideFromBreakpoint)
{
    auto* trailing = new QWidget;
    ResponsiveRow row(new QWidget, trailing, 860, 8, 360);
    row.arrangeFor(859);
    EXPECT_FALSE(row.isSideBySide());
    row.arrangeFor(860);
    EXPECT_TRUE(row.isSideBySide());
    EXPECT_EQ(trailing->maximumWidth(), 360);
    row.arrangeFor(500);
    EXPECT_FALSE(row.isSideBySide());
    EXPECT_EQ(trailing->minimumWidth(), 0);
}

// Totals read "," and "." and count an unreadable amount as 0; input is stored with "." and two decimals.
TEST(ListMoneyFormatTest, TotalsAndNormalisedInput)
{
    EXPECT_EQ(ListMoneyFormat::dotTotal({"1000", "250"}), "1250.00");
    EXPECT_EQ(ListMoneyFormat::dotTotal({"12,5", "abc", "", "0.005"}), "12.51");
    EXPECT_EQ(ListMoneyFormat::dotTotal({}), "0.00");
    const std::vector<std::pair<QString, std::optional<QString>>> inputs = {
        {"12,5", "12.50"}, {" 0.00 ", "0.00"}, {"-3", "-3.00"}, {"abc", std::nullopt}, {"", std::nullopt},
        {"1.234,5", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& [input, expected] : inputs)
        EXPECT_EQ(ListMoneyFormat::normalised(input), expected) << input.toStdString();
}
