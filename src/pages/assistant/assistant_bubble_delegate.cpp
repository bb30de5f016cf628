/*
 * Measures and paints the rows of the chat list without keeping any layout between calls.
 * sizeHint(), bubbleRect() and paint() all go through measure() with a width limit from
 * maxTextWidthFor(), so row height, bubble position and drawn text rest on the same arithmetic.
 * All content is read from the model's roles, and the colours are looked up at paint time. A
 * change to fonts, padding or text flags must reach measuring and painting alike, or text will be
 * cut off or misplaced.
 */
#include "pages/assistant/assistant_bubble_delegate.h"

#include "pages/assistant/assistant_message_model.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Space between bubbles, added once to the row height; bubbleRect() puts half of it, 3 pixels,
// above the bubble and the rest stays below.
constexpr int kRowGap = 6;
constexpr int kSideMargin = 12;
constexpr int kPadding = 12;
constexpr int kLabelGap = 4;
constexpr int kSpinner = 16;
// Shared by boundingRect() and drawText(): different flags would wrap the text differently from
// how it was measured.
constexpr int kTextFlags = Qt::TextWordWrap;

QFont textFont(const QStyleOptionViewItem& option)
{
    QFont font = option.font;
    font.setPixelSize(14);
    return font;
}

QFont labelFont(const QStyleOptionViewItem& option)
{
    QFont font = option.font;
    font.setPixelSize(11);
    return font;
}

// In a view, the viewport gives the width, since the rectangle passed along with a size request
// need not be that of the final row. Without a view, the option's rectangle is all there is.
int rowWidthOf(const QStyleOptionViewItem& option)
{
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

// The two rectangles are relative to the inside of the padding, so paint() moves them by the
// bubble's corner plus kPadding. For the typing row the label stays a null rectangle.
struct Layout {
    QRect text;
    QRect label;
    QSize bubble;
};

// Sizes measured for a bubble whose text may take `maxTextWidth`.
Layout measure(const QStyleOptionViewItem& option, const QModelIndex& index, int maxTextWidth)
{
    Layout layout;
    const bool typing = index.data(AssistantMessageModel::TypingRole).toBool();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetrics textMetrics(textFont(option));
    const QFontMetrics labelMetrics(labelFont(option));
    if (typing) {
        // Spinner, gap of 8 and text on one line: a text 100 wide gives 16 + 8 + 100 = 124, and a
        // bubble of 148 with padding. This row is never wrapped, only capped at the maximum width.
        const int width = kSpinner + 8 + textMetrics.horizontalAdvance(text);
        layout.text = QRect(0, 0, std::min(width, maxTextWidth), std::max(kSpinner, textMetrics.height()));
        layout.bubble = layout.text.size() + QSize(2 * kPadding, 2 * kPadding);
        return layout;
    }
    // An empty message still gets the height of one line, so its bubble does not collapse. The
    // 100000 is just a height large enough for wrapped text to grow freely.
    const QRect textBounds =
        text.isEmpty() ? QRect(0, 0, 0, textMetrics.height())
                       : textMetrics.boundingRect(QRect(0, 0, maxTextWidth, 100000), kTextFlags, text);
    const QString label = index.data(AssistantMessageModel::SyncLabelRole).toString();
    const int labelWidth = labelMetrics.horizontalAdvance(label);
    // The wider of text and label decides: a text of 40 over a label of 90 gives a content width
    // of 90.
    const int contentWidth = std::min(maxTextWidth, std::max(textBounds.width(), labelWidth));
    layout.text = QRect(0, 0, contentWidth, textBounds.height());
    layout.label = QRect(0, textBounds.height() + kLabelGap, contentWidth, labelMetrics.height());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a text height of
    // 17 and a label height of 13, the label starts at 21, its bottom is 33, and the bubble is 34
    // + 24 = 58 high.
    layout.bubble = QSize(contentWidth + 2 * kPadding, layout.label.bottom() + 1 + 2 * kPadding);
    return layout;
}

// A row of 400 gives a bubble limit of 400 - 24 - 40 = 336 and a text limit of 312; a row of 1000
// hits kMaxWidth and gives 736. The floor of 120 keeps the text limit positive, at 96, on very
// narrow rows.
int maxTextWidthFor(int rowWidth)
{
    const int bubble = std::min(AssistantBubbleDelegate::kMaxWidth, std::max(120, rowWidth - 2 * kSideMargin - 40));
    return bubble - 2 * kPadding;
}

} // namespace

