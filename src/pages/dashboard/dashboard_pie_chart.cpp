/*
 * Draws a donut chart from a list of numbers. The static geometry() turns the values into angles,
 * percentages and label points without a painter, and paintEvent() calls it again on each repaint
 * with the values the constructor stored. Slices are painted as full sectors and the hole is a
 * disc laid over their tips afterwards, so the paint order matters.
 */
#include "pages/dashboard/dashboard_pie_chart.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

constexpr qreal kPieInset = 16;

double toDegrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

} // namespace

DashboardPieChart::DashboardPieChart(std::vector<double> values, Colors colors, QWidget* parent)
    : QWidget(parent)
    , m_values(std::move(values))
    , m_colors(std::move(colors))
{
    setObjectName(QStringLiteral("paymentDonut"));
    setFixedSize(kSize, kSize);
}

DashboardPieChart::Geometry DashboardPieChart::geometry(const std::vector<double>& values, const QSizeF& size)
{
    Geometry g;
    const QRectF area = QRectF(QPointF(0, 0), size).adjusted(kPieInset, kPieInset, -kPieInset, -kPieInset);
    // At the fixed 210 pixel size the inset leaves 178 by 178, so the diameter is 178.
    const qreal diameter = std::min(area.width(), area.height());
    g.circle = QRectF(0, 0, diameter, diameter);
    g.circle.moveCenter(area.center());
    double total = 0;
    for (const double value : values)
        total += value;
    if (total <= 0)
        return g;

    const QPointF centre = g.circle.center();
    double start = -std::numbers::pi / 2;
    for (const double value : values) {
        Slice slice;
        slice.start = start;
        // For the values 1 and 3 the first slice sweeps a quarter turn (pi/2) and the second three
        // quarters.
        slice.sweep = value / total * 2 * std::numbers::pi;
        // Percentages are rounded one by one, so three equal values read 33% each and add up to
        // 99.
        slice.percent = QString::number(std::lround(value / total * 100)) + QLatin1Char('%');
        const double middle = start + slice.sweep / 2;
        slice.labelCentre = centre + QPointF(std::cos(middle), std::sin(middle)) * (0.58 * diameter);
        g.slices.push_back(slice);
        start += slice.sweep;
    }
    return g;
}

void DashboardPieChart::paintEvent(QPaintEvent*)
{
    const Geometry g = geometry(m_values, size());
    if (g.slices.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPointSize(13);
    font.setBold(true);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    QColor separator = m_colors.separator;
    separator.setAlphaF(separator.alphaF() * 0.8);

    for (std::size_t i = 0; i < g.slices.size(); ++i) {
        const Slice& slice = g.slices[i];
        // Qt turns counter-clockwise from three o'clock, in sixteenths of a degree.
        QPainterPath sector(g.circle.center());
        // Slices run clockwise, hence both signs flip: a start of -pi/2 becomes 90 degrees, which
        // is twelve o'clock, and a sweep of pi/2 becomes -90.
        sector.arcTo(g.circle, -toDegrees(slice.start), -toDegrees(slice.sweep));
        sector.closeSubpath();
        painter.fillPath(sector, m_colors.palette.at(i % m_colors.palette.size()));
        painter.strokePath(sector, QPen(separator, 2.0));

        QRectF labelRect(QPointF(0, 0), metrics.size(0, slice.percent));
        labelRect.moveCenter(slice.labelCentre);
        painter.setPen(m_colors.label);
        painter.drawText(labelRect, Qt::AlignCenter, slice.percent);
    }
    // Without a pen the hole gets no outline; its radius is 0.18 of the diameter, about 32 pixels
    // inside a circle of radius 89.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colors.hole);
    painter.drawEllipse(g.circle.center(), 0.18 * g.circle.width(), 0.18 * g.circle.width());
}
