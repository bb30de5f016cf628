/*
 * Measures and paints one paragraph by handing its text and style to the canvas, keeping no layout
 * between calls.
 */
#include "core/pdf/pdf_text_block.h"

#include "core/pdf/pdf_canvas.h"

#include <algorithm>

PdfTextBlock::PdfTextBlock(QString text, PdfTextStyle style) : m_text(std::move(text)), m_style(std::move(style)) {}

double PdfTextBlock::height(const PdfCanvas& canvas, double width) const
{
    return canvas.textHeight(m_text, m_style, width);
}

double PdfTextBlock::naturalWidth(const PdfCanvas& canvas) const
{
    double widest = 0;
    // Explicit line breaks hold without wrapping too, so the widest of those lines decides.
    for (const QString& line : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, canvas.textWidth(line, m_style));
    return widest;
}

void PdfTextBlock::paint(PdfCanvas& canvas, const QRectF& area) const
{
    canvas.drawText(m_text, area, m_style);
}
