/*
 * Draws a tile entirely from model roles, with no child widgets, so every visual state is worked
 * out anew in paint(). The geometry runs from the outside in: the cell gives the tile, the tile an
 * inner box, and the icon, mark, name, badge and price are placed relative to that box and to each
 * other. Besides the model, the one piece of state is m_pressedKey, and whoever changes it must
 * also request a repaint of the view.
 */
#include "widgets/product_tile_delegate.h"

#include "core/utils/money_text.h"

#include "core/settings/settings_service.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"
#include "widgets/product_grid_model.h"
#include "widgets/product_grid_view.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPainterPath>

namespace {

struct BadgeColours {
    QColor background;
    QColor text;
};

// Low, available and sold out have fixed colours; an unknown stock falls through to neutral ones
// from the palette, so a missing figure does not look like a warning.
BadgeColours badgeColours(ProductGridModel::Stock stock, const QPalette& palette)
{
    switch (stock) {
    case ProductGridModel::Stock::low:
        return {QColor(255, 152, 0, 36), QColor(0xE6, 0x51, 0x00)};
    case ProductGridModel::Stock::available:
        return {QColor(76, 175, 80, 36), QColor(0x1B, 0x5E, 0x20)};
    case ProductGridModel::Stock::soldOut:
        return {QColor(0xF9, 0xDE, 0xDC), QColor(0x8C, 0x1D, 0x18)};
    case ProductGridModel::Stock::unknown:
        break;
    }
    return {palette.color(QPalette::AlternateBase), palette.color(QPalette::PlaceholderText)};
}

} // namespace

ProductTileDelegate::ProductTileDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// Returning the whole grid cell makes the item's rectangle include the gap, which paint() then
// takes off again. Without a grid size, the base class decides.
QSize ProductTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (const auto* view = qobject_cast<const QListView*>(option.widget); view != nullptr && view->gridSize().isValid())
        return view->gridSize();
    return QStyledItemDelegate::sizeHint(option, index);
}

void ProductTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* widget = option.widget;
    const bool available = index.data(ProductGridModel::AvailableRole).toBool();
    // The cell holds the tile and the gap to its right and below.
    const int gap = ProductGridView::kSpacing;
    // The half-pixel inset puts the 1 px outline on pixel centres, which keeps its straight edges
    // sharp under antialiasing.
    QRectF tile = QRectF(option.rect.adjusted(0, 0, -gap, -gap)).adjusted(0.5, 0.5, -0.5, -0.5);
    // Keys are compared in the normalised form KeyRole returns, so m_pressedKey must have come
    // from that role. The empty check stops products without a uuid from matching when nothing is
    // pressed.
    if (!m_pressedKey.isEmpty() && index.data(ProductGridModel::KeyRole).toString() == m_pressedKey) {
        const QPointF centre = tile.center();
        tile = QRectF(0, 0, tile.width() * 0.98, tile.height() * 0.98);
        // The smaller rectangle is moved back to the old centre, so the tile shrinks evenly on all
        // sides. Everything below is placed from `tile` and moves with it, though icon and text
        // sizes stay the same.
        tile.moveCenter(centre);
    }
    const QColor primary = ThemeColors::primary(widget);
    const QColor error(0xB3, 0x26, 0x1E);

    // The view uses the same painter for the other items, so pen, font and render hints have to be
    // restored at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(tile, 12, 12);
    // The shadow is the same shape moved down 1.5 px and must be filled first, so that the tile
    // covers all but its lower rim.
    painter->fillPath(shape.translated(0, 1.5), QColor(0, 0, 0, 18));
    painter->fillPath(shape, QApplication::palette().color(QPalette::Base));
    painter->setPen(QPen(available ? ThemeColors::divider(widget) : ThemeColors::withOpacity(error, 0.25), 1));
    painter->drawPath(shape);

    const QRectF inner = tile.adjusted(10, 10, -10, -10);
    const QRectF iconBox(inner.left(), inner.top(), 30, 30);
    QPainterPath iconShape;
    iconShape.addRoundedRect(iconBox, 8, 8);
    painter->fillPath(iconShape, ThemeColors::withOpacity(primary, 0.12));
    lineIcon(LineIcon::box, primary).paint(painter, iconBox.adjusted(6, 6, -6, -6).toRect());

    // A 20 px mark set 5 px down is centred on the 30 px icon box: 5 + 20 + 5.
    const QRectF markBox(inner.right() - 20, inner.top() + 5, 20, 20);
    if (available) {
        painter->setPen(QPen(primary, 2.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = markBox.center();
        painter->drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        painter->drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
    } else {
        painter->setPen(QPen(error, 2));
        painter->drawEllipse(markBox.adjusted(3, 3, -3, -3));
        painter->drawLine(markBox.adjusted(5, 5, -5, -5).topRight(), markBox.adjusted(5, 5, -5, -5).bottomLeft());
    }

    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(QApplication::palette().color(QPalette::Text));
    // The 12 taken off the width is the 8 px gap after the icon plus 4 px before the mark. Longer
    // names are cut with an ellipsis.
    const QRectF nameBox(iconBox.right() + 8, inner.top(), markBox.left() - iconBox.right() - 12, 30);
    const QString name = index.data(ProductGridModel::NameRole).toString();
    painter->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, nameBox.width()));

    // Price and badge share the second row; the badge keeps its size.
    const ProductGridModel::Badge badge{static_cast<ProductGridModel::Stock>(index.data(ProductGridModel::StockRole).toInt()),
                                        index.data(ProductGridModel::BadgeTextRole).toString()};
    QFont badgeFont = option.font;
    badgeFont.setBold(true);
    badgeFont.setPixelSize(10);
    const QFontMetricsF badgeMetrics(badgeFont);
    // The badge is measured first, with 7 px of padding on each side of its text, because the
    // price gets whatever width remains.
    const double badgeWidth = badgeMetrics.horizontalAdvance(badge.text) + 14;
    // The row sits at the bottom of the inner box but never closer than 8 px to the icon. With an
    // inner height of 71 it starts at 71 - 22 = 49, below the limit of 30 + 8 = 38; the limit
    // takes over when the inner height is under 60.
    const double rowTop = std::max(iconBox.bottom() + 8, inner.bottom() - 22);
    const QRectF badgeBox(inner.right() - badgeWidth, rowTop, badgeWidth, 20);
    const BadgeColours colours = badgeColours(badge.stock, option.palette);
    QPainterPath pill;
    pill.addRoundedRect(badgeBox, 10, 10);
    painter->fillPath(pill, colours.background);
    painter->setFont(badgeFont);
    painter->setPen(colours.text);
    painter->drawText(badgeBox, Qt::AlignCenter, badge.text);

    QFont priceFont = option.font;
    priceFont.setBold(true);
    painter->setFont(priceFont);
    painter->setPen(primary);
    const QRectF priceBox(inner.left(), rowTop, badgeBox.left() - inner.left() - 6, 20);
    // The currency is read at each paint, so a new setting shows at the next repaint without
    // touching the model.
    const QString price = MoneyText::amount(index.data(ProductGridModel::PriceRole).toString(),
                                            SettingsService::instance().currency());
    painter->drawText(priceBox, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetricsF(priceFont).elidedText(price, Qt::ElideRight, priceBox.width()));
    painter->restore();
}
