/*
 * A block without children that holds its own text and style; the line breaks depend on the width
 * given to each call and are not stored.
 */
#pragma once

#include "core/pdf/pdf_block.h"
#include "core/pdf/pdf_text_style.h"

#include <QString>

// A paragraph, broken into lines to its width.
class PdfTextBlock final : public PdfBlock {
public:
    PdfTextBlock(QString text, PdfTextStyle style);

    double height(const PdfCanvas& canvas, double width) const override;
    double naturalWidth(const PdfCanvas& canvas) const override;
    void paint(PdfCanvas& canvas, const QRectF& area) const override;

private:
    QString m_text;
    PdfTextStyle m_style;
};
