/*
 * Checks how a header bar shares its entries between visible chips and the "Plus" menu. Two static
 * functions are tested alone: one turns a strip width into a chip count, the other lists the
 * menu's entries for a count. The last test shows a real bar, compares it with the first
 * function's answer, then uses the menu and a chip while callbacks record the selected keys.
 */
#include "widgets/desktop_header_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QToolButton>

namespace {

// Keeps the order of the items, so the comparisons below check order as well as content.
QStringList labelsOf(const QList<DesktopHeaderMenuItem>& items)
{
    QStringList labels;
    for (const DesktopHeaderMenuItem& item : items)
        labels.append(item.label);
    return labels;
}

TEST(DesktopHeaderMenu, ChipCountFollowsTheStripWidth)
{
    // Both sides of each limit are listed, as the limit itself belongs to the higher count: 719
    // gives 5 chips and 720 gives 6.
    const std::pair<int, int> cases[] = {{599, 4}, {600, 5}, {719, 5}, {720, 6}, {849, 6},
                                         {850, 7}, {979, 7}, {980, 8}, {1119, 8}, {1120, 9}};
    for (const auto& [width, count] : cases)
        EXPECT_EQ(DesktopHeaderMenu::chipCountForWidth(width), count) << width;
}

// The chips that do not fit go to "Plus" first, in list order, then the fixed eight.
TEST(DesktopHeaderMenu, PlusHoldsUnplacedChipsThenTheFixedEntries)
{
    const QStringList fixed = {"Mouvements caisse", "Categories depenses", "Guide TiraVend", "Demonstration",
                               "Sauvegarde", "Assistance", "Compte & Sync", "Parametres"};
    EXPECT_EQ(labelsOf(DesktopHeaderMenu::moreEntries(9)), fixed);
    // With 4 chips placed, the other five come first; with 9 nothing is left over and the fixed
    // entries stand alone.
    EXPECT_EQ(labelsOf(DesktopHeaderMenu::moreEntries(4)),
              QStringList({"Ventes", "Clients", "Caisse", "Depenses", "Rapport"}) + fixed);
}

// The drawn bar shows as many chips as its strip allows; an active key inside
// "Plus" highlights "Plus" and checks its entry; "Suivant" never reacts.
TEST(DesktopHeaderMenu, DrawnBarChipsHighlightAndNavButtons)
{
    // The callbacks hold references to these two variables, so they are declared before the menu
    // and outlive it.
    QStringList selected;
    int backs = 0;
    DesktopHeaderMenu menu(DesktopHeaderMenu::Params{"settings", true, false, [&backs] { ++backs; },
                                                     [&selected](const QString& key) { selected.append(key); }});
    menu.resize(1400, 52);
    menu.show();
    QApplication::processEvents();
    const auto* strip = menu.findChild<QWidget*>("chipStrip");
    // The expected count comes from the strip's own width after layout, not from the bar's 1400
    // pixels.
    EXPECT_EQ(menu.chipCount(), DesktopHeaderMenu::chipCountForWidth(strip->width()));
    int visible = 0;
    for (QToolButton* chip : strip->findChildren<QToolButton*>()) {
        if (chip->objectName().startsWith("chip_")) {
            // The search also returns hidden chips, so visibility decides what is counted, while
            // the active flag must be off on hidden ones too.
            visible += chip->isVisible() ? 1 : 0;
            EXPECT_FALSE(chip->property("active").toBool());
        }
    }
    EXPECT_EQ(visible, menu.chipCount());
    EXPECT_TRUE(menu.findChild<QToolButton*>("moreButton")->property("active").toBool());

    menu.openMore();
    QMenu* more = menu.openMoreMenu();
    ASSERT_NE(more, nullptr);
    // "Parametres" ends the fixed entries, so it is last however many chips overflow into the
    // menu.
    QAction* settings = more->actions().last();
    EXPECT_EQ(settings->text(), "Parametres");
    EXPECT_TRUE(settings->isChecked());
    // Triggering an action from code does not close its menu, hence the explicit close.
    more->actions().first()->trigger();
    more->close();
    // The expected key is read from the action itself, so the check holds whichever entry comes
    // first.
    EXPECT_EQ(selected, QStringList{more->actions().first()->data().toString()});

    EXPECT_FALSE(menu.findChild<QToolButton*>("headerForwardButton")->isEnabled());
    EXPECT_FALSE(menu.findChild<QToolButton*>("headerBackButton")->isEnabled());
    menu.findChild<QToolButton*>("chip_pos")->click();
    EXPECT_EQ(selected.last(), "pos");
    EXPECT_EQ(backs, 0);

    menu.resize(700, 52);
    QApplication::processEvents();
    EXPECT_EQ(menu.chipCount(), DesktopHeaderMenu::chipCountForWidth(strip->width()));
    // A strip of at most 700 pixels gives at most 5 chips by the table above.
    EXPECT_LT(menu.chipCount(), 9);
}

} // namespace