AssistantBubbleDelegate::AssistantBubbleDelegate(QWidget* themeSource, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_themeSource(themeSource)
{
}

QRect AssistantBubbleDelegate::bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index, int rowWidth)
{
    const Layout layout = measure(option, index, maxTextWidthFor(rowWidth));
    const bool mine = index.data(AssistantMessageModel::MineRole).toBool();
    // In a row of 400, a bubble 200 wide starts at 188 when it is the user's, and at 12 otherwise.
    const int left = mine ? option.rect.left() + rowWidth - kSideMargin - layout.bubble.width()
                          : option.rect.left() + kSideMargin;
    return QRect(QPoint(left, option.rect.top() + kRowGap / 2), layout.bubble);
}

QSize AssistantBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int rowWidth = rowWidthOf(option);
    const Layout layout = measure(option, index, maxTextWidthFor(rowWidth));
    return QSize(std::max(1, rowWidth - 1), layout.bubble.height() + kRowGap);
}

void AssistantBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The guarded pointer becomes null if the theme widget is destroyed, and painting then falls
    // back to the view's own widget.
    const QWidget* widget = m_themeSource != nullptr ? m_themeSource.data() : option.widget;
    const int rowWidth = option.rect.width();
    const Layout layout = measure(option, index, maxTextWidthFor(rowWidth));
    const QRect bubble = bubbleRect(option, index, rowWidth);
    const bool mine = index.data(AssistantMessageModel::MineRole).toBool();
    const bool typing = index.data(AssistantMessageModel::TypingRole).toBool();
    const QColor ink = ThemeColors::onSurface(widget);
    const QColor fill = mine ? ThemeColors::primary(widget) : ThemeColors::card(widget);
    const QColor textColor = mine ? ThemeColors::onPrimary(widget) : ink;

    // The view uses one painter for many rows, so each way out of this function must restore it,
    // including the early return of the typing row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset places the centre of a 1 pixel outline in the middle of the edge
    // pixels, so the line stays sharp and inside the bubble.
    path.addRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter->fillPath(path, fill);
    if (!mine) {
        // A tappable reply is marked by a thicker outline in the primary colour; the user's own
        // bubbles get no outline.
        const bool tappable = index.data(AssistantMessageModel::TappableRole).toBool();
        painter->setPen(QPen(tappable ? ThemeColors::primary(widget) : ThemeColors::divider(widget), tappable ? 1.5 : 1));
        painter->drawPath(path);
    }
    const QPoint origin = bubble.topLeft() + QPoint(kPadding, kPadding);
    const QString text = index.data(Qt::DisplayRole).toString();
    if (typing) {
        // The clock alone gives the spinner's position, as a fraction from 0 up to but not
        // including 1, so no animation state is stored. The cast comes before the division, which
        // would otherwise be an integer one giving 0. The arc advances only when the row is
        // repainted.
        const qreal phase = static_cast<qreal>(QDateTime::currentMSecsSinceEpoch() % CircularProgress::kTurnMs) /
                            CircularProgress::kTurnMs;
        const int top = origin.y() + (layout.text.height() - kSpinner) / 2;
        CircularProgress::paintArc(*painter, QRectF(origin.x(), top, kSpinner, kSpinner), ThemeColors::primary(widget),
                                   2, phase);
        painter->setFont(textFont(option));
        painter->setPen(ThemeColors::withOpacity(ink, 0.7));
        painter->drawText(QRect(origin.x() + kSpinner + 8, origin.y(), layout.text.width() - kSpinner - 8,
                                layout.text.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, text);
        painter->restore();
        return;
    }
    // drawText never reads markup: what the server or the user wrote shows as written.
    painter->setFont(textFont(option));
    painter->setPen(textColor);
    painter->drawText(layout.text.translated(origin), kTextFlags, text);
    painter->setFont(labelFont(option));
    painter->setPen(ThemeColors::withOpacity(textColor, 0.7));
    // The label's rectangle is as wide as the content, so right alignment brings it to the inner
    // edge of the user's bubble even under a longer text.
    painter->drawText(layout.label.translated(origin), mine ? Qt::AlignRight : Qt::AlignLeft,
                      index.data(AssistantMessageModel::SyncLabelRole).toString());
    painter->restore();
}
