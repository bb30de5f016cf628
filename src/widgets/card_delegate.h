#pragma once

#include <QStyledItemDelegate>

class CardGridView;

// Paints one card of a CardGridView from its CardData: the leading avatar or
// icon, the bold title and the subtitle cut with an ellipsis, the optional
// large value, the chips, and a chevron at the right. A screen's own card
// delegate derives from it to paint its content on the same face.
class CardDelegate : public QStyledItemDelegate {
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

protected:
    static constexpr int kPadding = 14;

    CardGridView* view() const { return m_view; }
    // Paints what the card shows over its face, in `rect`; `themed` carries the theme's colours.
    virtual void paintContent(QPainter* painter, const QRect& rect, const QWidget* themed,
                              const QModelIndex& index) const;
    // The card's bold title over its dimmed subtitle, each cut with an
    // ellipsis, in `area`: the title takes its first 22 pixels.
    void paintTitles(QPainter& painter, const QRect& area, const QString& title, const QString& subtitle,
                     const QColor& onSurface) const;

private:
    CardGridView* m_view;
};
