/*
 * Nests a card in a scroll area, that in a gradient, and that in the page frame, then returns the
 * card's column for the caller to fill. The widgets made without a parent get one as they are
 * added to a layout or to the scroll area.
 */
#include "widgets/entry_card_frame.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/frameless_scroll.h"
#include "widgets/gradient_backdrop.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

QVBoxLayout* installEntryCardFrame(QWidget* page, const QString& title, int maxWidth)
{
    auto* card = new RoundedPanel;
    card->setObjectName(QStringLiteral("entryCard"));
    card->setRadius(22);
    card->setColors(ThemeColors::card(page), ThemeColors::divider(page));
    card->setMaximumWidth(maxWidth);
    // Vertically the card grows no taller than its content asks for; the stretches above and below
    // centre it.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = columnLayout(card, {24, 24, 24, 20}, 12);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("entryContent"));
    auto* centre = new QVBoxLayout(content);
    centre->setContentsMargins(16, 24, 16, 24);
    // The card takes the width up to its maximum; the sides share the rest.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // With 1000 pixels and a maximum of 480, the card stops at 480 and the sides get about 260
    // each.
    row->addWidget(card, 1000);
    row->addStretch(1);
    centre->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);

    auto* scroll = framelessScroll(nullptr);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #entryContent { background: transparent; }"));
    scroll->setWidget(content);
    auto* backdrop = new GradientBackdrop;
    auto* fill = new QVBoxLayout(backdrop);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll);

    OrdamontexLayout::Params params;
    params.body = backdrop;
    params.title = title;
    params.isOnline = true;
    auto* frame = new OrdamontexLayout(std::move(params), page);
    // The page must not have a layout yet, as a widget accepts only one.
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(frame);
    return column;
}
