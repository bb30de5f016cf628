#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

// The animated logo: a dial with a track, a turning arc and needle, a hub and
// three speed lines, drawn for one value of the loop (`progress`, 0 to 1).
class FusionLogoPainter {
public:
    FusionLogoPainter(qreal progress, QColor color);

    qreal progress() const { return m_progress; }
    const QColor& color() const { return m_color; }

    void paint(QPainter& painter, const QSizeF& size) const;
    // Only a changed progress or colour is worth a repaint.
    bool shouldRepaint(const FusionLogoPainter& previous) const;

private:
    qreal m_progress;
    QColor m_color;
};
