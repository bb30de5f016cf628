/*
 * Checks four small widgets by building them and finding their child labels by object name. The
 * header gets the closest look: its actions must change place at an exact width, its texts must
 * stay plain, and an empty action list must leave no container behind. Only the test that reads
 * geometry shows its widget and flushes events.
 */
#include "widgets/compact_info_card.h"
#include "widgets/compact_status_chip.h"
#include "widgets/compact_step_tile.h"
#include "widgets/compact_tiravend_header.h"

#include "support/timer_driver.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

namespace {

// Lays the header out with `room` pixels inside its padding.
void layOut(CompactTiravendHeader& header, int room)
{
    // The padding counts on both sides, so 679 asks for a width of 679 + 2 * kPadding.
    header.resize(room + 2 * CompactTiravendHeader::kPadding, 200);
    header.show();
    // Geometry is read right after this call, so the pending layout work has to run first.
    testsupport::flushEvents();
}

} // namespace

// The actions stand beside the text from 680 pixels of room, under it below that.
TEST(CompactTiravendHeader, ActionsMoveUnderTheTextBelow680)
{
    CompactTiravendHeader header(QStringLiteral("Espace demo"), QStringLiteral("Essayez sans risque."), QIcon(),
        {new QPushButton("Commencer"), new QPushButton("Aide")});
    auto* title = header.findChild<QLabel*>("titleLabel");
    QWidget* actions = header.actionsArea();
    ASSERT_NE(actions, nullptr);

    layOut(header, 679);
    EXPECT_FALSE(header.actionsBeside());
    EXPECT_GE(actions->geometry().top(), title->geometry().bottom());

    layOut(header, 680);
    EXPECT_TRUE(header.actionsBeside());
    EXPECT_GT(actions->geometry().left(), title->geometry().left());
    // Starting above the subtitle's bottom edge rules out actions that are moved right but still
    // sit under the text.
    EXPECT_LT(actions->geometry().top(), header.findChild<QLabel*>("subtitleLabel")->geometry().bottom());

    // Going back down shows that the switch is not one-way.
    layOut(header, 679);
    EXPECT_FALSE(header.actionsBeside());
}

// With no actions there is no wrap at all; texts are plain.
TEST(CompactTiravendHeader, NoActionsNoWrap)
{
    CompactTiravendHeader header(QStringLiteral("<b>Titre</b>"), QStringLiteral("s"), QIcon(), {});
    EXPECT_EQ(header.actionsArea(), nullptr);
    EXPECT_EQ(header.findChild<QWidget*>("headerActions"), nullptr);
    auto* title = header.findChild<QLabel*>("titleLabel");
    // text() returns the stored string in either format, so this check is the one showing that the
    // tags are not rendered.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<b>Titre</b>");
}

TEST(CompactStepTile, ShowsItsStepNumber)
{
    CompactStepTile tile(3, QStringLiteral("Ajoutez un produit"), QStringLiteral("Nom et prix."), QIcon());
    EXPECT_EQ(tile.findChild<QLabel*>("stepNumber")->text(), "3");
}

TEST(CompactStatusChip, LabelAndCard)
{
    CompactStatusChip chip(QStringLiteral("Verifie"), QIcon(), Qt::darkGreen);
    EXPECT_EQ(chip.findChild<QLabel*>("chipLabel")->text(), "Verifie");
    auto* child = new QLabel("contenu");
    CompactInfoCard card(QStringLiteral("Compte"), QStringLiteral("Local"), QIcon(), child);
    // The card is the label's direct parent and so deletes it; the test must not.
    EXPECT_EQ(child->parentWidget(), &card);
}
