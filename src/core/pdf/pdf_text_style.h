#pragma once

#include <QColor>

// How a run of text is drawn: size in points, weight, colour and horizontal
// alignment inside its box.
struct PdfTextStyle {
    double size = 10;
    bool bold = false;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft;

    PdfTextStyle withAlign(Qt::Alignment a) const { PdfTextStyle s = *this; s.align = a; return s; }
};
