#pragma once

#include <QString>
#include <QStyledItemDelegate>

// Paints one catalogue tile: a bag icon, the name on one line, the add or
// blocked mark, the price with the current currency and the stock badge. The
// tile being tapped (its key given by `setPressedKey`) is drawn at 98 %.
class ProductTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductTileDelegate)

public:
    explicit ProductTileDelegate(QObject* parent = nullptr);

    void setPressedKey(QString key) { m_pressedKey = std::move(key); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The view's grid cell: the tile and the gap after it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QString m_pressedKey;
};
