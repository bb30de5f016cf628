#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

// An indeterminate circular spinner: a turning arc.
class CircularProgress final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CircularProgress)

public:
    static constexpr int kTurnMs = 1100;

    explicit CircularProgress(int diameter, qreal strokeWidth, QWidget* parent = nullptr);

    void setColor(const QColor& color);

    // Draws the arc at `phase` (0 to 1 of a turn) inside `rect`; shared with
    // widgets that paint a spinner themselves.
    static void paintArc(QPainter& painter, const QRectF& rect, const QColor& color, qreal strokeWidth, qreal phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation m_turn;
    QColor m_color;
    qreal m_strokeWidth;
};
