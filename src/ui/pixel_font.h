#pragma once

#include <QFont>

class QWidget;

// Gives `widget` its inherited font at `pixelSize` pixels and `weight`: the
// interface sizes its texts in pixels, the same on every screen density.
void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight);
