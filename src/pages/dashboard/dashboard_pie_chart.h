#pragma once

#include "core/utils/json.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

// The payment split: a donut with each row's percentage just outside its
// slice. Row i takes palette colour i modulo the palette's length.
class DashboardPieChart final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardPieChart)

public:
    struct Colors {
        std::vector<QColor> palette;
        QColor hole;
        QColor separator;
        QColor label;
    };
    // Angles in radians, clockwise from the top (-pi/2).
    struct Slice {
        double start = 0;
        double sweep = 0;
        QString percent;
        QPointF labelCentre;
    };
    struct Geometry {
        QRectF circle;
        std::vector<Slice> slices;
    };
    static constexpr int kSize = 210;

    DashboardPieChart(std::vector<double> values, Colors colors, QWidget* parent = nullptr);

    // No slices when the values sum to 0 or less.
    static Geometry geometry(const std::vector<double>& values, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> m_values;
    Colors m_colors;
};
