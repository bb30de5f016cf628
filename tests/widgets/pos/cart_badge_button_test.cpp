#include "widgets/pos/cart_badge_button.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

// The badge: the count below 100, "99+" from 100 on, hidden at 0 or below; a press reaches the caller.
TEST(CartBadgeButtonTest, BadgeAndPress)
{
    int pressed = 0;
    CartBadgeButton button(0, [&pressed] { ++pressed; });
    const std::pair<int, const char*> cases[] = {{7, "7"}, {99, "99"}, {100, "99+"}, {2500, "99+"}, {0, ""}, {-3, ""}};
    for (const auto& [count, shown] : cases) {
        button.setCount(count);
        EXPECT_EQ(button.badge()->text(), shown) << count;
        EXPECT_EQ(button.badge()->isHidden(), count <= 0) << count;
    }
    EXPECT_EQ(button.toolTip(), "Panier");
    button.button()->click();
    EXPECT_EQ(pressed, 1);
}
