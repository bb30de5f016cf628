#pragma once

#include <QColor>

// How a run of text is drawn: size in points, weight, colour and horizontal
// alignment inside its box.
struct PdfTextStyle {
    double size = 10;
    bool bold = false;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft;

    PdfTextStyle withSize(double points) const { PdfTextStyle s = *this; s.size = points; return s; }
    PdfTextStyle withBold(bool on = true) const { PdfTextStyle s = *this; s.bold = on; return s; }
    PdfTextStyle withColor(QColor c) const { PdfTextStyle s = *this; s.color = c; return s; }
    PdfTextStyle withAlign(Qt::Alignment a) const { PdfTextStyle s = *this; s.align = a; return s; }
};
