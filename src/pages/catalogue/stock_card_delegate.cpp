/*
 * Draws a stock card's content in three bands from top to bottom: the tinted glyph with the
 * titles, the quantity with its status pill, and the minimum. The low flag is worked out once per
 * paint and picks both the status colour and the pill text, so the two agree. Each band is placed
 * from the one above, and the pill is measured before the quantity, which gets the width left
 * over.
 */
#include "pages/catalogue/stock_card_delegate.h"

#include "pages/catalogue/stock_grid_view.h"
#include "pages/catalogue/stock_items_model.h"
#include "pages/catalogue/stock_palette.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QPainter>

namespace {

constexpr int kLead = 40;
constexpr int kPillHeight = 24;

} // namespace

StockCardDelegate::StockCardDelegate(StockGridView* view)
    : CardDelegate(view)
{
}

QString StockCardDelegate::statusText(bool low)
{
    return low ? QStringLiteral("A surveiller") : QStringLiteral("Disponible");
}

void StockCardDelegate::paintContent(QPainter* painter, const QRect& rect, const QWidget* themed,
                                     const QModelIndex& index) const
{
    // The index must come straight from a StockItemsModel. With another model, such as a proxy,
    // the cast gives null and no content is drawn.
    const auto* model = qobject_cast<const StockItemsModel*>(index.model());
    if (model == nullptr)
        return;
    const StockItem& line = model->item(index.row());
    const bool low = StocksPageLists::isLow(line);
    const QColor status = low ? StockPalette::orange : StockPalette::green;
    const QColor onSurface = ThemeColors::onSurface(themed);

    const QRect lead(rect.left() + kPadding, rect.top() + kPadding, kLead, kLead);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColors::withOpacity(status, 0.12));
    painter->drawRoundedRect(lead, 12, 12);
    // The inset of 10 on each side leaves a 20 by 20 glyph centred in the 40 by 40 tile.
    lineIcon(LineIcon::box, status).paint(painter, lead.adjusted(10, 10, -10, -10));

    const int textLeft = lead.right() + 12;
    // Clamped at 0 so that a very narrow card gives an empty text box, not a negative width.
    const int textWidth = std::max(0, rect.right() - kPadding - textLeft);
    paintTitles(*painter, QRect(textLeft, lead.top(), textWidth, 40), QString::fromStdString(line.produit.nom()),
                QString::fromStdString(line.produit.code()), onSurface);

    // The quantity on the left, the status pill at the right of the same line.
    const int valueTop = lead.bottom() + 10;
    QFont font = view()->font();
    font.setPixelSize(11);
    font.setBold(true);
    const QFontMetrics pillMetrics(font);
    const QString pillText = statusText(low);
    // The text width plus 10 of space on each side: a text 60 wide gives a pill of 80. It must be
    // measured with the same font the text is drawn in.
    const int pillWidth = pillMetrics.horizontalAdvance(pillText) + 20;
    // The offset of 4 centres the pill, 24 high, on the quantity's row, which is 32 high.
    const QRect pill(rect.right() - kPadding - pillWidth, valueTop + 4, pillWidth, kPillHeight);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColors::withOpacity(status, 0.14));
    painter->drawRoundedRect(pill, kPillHeight / 2.0, kPillHeight / 2.0);
    painter->setFont(font);
    painter->setPen(status);
    painter->drawText(pill, Qt::AlignCenter, pillText);

    // The same font object is reused, so the quantity stays bold from the pill's settings and only
    // the size changes.
    font.setPixelSize(24);
    painter->setFont(font);
    painter->setPen(onSurface);
    QFontMetrics metrics(font);
    // What remains between the left padding and a gap of 8 before the pill. A longer quantity is
    // elided so that it does not run under the pill.
    const int valueWidth = std::max(0, pill.left() - 8 - (rect.left() + kPadding));
    painter->drawText(QRect(rect.left() + kPadding, valueTop, valueWidth, 32), Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(StocksPageLists::formatQuantity(line.quantite), Qt::ElideRight, valueWidth));

    font.setPixelSize(12);
    font.setBold(false);
    painter->setFont(font);
    painter->setPen(ThemeColors::withOpacity(onSurface, 0.65));
    // Font metrics keep the font they were built with, so they are rebuilt after the change of
    // size and weight; otherwise the line would be elided by the widths of the large bold type.
    metrics = QFontMetrics(font);
    const QString threshold = QStringLiteral("Seuil minimum : ") +
        StocksPageLists::formatQuantity(StocksPageLists::minimumOf(line.produit));
    const int lineWidth = rect.width() - 2 * kPadding;
    painter->drawText(QRect(rect.left() + kPadding, valueTop + 38, lineWidth, 18), Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(threshold, Qt::ElideRight, lineWidth));
}
