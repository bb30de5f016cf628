#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

// Paints a message as a bubble: the user's on the right in the primary
// colour, the assistant's on the left on the card colour, at most kMaxWidth
// wide, the text laid out as plain text (never markup) with its sync label
// under it. The typing row shows a small spinner and its text.
class AssistantBubbleDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantBubbleDelegate)

public:
    static constexpr int kMaxWidth = 760;

    // Colours come from `themeSource`: the list itself draws on a transparent background.
    explicit AssistantBubbleDelegate(QWidget* themeSource, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The bubble's rectangle inside a row `rowWidth` wide.
    static QRect bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index, int rowWidth);

private:
    QPointer<QWidget> m_themeSource;
};
