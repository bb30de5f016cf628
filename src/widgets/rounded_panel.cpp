/*
 * Paints a panel from a stored fill, border and radius: the setters store them and schedule a
 * repaint, and paintEvent reads them. tile adds a fixed size and a centring layout.
 */
#include "widgets/rounded_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

RoundedPanel::RoundedPanel(QWidget* parent)
    : QWidget(parent)
{
}

RoundedPanel* RoundedPanel::tile(QWidget* content, int side, qreal radius, const QColor& fill, QWidget* parent)
{
    auto* tile = new RoundedPanel(parent);
    tile->setRadius(radius);
    tile->setColors(fill, Qt::transparent);
    tile->setFixedSize(side, side);
    auto* centre = new QVBoxLayout(tile);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(content, 0, Qt::AlignCenter);
    return tile;
}

void RoundedPanel::setColors(const QColor& fill, const QColor& border)
{
    m_fill = fill;
    m_border = border;
    update();
}

void RoundedPanel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline wholly inside the widget and on pixel centres,
    // which keeps it sharp.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A negative radius is worked out at each paint, so a pill stays one after a resize: a height
    // of 24 gives 23 / 2 = 11.5.
    const qreal radius = m_radius < 0 ? area.height() / 2 : m_radius;
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, m_fill);
    if (m_border.alpha() > 0) {
        painter.setPen(QPen(m_border, 1));
        painter.drawPath(path);
    }
}
