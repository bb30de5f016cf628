#pragma once

#include <QColor>
#include <QIcon>

// Small outline icons drawn from the program's own vector shapes in one colour.
enum class LineIcon { sliders, palette, automatic, sun, moon, check, money, currency, receipt, save, lock, shield, devices };

QIcon lineIcon(LineIcon icon, const QColor& color = Qt::black);
