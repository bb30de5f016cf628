#pragma once

#include <QStyledItemDelegate>

class CardGridView;

// Paints one card of a CardGridView from its CardData: the leading avatar or
// icon, the bold title and the subtitle cut with an ellipsis, the optional
// large value, the chips, and a chevron at the right.
class CardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardDelegate)

public:
    explicit CardDelegate(CardGridView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The card's rounded face in `rect`: outlined in the primary colour when
    // current, tinted under the mouse.
    static void paintCardFace(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect,
                              const QWidget* themed);
    // A rounded grey chip with a small dot and the label at `topLeft`; answers its width.
    static int paintMiniChip(QPainter& painter, const QPoint& topLeft, const QString& label, const QFont& font,
                             const QColor& text, int maxWidth);

private:
    CardGridView* m_view;
};
