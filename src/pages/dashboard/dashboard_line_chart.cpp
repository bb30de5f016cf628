/*
 * Paints a trend line from a list of labelled values. `geometry` is a pure function of the values
 * and the size, and `paintEvent` calls it afresh each time, so no layout is stored and a resize
 * needs no extra step. The painting goes from back to front: grid, axes, faded area, line, end
 * dot, then the box with the last value and the two outer labels. When `geometry` returns no
 * points, nothing at all is painted.
 */
#include "pages/dashboard/dashboard_line_chart.h"

#include "core/utils/product_id_utils.h"
#include "pages/dashboard/dashboard_format.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Free margin at the left, right and top of the plot; the bottom uses `kLabelStrip` instead. At a
// height of 220 the plot runs from y = 8 to y = 194.
constexpr qreal kPlotInset = 8;
constexpr qreal kLabelStrip = 26;

QFont sized(const QWidget* widget, int points, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

} // namespace

DashboardLineChart::DashboardLineChart(std::vector<Json> points, Colors colors, Formatter formatter, QWidget* parent)
    : QWidget(parent)
    , m_points(std::move(points))
    , m_colors(std::move(colors))
    , m_formatter(std::move(formatter))
{
    setObjectName(QStringLiteral("revenueChart"));
    setFixedHeight(kHeight);
}

// Gives one value per point, in the same order, with 0 where none can be read; the drawing relies
// on the equal counts.
std::vector<double> DashboardLineChart::valuesOf(const std::vector<Json>& points)
{
    std::vector<double> values;
    values.reserve(points.size());
    for (const Json& point : points)
        values.push_back(safeDouble(DashboardFormat::field(point, "value")));
    return values;
}

// Without values, or when the largest is 0 or less, `points` stays empty while `plot` is already
// set. This also keeps the division by `largest` valid.
DashboardLineChart::Geometry DashboardLineChart::geometry(const std::vector<double>& values, const QSizeF& size)
{
    Geometry g;
    const qreal left = kPlotInset;
    const qreal right = size.width() - kPlotInset;
    const qreal top = kPlotInset;
    const qreal bottom = size.height() - kLabelStrip;
    g.plot = QRectF(QPointF(left, top), QPointF(right, bottom));
    if (values.empty())
        return g;
    const double largest = *std::max_element(values.begin(), values.end());
    if (largest <= 0)
        return g;

    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Points are spread evenly from edge to edge: four points in a width of 316 fall at 8,
        // 108, 208 and 308. A single point is centred, since n - 1 would be a division by zero.
        const qreal x = n == 1 ? size.width() / 2 : left + static_cast<qreal>(i) * (right - left) / static_cast<qreal>(n - 1);
        // The scale starts at 0, not at the smallest value, and negatives sit on the baseline.
        // With a largest value of 100 and a height of 220, a value of 50 lands at 194 - 0.5 * 186
        // = 101.
        const qreal ratio = std::clamp(values[i] / largest, 0.0, 1.0);
        g.points.emplace_back(x, bottom - ratio * (bottom - top));
    }

    const QPointF last = g.points.back();
    // The box takes 42 % of the width, up to 142: a width of 300 gives 126.
    const qreal width = std::min(size.width() * 0.42, 142.0);
    // The box goes to the left of the last point with a gap of 12. In a width of 400 that point is
    // at 392, so the box starts at 392 - 142 - 12 = 238; in a very narrow chart it stops at 8.
    qreal boxLeft = std::min(last.x() - width - 12, right - width);
    boxLeft = std::max(boxLeft, 8.0);
    // The box starts 80 above the last point but not higher than 16: a last point at the top, y =
    // 8, gives 16 and not -72.
    const qreal boxTop = std::max(last.y() - 80, 16.0);
    g.labelBox = QRectF(boxLeft, boxTop, width, 62);
    return g;
}

