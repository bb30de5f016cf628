/*
 * Builds the small widgets of the welcome screen as free functions that share no state. Widgets
 * created here get no parent, so a caller has to put them in a layout or parent them itself. The
 * object name passed in also serves as a style sheet selector and as the base of a child's name in
 * pill, so it must be a plain identifier.
 */
#include "pages/entry/welcome_parts.h"

#include "pages/entry/entry_card_parts.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/action_card.h"
#include "widgets/app_button.h"
#include "widgets/enter_key_click.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace WelcomeParts {

QString firstPresent(std::initializer_list<QString> texts)
{
    for (const QString& text : texts) {
        // The test trims too, so a text of blanks alone is passed over: {"  ", " Ana "} gives
        // "Ana".
        if (!text.trimmed().isEmpty())
            return text.trimmed();
    }
    return {};
}

QLabel* textLabel(const QString& text, const QString& name, int pixelSize, QFont::Weight weight,
                  Qt::Alignment alignment)
{
    QLabel* label = entryCardText(text, name, pixelSize, weight);
    label->setAlignment(alignment);
    return label;
}

QPushButton* textLink(const QString& text, LineIcon icon, const QString& name, const QColor& color)
{
    auto* link = new QPushButton(lineIcon(icon, color), text);
    link->setObjectName(name);
    link->setFlat(true);
    // QPushButton reacts to Enter only when it is default or auto-default; Space works without
    // this.
    link->setAutoDefault(true);
    link->setCursor(Qt::PointingHandCursor);
    // The rule removes the normal border, so the focus state draws its own to keep keyboard focus
    // visible. One arg call fills both uses of %1.
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; padding: 6px 10px; }"
                                       "QPushButton:focus { border: 2px solid %1; border-radius: 8px; }")
                            .arg(color.name()));
    return link;
}

AppButton* mainButton(const QString& text, const QString& name)
{
    auto* button = new AppButton(text);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setMinimumHeight(48);
    clickOnEnter(button);
    return button;
}

ActionCard* secondaryCard(const QString& name, LineIcon icon, const QColor& color, const QString& title,
                          const QString& subtitle)
{
    auto* card = new ActionCard(ActionCard::iconTile(lineIcon(icon, color), color), title);
    card->setObjectName(name);
    card->addLine(subtitle, 2);
    return card;
}

QWidget* pill(const QString& name, const QIcon& icon, const QString& text, const QColor& color, int maxWidth)
{
    auto* chip = new QWidget;
    chip->setObjectName(name);
    chip->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border and background off the labels inside the chip. HexArgb is
    // needed because the default name() drops the alpha and would give a solid fill.
    chip->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                            .arg(name, ThemeColors::withOpacity(color, 0.12).name(QColor::HexArgb),
                                 ThemeColors::withOpacity(color, 0.40).name(QColor::HexArgb)));
    auto* row = rowLayout(chip, {10, 5, 12, 5}, 6);
    if (!icon.isNull()) {
        auto* glyph = new QLabel;
        glyph->setPixmap(icon.pixmap(16, 16));
        row->addWidget(glyph);
    }
    auto* label = textLabel(text, name + QStringLiteral("Text"), 12, QFont::DemiBold);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    // A factor of 135 divides the colour's brightness by 1.35, which keeps the text readable on
    // its own pale tint.
    palette.setColor(QPalette::WindowText, color.darker(135));
    label->setPalette(palette);
    if (maxWidth > 0) {
        label->setMaximumWidth(maxWidth);
        // Measured with the label's own font, so this must follow its creation. A maxWidth of zero
        // or less skips the cut, and the tooltip still holds the full text.
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxWidth));
        label->setToolTip(plainToolTip(text));
    }
    row->addWidget(label);
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return chip;
}


} // namespace WelcomeParts
