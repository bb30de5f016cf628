/*
 * Shows the recent movements as a collapsible list fed by shared, immutable lists. New lists
 * rebuild the tiles and the count in setLists, while the switch only changes what is visible. Both
 * paths end in refreshVisibility, which works out the button's look and the choice between tiles
 * and empty card from m_expanded and m_lists. The constructor calls it too, so the section is
 * consistent before it receives any lists.
 */
#include "pages/catalogue/stock_movements_section.h"

#include "pages/catalogue/stock_movement_tile.h"
#include "ui/theme_colors.h"
#include "widgets/clear_layout.h"
#include "widgets/empty_state_card.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StockMovementsSection::StockMovementsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("movementsSection"));
    const QColor onSurface = ThemeColors::onSurface(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(QStringLiteral("Mouvements recents"), 17, QFont::Bold, onSurface, this));
    // Starts with the text for zero, since m_lists is null until the first setLists.
    m_count = plainLabel(StocksPageLists::movementCountText(0), 13, QFont::Normal,
                         ThemeColors::withOpacity(onSurface, 0.65), this);
    m_count->setObjectName(QStringLiteral("movementCountLabel"));
    texts->addWidget(m_count);
    header->addLayout(texts, 1);
    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("movementToggleButton"));
    m_toggle->setFlat(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    connect(m_toggle, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    header->addWidget(m_toggle, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The tiles have a container of their own, so hiding this one widget collapses them all and
    // leaves the header in place.
    m_tiles = new QWidget(this);
    m_tiles->setObjectName(QStringLiteral("movementTiles"));
    m_tilesLayout = new QVBoxLayout(m_tiles);
    m_tilesLayout->setContentsMargins(0, 0, 0, 0);
    m_tilesLayout->setSpacing(8);
    column->addWidget(m_tiles);
    m_empty = new EmptyStateCard(this);
    m_empty->setObjectName(QStringLiteral("noMovementCard"));
    m_empty->setContent(lineIcon(LineIcon::swapArrows, ThemeColors::primary(this)), QStringLiteral("Aucun mouvement"),
                        QStringLiteral("Les entrees, ventes et ajustements apparaitront ici."), QString());
    column->addWidget(m_empty);
    refreshVisibility();
}

void StockMovementsSection::setLists(std::shared_ptr<const StocksPageLists::Derived> lists)
{
    // Compares the pointers, not the contents: the same object returns at once and keeps the
    // existing tiles, while equal lists in another object rebuild them. Changing lists in place
    // would therefore not show.
    if (lists == m_lists)
        return;
    m_lists = std::move(lists);
    // The count is read from movementCount, not from the number of tiles. With 57 counted and 20
    // in `movements`, the label speaks of 57 above 20 tiles. Null lists count as zero.
    const std::size_t count = m_lists != nullptr ? m_lists->movementCount : 0;
    m_count->setText(StocksPageLists::movementCountText(count));
    // The old tiles must leave the layout first, or the new ones would be added below them.
    clearLayout(m_tilesLayout);
    if (m_lists != nullptr) {
        for (const StockMovement& movement : m_lists->movements)
            m_tilesLayout->addWidget(new StockMovementTile(movement, m_tiles));
    }
    refreshVisibility();
}

// Collapsing only hides the tiles; they stay in the layout, so expanding again builds nothing.
void StockMovementsSection::setExpanded(bool expanded)
{
    m_expanded = expanded;
    refreshVisibility();
}

QList<QWidget*> StockMovementsSection::tiles() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_tilesLayout->count(); ++i) {
        // A layout item that is a spacer or a nested layout has no widget and is passed over.
        if (QWidget* widget = m_tilesLayout->itemAt(i)->widget())
            out << widget;
    }
    return out;
}

// While collapsed, both the tiles and the empty card are hidden. While expanded exactly one shows:
// the tiles if the lists hold a movement, the card if they are null or empty. Call it after each
// change to m_expanded or m_lists.
void StockMovementsSection::refreshVisibility()
{
    const QColor primary = ThemeColors::primary(this);
    m_toggle->setText(m_expanded ? QStringLiteral("Masquer") : QStringLiteral("Afficher"));
    m_toggle->setIcon(lineIcon(m_expanded ? LineIcon::arrowUp : LineIcon::chevronDown, primary));
    const bool any = m_lists != nullptr && !m_lists->movements.empty();
    m_tiles->setVisible(m_expanded && any);
    m_empty->setVisible(m_expanded && !any);
}