void DashboardLineChart::paintEvent(QPaintEvent*)
{
    const std::vector<double> values = valuesOf(m_points);
    const Geometry g = geometry(values, size());
    if (g.points.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF& plot = g.plot;

    painter.setPen(QPen(m_colors.grid, 1.0));
    for (int i = 0; i <= 4; ++i) {
        const qreal y = plot.top() + plot.height() * i / 4;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (int i = 0; i <= 3; ++i) {
        const qreal x = plot.left() + plot.width() * i / 3;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.setPen(QPen(m_colors.axis, 1.2));
    painter.drawLine(plot.topLeft(), plot.bottomLeft());
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());

    // Each point is the control point of a curve ending halfway to the next, so the line bends
    // towards the inner points without touching them. For (0,0), (10,20), (20,0) the curves end at
    // (5,10) and (15,10), and the closing `lineTo` is what reaches the last point.
    QPainterPath line(g.points.front());
    for (std::size_t i = 1; i < g.points.size(); ++i) {
        const QPointF previous = g.points[i - 1];
        line.quadTo(previous, (previous + g.points[i]) / 2);
    }
    line.lineTo(g.points.back());

    // A copy is closed down to the baseline, so that the stroke drawn later follows the curve only
    // and not the sides of the area.
    QPainterPath area = line;
    area.lineTo(g.points.back().x(), plot.bottom());
    area.lineTo(g.points.front().x(), plot.bottom());
    area.closeSubpath();
    QLinearGradient fade(0, plot.top(), 0, plot.bottom());
    QColor top = m_colors.line;
    top.setAlphaF(0.20);
    QColor clear = m_colors.line;
    clear.setAlphaF(0);
    fade.setColorAt(0, top);
    fade.setColorAt(1, clear);
    painter.fillPath(area, fade);

    painter.setPen(QPen(m_colors.line, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);

    const QPointF last = g.points.back();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colors.card);
    // The larger disc in the card colour leaves a ring that separates the dot from the line under
    // it.
    painter.drawEllipse(last, 6, 6);
    painter.setBrush(m_colors.line);
    painter.drawEllipse(last, 3.4, 3.4);

    QPainterPath box;
    box.addRoundedRect(g.labelBox, 14, 14);
    painter.fillPath(box, m_colors.card);
    const qreal textWidth = g.labelBox.width() - 24;
    painter.setPen(m_colors.caption);
    painter.setFont(sized(this, 12, QFont::DemiBold));
    QFontMetricsF captionMetrics(painter.font());
    const QRectF captionRect(g.labelBox.left() + 14, g.labelBox.top() + 12, textWidth, captionMetrics.height());
    painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignTop,
                     captionMetrics.elidedText(QStringLiteral("Dernier point"), Qt::ElideRight, textWidth));
    painter.setPen(m_colors.line);
    painter.setFont(sized(this, 14, QFont::Bold));
    QFontMetricsF valueMetrics(painter.font());
    // Shows the last value as read, not the clamped ratio, so a negative one keeps its sign. The
    // formatter must hold a target.
    painter.drawText(QRectF(captionRect.left(), captionRect.bottom(), textWidth, valueMetrics.height()),
                     Qt::AlignLeft | Qt::AlignTop,
                     valueMetrics.elidedText(m_formatter(values.back()), Qt::ElideRight, textWidth));

    painter.setPen(m_colors.axisLabel);
    painter.setFont(sized(this, 10, QFont::DemiBold));
    QFontMetricsF labelMetrics(painter.font());
    const auto axisLabel = [&](const Json& point, qreal x) {
        const QString label = DashboardFormat::text(DashboardFormat::field(point, "label"));
        if (!label.isEmpty())
            painter.drawText(QRectF(x, plot.bottom() + 10, 50, labelMetrics.height()), Qt::AlignLeft | Qt::AlignTop,
                             labelMetrics.elidedText(label, Qt::ElideRight, 50));
    };
    axisLabel(m_points.front(), 8);
    // The label is 50 wide and starts 42 before the plot's right edge, so it ends 8 beyond it,
    // exactly at the widget's edge.
    axisLabel(m_points.back(), plot.right() - 42);
}
