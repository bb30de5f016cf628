#include "widgets/responsive_grid.h"

#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QLineEdit>

// From the breakpoint on, two fields stand side by side, each (width - 12) / 2
// wide and 12 apart; below it each takes the whole width, one under the other.
TEST(ResponsiveGrid, TwoColumnsFromTheBreakpoint)
{
    ResponsiveGrid grid(2, 720, 12);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    auto* third = new QLineEdit;
    grid.addWidget(first);
    grid.addWidget(second);
    grid.addWidget(third);
    grid.show();

    const auto layOut = [&grid](int width) {
        grid.resize(width, 400);
        testsupport::flushEvents();
    };

    layOut(720);
    EXPECT_TRUE(grid.isWide());
    EXPECT_EQ(first->y(), second->y());
    EXPECT_EQ(first->width(), (720 - 12) / 2);
    EXPECT_EQ(second->x() - first->geometry().right() - 1, 12);
    EXPECT_EQ(third->y() - first->geometry().bottom() - 1, 12);
    EXPECT_EQ(third->x(), first->x());

    layOut(719);
    EXPECT_FALSE(grid.isWide());
    EXPECT_EQ(first->width(), 719);
    EXPECT_EQ(second->x(), first->x());
    EXPECT_EQ(second->y() - first->geometry().bottom() - 1, 12);

    layOut(900);
    EXPECT_TRUE(grid.isWide());
    EXPECT_EQ(first->width(), second->width());
}
