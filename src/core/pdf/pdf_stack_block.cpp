/*
 * Places blocks from the top down, each at the full width of the stack. Measuring and painting
 * advance by the same amount, a block's height plus its own space, so an area as high as height()
 * reports holds the whole stack.
 */
#include "core/pdf/pdf_stack_block.h"

#include "core/pdf/pdf_text_block.h"

#include <algorithm>

PdfStackBlock& PdfStackBlock::add(std::unique_ptr<PdfBlock> block, double spaceAfter)
{
    m_items.push_back({std::move(block), spaceAfter});
    return *this;
}

PdfStackBlock& PdfStackBlock::addText(const QString& text, const PdfTextStyle& style, double spaceAfter)
{
    return add(std::make_unique<PdfTextBlock>(text, style), spaceAfter);
}

double PdfStackBlock::height(const PdfCanvas& canvas, double width) const
{
    double total = 0;
    // The space after the last block counts too: heights 20 and 30 with 5 after each give 60.
    for (const Item& item : m_items)
        total += item.block->height(canvas, width) + item.spaceAfter;
    return total;
}

double PdfStackBlock::naturalWidth(const PdfCanvas& canvas) const
{
    double widest = 0;
    for (const Item& item : m_items)
        widest = std::max(widest, item.block->naturalWidth(canvas));
    return widest;
}

void PdfStackBlock::paint(PdfCanvas& canvas, const QRectF& area) const
{
    double top = area.top();
    for (const Item& item : m_items) {
        const double h = item.block->height(canvas, area.width());
        item.block->paint(canvas, QRectF(area.left(), top, area.width(), h));
        top += h + item.spaceAfter;
    }
}
