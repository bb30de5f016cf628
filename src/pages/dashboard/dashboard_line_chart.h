#pragma once

#include "core/utils/json.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

// The revenue trend: a smoothed line over a filled area, painted from the
// points {label, value} of the figures, oldest first.
class DashboardLineChart final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardLineChart)

public:
    struct Colors {
        QColor line;
        QColor grid;
        QColor axis;
        QColor axisLabel;
        QColor card;
        QColor caption;
    };
    using Formatter = std::function<QString(double)>;

    // Where things go in a box of `size`; empty `points` when nothing is drawn.
    struct Geometry {
        QRectF plot;
        std::vector<QPointF> points;
        QRectF labelBox;
    };
    static constexpr int kHeight = 220;

    DashboardLineChart(std::vector<Json> points, Colors colors, Formatter formatter, QWidget* parent = nullptr);

    static Geometry geometry(const std::vector<double>& values, const QSizeF& size);
    static std::vector<double> valuesOf(const std::vector<Json>& points);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Json> m_points;
    Colors m_colors;
    Formatter m_formatter;
};
