#include "widgets/kind_button.h"

#include "ui/theme_colors.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

QString argb(const QColor& color)
{
    return color.name(QColor::HexArgb);
}

// A filled button disabled after its first styling still draws its text in
// the faded theme ink, not in the white it had just given itself.
TEST(KindButtonTest, DisabledFilledButtonKeepsAVisibleInk)
{
    KindButton button(KindButton::Kind::filled, LineIcon::outbox, QStringLiteral("Envoyer"));
    const QPalette theme = QApplication::palette(&button);
    EXPECT_TRUE(button.styleSheet().contains("color: " + argb(theme.color(QPalette::HighlightedText))));
    button.setEnabled(false);
    const QString faded = argb(ThemeColors::withOpacity(theme.color(QPalette::Text), 0.38));
    EXPECT_TRUE(button.styleSheet().contains("color: " + faded)) << button.styleSheet().toStdString();
    button.setEnabled(true);
    EXPECT_TRUE(button.styleSheet().contains("color: " + argb(theme.color(QPalette::HighlightedText))));
}

// An accent replaces the primary colour of an outlined button's border and text.
TEST(KindButtonTest, AccentReplacesThePrimaryColour)
{
    KindButton button(KindButton::Kind::outlined, LineIcon::broom, QStringLiteral("Supprimer local"));
    const QColor red(0xDC, 0x26, 0x26);
    button.setAccent(red);
    EXPECT_TRUE(button.styleSheet().contains("border: 1px solid " + red.name())) << button.styleSheet().toStdString();
    EXPECT_TRUE(button.styleSheet().contains("color: " + argb(red)));
}

} // namespace
