#pragma once

#include <QRectF>

class PdfCanvas;

// A piece of a page that measures itself before it is painted: a page flow
// asks its height for the width it has, moves to a new page when it does not
// fit, then paints it in that area.
class PdfBlock {
public:
    virtual ~PdfBlock() = default;

    virtual double height(const PdfCanvas& canvas, double width) const = 0;
    // The width it takes when nothing constrains it (its widest line).
    virtual double naturalWidth(const PdfCanvas& canvas) const = 0;
    virtual void paint(PdfCanvas& canvas, const QRectF& area) const = 0;
};
