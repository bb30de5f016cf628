/*
 * Paints a product card and turns left-button releases on it into one of two signals. Both paths
 * start from CardGridView::cardRect() and share detailsRect(), so the button drawn by paint() is
 * exactly the area that editorEvent() tests. The "Details" button is therefore just a picture, and
 * any change to its place belongs in detailsRect(). The card's contents come directly from
 * ProduitCardModel instead of through item roles.
 */
#include "widgets/produit_card_delegate.h"

#include "ui/theme_colors.h"
#include "widgets/card_grid_view.h"
#include "widgets/produit_card_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// The view is both the parent and the source of the card geometry, so the delegate must not be
// used with a different view.
ProduitCardDelegate::ProduitCardDelegate(CardGridView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

// Places the button 12 px in from the sides, near the bottom. QRect::bottom() is the last row
// inside the rectangle, so for a card of 300 x 200 at (0, 0) the button starts at 199 - 44 = 155
// and is 276 x 32.
QRect ProduitCardDelegate::detailsRect(const QRect& card)
{
    return QRect(card.left() + 12, card.bottom() - 12 - 32, card.width() - 24, 32);
}

QSize ProduitCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(int(m_view->cardWidth()), kCardHeight);
}

void ProduitCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast is unchecked, so the view must show a ProduitCardModel directly; a proxy model in
    // between would make it invalid.
    const auto* model = static_cast<const ProduitCardModel*>(index.model());
    const ProduitCard& card = model->card(index.row());
    // The view itself is see-through; its window carries the theme's colours.
    const QWidget* widget = m_view->window();
    const QRect box = m_view->cardRect(option.rect);
    const QColor primary = ThemeColors::primary(widget);
    const QColor text = ThemeColors::onSurface(widget);
    const QColor muted = ThemeColors::withOpacity(text, 0.65);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->fillPath(outline, ThemeColors::card(widget));
    // Selection is shown by the outline alone: 2 px in the primary colour instead of 1 px in the
    // divider colour.
    painter->setPen(QPen(selected ? primary : ThemeColors::divider(widget), selected ? 2 : 1));
    painter->drawPath(outline);

    const QRect inner = box.adjusted(12, 12, -12, -12);
    const QRect tile(inner.left(), inner.top(), 40, 40);
    QPainterPath tileShape;
    tileShape.addRoundedRect(QRectF(tile), 10, 10);
    painter->fillPath(tileShape, ThemeColors::withOpacity(primary, 0.12));
    lineIcon(card.icon, primary).paint(painter, tile.adjusted(9, 9, -9, -9));

    // The 11 px offset centres the 18 px arrow on the 40 px icon tile.
    const QRect chevron(inner.right() - 18, inner.top() + 11, 18, 18);
    lineIcon(LineIcon::chevronRight, muted).paint(painter, chevron);
    const int textLeft = tile.right() + 10;
    // Name and code line share the space between icon tile and arrow, less 6 px, and are elided to
    // it so that they never run under the arrow.
    const int textWidth = chevron.left() - 6 - textLeft;
    QFont bold = option.font;
    bold.setBold(true);
    bold.setPixelSize(15);
    painter->setFont(bold);
    painter->setPen(text);
    const QFontMetrics boldMetrics(bold);
    painter->drawText(QRect(textLeft, inner.top(), textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      boldMetrics.elidedText(card.nom, Qt::ElideRight, textWidth));
    QFont small = option.font;
    small.setPixelSize(12);
    painter->setFont(small);
    painter->setPen(muted);
    const QFontMetrics smallMetrics(small);
    painter->drawText(QRect(textLeft, inner.top() + 21, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(card.codeLine, Qt::ElideRight, textWidth));

    const int priceTop = tile.bottom() + 8;
    QFont priceFont = option.font;
    priceFont.setBold(true);
    priceFont.setPixelSize(14);
    const QFontMetrics priceMetrics(priceFont);
    QFont badgeFont = small;
    badgeFont.setBold(true);
    const QFontMetrics badgeMetrics(badgeFont);
    // The cap keeps a long badge from pushing out the price. With an inner width of 276 the badge
    // gets at most 138 + 30 = 168, which leaves 99 for the price after the 8 px gap.
    const int badgeWidth = std::min(badgeMetrics.horizontalAdvance(card.badge) + 16, inner.width() / 2 + 30);
    const QRect badge(inner.right() - badgeWidth, priceTop, badgeWidth, 22);
    painter->setFont(priceFont);
    painter->setPen(text);
    painter->drawText(QRect(inner.left(), priceTop, badge.left() - 8 - inner.left(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                      priceMetrics.elidedText(card.price, Qt::ElideRight, badge.left() - 8 - inner.left()));
    QPainterPath pill;
    pill.addRoundedRect(QRectF(badge), 11, 11);
    painter->fillPath(pill, ThemeColors::withOpacity(card.badgeColor, 0.14));
    painter->setFont(badgeFont);
    painter->setPen(card.badgeColor);
    // Eliding allows 10 px of padding where the width added 16, so a badge below the cap always
    // shows its full text.
    painter->drawText(badge, Qt::AlignCenter, badgeMetrics.elidedText(card.badge, Qt::ElideRight, badge.width() - 10));

    // A missing description leaves its line blank. The button is anchored to the bottom of the
    // card, so it stays in the same place either way.
    if (!card.description.isEmpty()) {
        painter->setFont(small);
        painter->setPen(muted);
        painter->drawText(QRect(inner.left(), badge.bottom() + 6, inner.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(card.description, Qt::ElideRight, inner.width()));
    }

    const QRect details = detailsRect(box);
    QPainterPath button;
    button.addRoundedRect(QRectF(details).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setPen(QPen(ThemeColors::withOpacity(primary, 0.6), 1));
    painter->fillPath(button, ThemeColors::withOpacity(primary, 0.06));
    painter->drawPath(button);
    QFont buttonFont = small;
    buttonFont.setBold(true);
    const QFontMetrics buttonMetrics(buttonFont);
    const QString label = QStringLiteral("Details");
    // Icon, 6 px gap and label are centred as one block: a label 44 wide makes 66, so the icon
    // starts 33 px left of the centre. The label then begins 16 + 6 = 22 px further on.
    const int contentWidth = 16 + 6 + buttonMetrics.horizontalAdvance(label);
    const int left = details.center().x() - contentWidth / 2;
    lineIcon(LineIcon::book, primary).paint(painter, QRect(left, details.center().y() - 8, 16, 16));
    painter->setFont(buttonFont);
    painter->setPen(primary);
    painter->drawText(QRect(left + 22, details.top(), contentWidth, details.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}

// Acts on the release of the left button and returns false in every case, so the event is not
// marked as handled and the view goes on with its own processing, such as selection.
bool ProduitCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QRect box = m_view->cardRect(option.rect);
    // The item's rectangle may be larger than the card drawn in it, so a release outside the card
    // is ignored.
    if (!box.contains(mouse->position().toPoint()))
        return false;
    // The button lies inside the card, so it is tested first; one release emits exactly one of the
    // two signals, with the model row.
    if (detailsRect(box).contains(mouse->position().toPoint()))
        emit detailsRequested(index.row());
    else
        emit tapped(index.row());
    return false;
}
