/*
 * Paints a three-quarter arc that turns while the widget is visible. The animation runs from 0 to
 * 1 in an endless loop, each new value requests a repaint, and paintEvent passes the value to
 * paintArc as the phase.
 */
#include "ui/circular_progress.h"

#include <QPainter>

CircularProgress::CircularProgress(int diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent)
    , m_color(palette().color(QPalette::Highlight))
    , m_strokeWidth(strokeWidth)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(kTurnMs);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CircularProgress::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void CircularProgress::paintArc(QPainter& painter, const QRectF& rect, const QColor& color, qreal strokeWidth,
    qreal phase)
{
    // The painter belongs to the caller, so its pen and hints are restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on its path; without the inset, half the stroke would fall outside rect.
    const qreal inset = strokeWidth / 2;
    const QRectF arcRect = rect.adjusted(inset, inset, -inset, -inset);
    // Qt angles are in 1/16 degree, counter-clockwise from three o'clock.
    const int start = static_cast<int>(-phase * 360.0 * 16.0) + 90 * 16;
    // Negative spans run clockwise. Phase 0 starts at twelve o'clock, phase 0.25 at three.
    painter.drawArc(arcRect, start, -270 * 16);
    painter.restore();
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintArc(painter, rect(), m_color, m_strokeWidth, m_turn.currentValue().toReal());
}

void CircularProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn.start();
}

void CircularProgress::hideEvent(QHideEvent* event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}
