/*
 * Builds a fixed strip with a small chip at its start, holding an icon and the word "Demo". Every
 * colour derives from the accent read once in the constructor, so a later theme change does not
 * recolour it.
 */
#include "widgets/sandbox_banner.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>

SandboxBanner::SandboxBanner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sandboxBanner"));
    const QColor accent = ThemeColors::secondary(this);

    auto* chip = new QWidget(this);
    chip->setObjectName(QStringLiteral("sandboxChip"));
    // Makes the plain widget draw the style sheet's background and border.
    chip->setAttribute(Qt::WA_StyledBackground);
    // The selector by object name keeps the frame off the labels inside the chip. HexArgb carries
    // the opacity, which the default name() format would drop.
    chip->setStyleSheet(QStringLiteral("#sandboxChip { background: %1; border: 1px solid %2; border-radius: 11px; }")
                            .arg(ThemeColors::withOpacity(accent, 0.12).name(QColor::HexArgb),
                                 ThemeColors::withOpacity(accent, 0.35).name(QColor::HexArgb)));
    auto* chipRow = rowLayout(chip, {8, 3, 10, 3}, 4);
    auto* icon = new QLabel(chip);
    icon->setPixmap(lineIcon(LineIcon::flask, accent).pixmap(15, 15));
    auto* text = new QLabel(QStringLiteral("Demo"), chip);
    text->setObjectName(QStringLiteral("sandboxText"));
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 900;").arg(accent.name()));
    chipRow->addWidget(icon);
    chipRow->addWidget(text);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 2);
    row->addWidget(chip);
    // Takes the spare width, so the chip keeps its natural size.
    row->addStretch(1);
}
