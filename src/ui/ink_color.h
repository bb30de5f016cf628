#pragma once

#include <QColor>

// Text and icons drawn on a filled `background`: white on dark fills, near-black
// on light ones (the dark theme's primary is light blue, where white vanished).
QColor inkOn(const QColor& background);
