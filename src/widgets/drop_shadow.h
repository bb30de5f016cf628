#pragma once

#include <QColor>

class QWidget;

// A shadow under `widget`, falling `offsetY` pixels down and blurred over
// `blurRadius`; it replaces any effect the widget had and is owned by it.
void castShadow(QWidget* widget, qreal blurRadius, qreal offsetY, const QColor& color);
