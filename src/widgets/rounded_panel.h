#pragma once

#include <QColor>
#include <QWidget>

// A rounded rectangle filled and bordered in given colours; the frame of the
// shared cards, chips and tiles. A radius of -1 rounds the ends fully (a pill).
class RoundedPanel : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoundedPanel)

public:
    explicit RoundedPanel(QWidget* parent = nullptr);

    // A `side` × `side` tile filled with `fill`, no border, `content` centred on it.
    static RoundedPanel* tile(QWidget* content, int side, qreal radius, const QColor& fill, QWidget* parent);

    void setColors(const QColor& fill, const QColor& border);
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius = 10;
};
