#pragma once

#include <QColor>

class QWidget;

// The few theme colours the shared widgets draw with, read from the widget's
// palette so that the application theme decides them in one place.
namespace ThemeColors {
QColor primary(const QWidget* widget);
QColor onPrimary(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor surface(const QWidget* widget);
QColor card(const QWidget* widget);
QColor onSurface(const QWidget* widget);
QColor divider(const QWidget* widget);
bool isDark(const QWidget* widget);
// The colour with its opacity multiplied by `opacity` (0 to 1).
QColor withOpacity(QColor color, qreal opacity);
} // namespace ThemeColors
