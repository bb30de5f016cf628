/*
 * Gives a widget a Qt drop shadow effect, through which the widget is then drawn together with its
 * children.
 */
#include "widgets/drop_shadow.h"

#include <QGraphicsDropShadowEffect>
#include <QWidget>

void castShadow(QWidget* widget, qreal blurRadius, qreal offsetY, const QColor& color)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blurRadius);
    shadow->setOffset(0, offsetY);
    shadow->setColor(color);
    widget->setGraphicsEffect(shadow);
}
