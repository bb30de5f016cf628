/*
 * Builds the pieces that the queue cards share: the frame, the tinted icon circle, the status chip
 * and the retry button. Circle and chip take a single colour, used in full for the content and at
 * 12 percent for the ground, so an item's parts match. Each widget is created under the parent
 * passed in.
 */
#include "pages/sync/queue_card_parts.h"

#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

void styleQueueCard(RoundedPanel* card)
{
    card->setRadius(16);
    card->setColors(ThemeColors::card(card), ThemeColors::withOpacity(ThemeColors::divider(card), 0.5));
}

RoundedPanel* iconCircle(QWidget* parent, LineIcon icon, const QColor& colour, int diameter, int iconSize)
{
    auto* circle = new RoundedPanel(parent);
    circle->setRadius(-1);
    circle->setColors(ThemeColors::withOpacity(colour, 0.12), Qt::transparent);
    circle->setFixedSize(diameter, diameter);
    auto* centre = new QHBoxLayout(circle);
    // Default layout margins would eat into the fixed size. With none, a 24 pixel icon in a 44
    // pixel circle keeps 10 pixels on each side.
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(iconLabel(lineIcon(icon), iconSize, colour, circle), 0, Qt::AlignCenter);
    return circle;
}

RoundedPanel* addIconCircle(QHBoxLayout* line, QWidget* parent, LineIcon icon, const QColor& colour)
{
    RoundedPanel* circle = iconCircle(parent, icon, colour);
    // Top alignment keeps the circle level with the first text when the message wraps over several
    // lines.
    line->addWidget(circle, 0, Qt::AlignTop);
    return circle;
}

QWidget* queueChip(QWidget* parent, const QString& text, const QColor& colour, const QString& objectName)
{
    auto* pill = new RoundedPanel(parent);
    pill->setObjectName(objectName);
    pill->setRadius(-1);
    pill->setColors(ThemeColors::withOpacity(colour, 0.12), Qt::transparent);
    // Holds the chip to the size its layout asks for: a label 60 pixels wide gives 60 + 9 + 9 =
    // 78.
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(9, 3, 9, 3);
    auto* label = plainLabel(text, 12, QFont::DemiBold, colour, pill);
    label->setObjectName(QStringLiteral("chipLabel"));
    row->addWidget(label);
    return pill;
}

void addRetryButton(QHBoxLayout* line, QWidget* parent, std::function<void()> onRetry)
{
    auto* retry = new QToolButton(parent);
    retry->setObjectName(QStringLiteral("itemRetryButton"));
    retry->setToolTip(QStringLiteral("Reessayer"));
    retry->setAccessibleName(QStringLiteral("Reessayer"));
    retry->setIcon(lineIcon(LineIcon::refresh, ThemeColors::primary(parent)));
    retry->setIconSize(QSize(18, 18));
    retry->setAutoRaise(true);
    // With the parent as context, the connection ends when either it or the button is destroyed.
    // onRetry must not be empty, as it is called untested.
    QObject::connect(retry, &QToolButton::clicked, parent, [onRetry = std::move(onRetry)] { onRetry(); });
    line->addWidget(retry, 0, Qt::AlignTop);
}
