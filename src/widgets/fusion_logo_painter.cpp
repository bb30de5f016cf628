/*
 * Draws one frame of the logo from a progress value and a colour, holding no animation state of
 * its own. Every measure but the 7 unit step between speed lines scales with the width; the height
 * only places the centre.
 */
#include "widgets/fusion_logo_painter.h"

#include "ui/theme_colors.h"

#include <QConicalGradient>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

QPen roundPen(const QBrush& brush, qreal width)
{
    QPen pen(brush, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

} // namespace

FusionLogoPainter::FusionLogoPainter(qreal progress, QColor color)
    : m_progress(progress)
    , m_color(std::move(color))
{
}

bool FusionLogoPainter::shouldRepaint(const FusionLogoPainter& previous) const
{
    // qFuzzyCompare does not work against zero, and progress starts there, so both sides are
    // shifted by one.
    return !qFuzzyCompare(1.0 + m_progress, 1.0 + previous.m_progress) || m_color != previous.m_color;
}

void FusionLogoPainter::paint(QPainter& painter, const QSizeF& size) const
{
    using ThemeColors::withOpacity;
    constexpr qreal pi = std::numbers::pi;
    const qreal w = size.width();
    const QPointF centre(w / 2, size.height() / 2);
    const qreal r = w / 2.45;
    // Clockwise from three o'clock on screen (y grows downwards); starts at twelve.
    const qreal theta = 2 * pi * m_progress - pi / 2;
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    painter.setPen(roundPen(withOpacity(m_color, 0.16), 0.065 * w));
    painter.drawEllipse(circle);

    // The gradient stays fixed while the arc turns, so the arc is brightest where it passes nine
    // o'clock. Equal first and last stops hide the seam at three o'clock.
    QConicalGradient sweep(centre, 0);
    sweep.setColorAt(0.0, withOpacity(m_color, 0.10));
    sweep.setColorAt(0.5, withOpacity(m_color, 0.92));
    sweep.setColorAt(1.0, withOpacity(m_color, 0.10));
    painter.setPen(roundPen(sweep, 0.07 * w));
    // Qt counts angles counter-clockwise in 1/16 degree: negate for clockwise.
    const int start = static_cast<int>(std::lround(-theta * 180.0 / pi * 16.0));
    // The arc covers 1.35 × 180 = 243 degrees, or -3888 sixteenths. At progress 0 it starts at
    // 1440, which is twelve o'clock; at 0.25 it starts at 0, three o'clock.
    const int span = static_cast<int>(std::lround(-1.35 * 180.0 * 16.0));
    painter.drawArc(circle, start, span);

    painter.setPen(roundPen(m_color, 0.055 * w));
    painter.drawLine(centre, centre + QPointF(std::cos(theta), std::sin(theta)) * (0.66 * r));

    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(centre, 0.045 * w, 0.045 * w);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(withOpacity(m_color, 0.74), 0.038 * w));
    for (int i = 0; i < 3; ++i) {
        // Each line runs 0.16 of a loop ahead of the one before and wraps: at progress 0.8 the
        // third has 1.12, so 0.12.
        const qreal m = std::fmod(m_progress + 0.16 * i, 1.0);
        const qreal y = centre.y() + 0.54 * r + 7 * i;
        const qreal x = centre.x() - 0.6 * r + 0.16 * r * m;
        painter.drawLine(QPointF(x, y), QPointF(x + (0.52 - 0.1 * i) * r, y));
    }
    painter.restore();
}
