/*
 * Adds the padding when measuring and takes it off when painting, so for the same outer width the
 * content wraps as it was measured.
 */
#include "core/pdf/pdf_box_block.h"

#include "core/pdf/pdf_canvas.h"

PdfBoxBlock::PdfBoxBlock(std::unique_ptr<PdfBlock> content, Style style)
    : m_content(std::move(content)), m_style(std::move(style))
{
}

double PdfBoxBlock::height(const PdfCanvas& canvas, double width) const
{
    const QMarginsF& pad = m_style.padding;
    return m_content->height(canvas, width - pad.left() - pad.right()) + pad.top() + pad.bottom();
}

double PdfBoxBlock::naturalWidth(const PdfCanvas& canvas) const
{
    return m_content->naturalWidth(canvas) + m_style.padding.left() + m_style.padding.right();
}

void PdfBoxBlock::paint(PdfCanvas& canvas, const QRectF& area) const
{
    // Painted before the content, which would otherwise be covered by the fill.
    if (m_style.fill.isValid() || m_style.borderWidth > 0)
        canvas.drawRect(area, m_style.fill, m_style.borderWidth, m_style.borderColor, m_style.radius);
    m_content->paint(canvas, area.marginsRemoved(m_style.padding));
}
