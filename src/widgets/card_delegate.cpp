/*
 * Paints the cells of a card grid directly from the model's card data. `paint` asks the view for
 * the card's rectangle inside the cell, draws the face, then lays out the content from top to
 * bottom: lead, titles and chevron, an optional value, and a row of chips. The helpers change the
 * painter's pen, brush and font without restoring them, so each step sets what it needs and
 * `paint` saves and restores around the whole.
 */
#include "widgets/card_delegate.h"

#include "ui/theme_colors.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/line_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kLead = 44;
constexpr int kChipHeight = 24;

} // namespace

CardDelegate::CardDelegate(CardGridView* view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

QSize CardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The same size for every index, taken from the view's grid, so content that doesn't fit is
    // elided or dropped instead of enlarging the card.
    return m_view->gridSize();
}

void CardDelegate::paintCardFace(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect,
                                 const QWidget* themed)
{
    const QColor primary = ThemeColors::primary(themed);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool current = option.state.testFlag(QStyle::State_HasFocus) || option.state.testFlag(QStyle::State_Selected);
    // Keyboard focus and selection look the same: a thicker outline in the primary colour. Hover
    // changes only the fill, so the two can show together.
    painter.setPen(QPen(current ? primary : ThemeColors::divider(themed), current ? 1.6 : 1));
    painter.setBrush(hovered ? ThemeColors::withOpacity(primary, 0.04) : ThemeColors::card(themed));
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

int CardDelegate::paintMiniChip(QPainter& painter, const QPoint& topLeft, const QString& label, const QFont& font,
                                const QColor& text, int maxWidth)
{
    const QFontMetrics metrics(font);
    // The 30 pixels are 20 before the text, for the dot and its gap, 8 after it and 2 of slack.
    // With a limit of 100, a text 40 wide gives a chip of 70, while one 90 wide is cut to at most
    // 70 and the chip stays within 100.
    const int innerMax = std::max(0, maxWidth - 30);
    const QString shown = metrics.elidedText(label, Qt::ElideRight, innerMax);
    const int width = std::min(maxWidth, metrics.horizontalAdvance(shown) + 30);
    const QRect chip(topLeft, QSize(width, kChipHeight));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeColors::withOpacity(text, 0.08));
    painter.drawRoundedRect(chip, kChipHeight / 2.0, kChipHeight / 2.0);
    painter.setBrush(ThemeColors::withOpacity(text, 0.55));
    painter.drawEllipse(QPointF(chip.left() + 12, chip.center().y() + 0.5), 3, 3);
    painter.setPen(text);
    painter.setFont(font);
    painter.drawText(chip.adjusted(20, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    // The width really used, from which the caller places the next chip.
    return width;
}

void CardDelegate::paintTitles(QPainter& painter, const QRect& area, const QString& title, const QString& subtitle,
                               const QColor& onSurface) const
{
    QFont font = m_view->font();
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(onSurface);
    const QRect titleLine(area.left(), area.top(), area.width(), 22);
    painter.drawText(titleLine, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(title, Qt::ElideRight, area.width()));
    font.setPixelSize(12);
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(ThemeColors::withOpacity(onSurface, 0.65));
    // The title takes 22 pixels and the subtitle what is left: 20 of the 42 given by
    // `paintContent`.
    const QRect subtitleLine(area.left(), area.top() + 22, area.width(), area.height() - 22);
    painter.drawText(subtitleLine, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(subtitle, Qt::ElideRight, area.width()));
}

void CardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect rect = m_view->cardRect(option.rect);
    // The view itself is see-through; its window carries the theme's colours.
    const QWidget* themed = m_view->window();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintCardFace(*painter, option, rect, themed);
    paintContent(painter, rect, themed, index);
    painter->restore();
}

void CardDelegate::paintContent(QPainter* painter, const QRect& rect, const QWidget* themed,
                                const QModelIndex& index) const
{
    // The card is read from the model itself and not through item roles, so the index must come
    // from a CardListModel. With any other model, a proxy included, the cell shows an empty card
    // face.
    const auto* model = qobject_cast<const CardListModel*>(index.model());
    if (model == nullptr)
        return;
    const CardData& card = model->card(index.row());
    const QColor primary = ThemeColors::primary(themed);
    const QColor onSurface = ThemeColors::onSurface(themed);

    const QRect lead(rect.left() + kPadding, rect.top() + kPadding, kLead, kLead);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ThemeColors::withOpacity(primary, 0.12));
    QFont font = m_view->font();
    // Avatar text wins over the icon and also changes the background from a rounded square to a
    // disc.
    if (card.avatar.isEmpty()) {
        painter->drawRoundedRect(lead, 12, 12);
        // Insets of 11 on each side of the 44-pixel square leave a 22-pixel icon.
        lineIcon(card.icon, primary).paint(painter, lead.adjusted(11, 11, -11, -11));
    } else {
        painter->drawEllipse(lead);
        font.setPixelSize(18);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(primary);
        painter->drawText(lead, Qt::AlignCenter, card.avatar);
    }
    // The space is reserved even when the card doesn't open anything, so titles have the same
    // width on all cards of a size.
    const QRect chevron(rect.right() - kPadding - 18, lead.center().y() - 9, 18, 18);
    if (card.opens)
        lineIcon(LineIcon::chevronRight, ThemeColors::withOpacity(onSurface, 0.5)).paint(painter, chevron);

    const int textLeft = lead.right() + 12;
    // The width is clamped because a very narrow card would make it negative.
    const int textWidth = std::max(0, chevron.left() - 8 - textLeft);
    paintTitles(*painter, QRect(textLeft, lead.top(), textWidth, 42), card.title, card.subtitle, onSurface);

    int y = lead.bottom() + 10;
    if (!card.value.isEmpty()) {
        font.setPixelSize(22);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(card.valueColor.isValid() ? card.valueColor : onSurface);
        const QFontMetrics metrics(font);
        const int valueWidth = rect.width() - 2 * kPadding;
        painter->drawText(QRect(rect.left() + kPadding, y, valueWidth, 30), Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(card.value, Qt::ElideRight, valueWidth));
        // Moves the chips below the value, whose line is 30 high plus a gap of 6. Without a value
        // the chips take its place.
        y += 36;
    }
    font.setPixelSize(11);
    font.setBold(false);
    int x = rect.left() + kPadding;
    const int right = rect.right() - kPadding;
    for (const QString& chip : card.chips) {
        // Chips don't wrap: once fewer than 40 pixels remain, the rest are left out. With the
        // right limit at 300 and x at 250, a chip may still use 50 pixels, 20 of them for text; if
        // it fills them, x becomes 308 and the next pass ends the loop.
        if (right - x < 40)
            break;
        x += paintMiniChip(*painter, QPoint(x, y), chip, font, onSurface, right - x) + 8;
    }
}
