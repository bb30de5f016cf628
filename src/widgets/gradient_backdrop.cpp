/*
 * Paints the whole background on each paint event, reading the theme colours afresh, so a repaint
 * after a theme change shows the new ones.
 */
#include "widgets/gradient_backdrop.h"

#include "ui/theme_colors.h"

#include <QPainter>

GradientBackdrop::GradientBackdrop(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
}

void GradientBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, height()));
    gradient.setColorAt(0.0, ThemeColors::withOpacity(primary, 0.14));
    gradient.setColorAt(0.6, ThemeColors::withOpacity(primary, 0.05));
    gradient.setColorAt(1.0, ThemeColors::surface(this));
    // The upper gradient stops are translucent and need the opaque surface under them.
    painter.fillRect(rect(), ThemeColors::surface(this));
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeColors::withOpacity(primary, 0.06));
    // Both discs run past the edges and are clipped: this one reaches 90 pixels beyond the right
    // side and 80 above the top.
    painter.drawEllipse(QPointF(width() - 60, 70), 150, 150);
    painter.drawEllipse(QPointF(40, height() - 40), 110, 110);
}
