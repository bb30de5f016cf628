#pragma once

#include "core/pdf/pdf_block.h"

#include <QColor>
#include <QMarginsF>

#include <memory>

// A block inside a frame: an optional fill, an optional border, rounded
// corners and an inner margin. The frame takes the whole area it is given.
class PdfBoxBlock final : public PdfBlock {
public:
    struct Style {
        QColor fill;               // none when invalid
        double borderWidth = 0;    // no border at 0
        QColor borderColor = Qt::black;
        double radius = 0;
        QMarginsF padding;
    };

    PdfBoxBlock(std::unique_ptr<PdfBlock> content, Style style);

    double height(const PdfCanvas& canvas, double width) const override;
    double naturalWidth(const PdfCanvas& canvas) const override;
    void paint(PdfCanvas& canvas, const QRectF& area) const override;

private:
    std::unique_ptr<PdfBlock> m_content;
    Style m_style;
};
