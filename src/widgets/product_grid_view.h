#pragma once

#include <QListView>

class ProductGridModel;
class ProductTileDelegate;

// The catalogue's tiles in a grid whose column count and tile shape follow
// the available width. Bounded, it scrolls by itself; unbounded, it takes the
// height of its content and leaves room for the checkout bar pinned below.
class ProductGridView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductGridView)

public:
    static constexpr int kSpacing = 6;
    static constexpr int kMinTileHeight = 92;
    static constexpr int kBoundedBottomInset = 6;
    static constexpr int kUnboundedBottomInset = 86;

    struct Shape {
        int columns = 1;
        double ratio = 2.05; // tile width : height
    };

    ProductGridView(ProductGridModel* model, ProductTileDelegate* delegate, QWidget* parent = nullptr);

    static Shape shapeFor(int width);
    const Shape& shape() const { return m_shape; }
    void setBoundedHeight(bool bounded);
    bool isBoundedHeight() const { return m_bounded; }
    // Recomputes the tiles from the width; unbounded, the height from the rows.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Shape m_shape;
    bool m_bounded = true;
    int m_tileHeight = kMinTileHeight;
};
