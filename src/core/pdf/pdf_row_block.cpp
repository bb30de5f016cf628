/*
 * Lays blocks out from left to right and paints them. Measuring and painting both resolve the
 * cells through cellWidths, so a height asked for at some width belongs to the same columns that
 * paint uses at that width. No layout is kept between calls: the child blocks are measured again
 * each time.
 */
#include "core/pdf/pdf_row_block.h"

#include <algorithm>

PdfRowBlock::PdfRowBlock(double gap, bool centreVertically) : m_gap(gap), m_centre(centreVertically) {}

PdfRowBlock& PdfRowBlock::add(std::unique_ptr<PdfBlock> block, double width)
{
    m_cells.push_back({std::move(block), width});
    return *this;
}

std::vector<double> PdfRowBlock::cellWidths(const PdfCanvas& canvas, double width) const
{
    std::vector<double> widths;
    double taken = m_gap * (m_cells.empty() ? 0 : static_cast<double>(m_cells.size() - 1));
    int stretching = 0;
    for (const Cell& cell : m_cells) {
        double w = cell.width;
        if (w == kNatural)
            w = cell.block->naturalWidth(canvas);
        // Natural cells have a measured width by now, so only stretching ones still hold the
        // marker.
        if (w == kStretch)
            ++stretching;
        else
            taken += w;
        widths.push_back(w);
    }
    // With width 300, gap 10 and cells of 100, stretch and stretch, 120 is taken and each
    // stretching cell gets 90. Cells that already overfill the row leave a share of 0, never a
    // negative width.
    const double share = stretching > 0 ? std::max(0.0, width - taken) / stretching : 0;
    for (double& w : widths) {
        if (w == kStretch)
            w = share;
    }
    return widths;
}

double PdfRowBlock::height(const PdfCanvas& canvas, double width) const
{
    const std::vector<double> widths = cellWidths(canvas, width);
    double tallest = 0;
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        tallest = std::max(tallest, m_cells[i].block->height(canvas, widths[i]));
    return tallest;
}

double PdfRowBlock::naturalWidth(const PdfCanvas& canvas) const
{
    double total = m_gap * (m_cells.empty() ? 0 : static_cast<double>(m_cells.size() - 1));
    // Both markers are negative, so a stretching cell counts here with its content's natural
    // width.
    for (const Cell& cell : m_cells)
        total += cell.width >= 0 ? cell.width : cell.block->naturalWidth(canvas);
    return total;
}

void PdfRowBlock::paint(PdfCanvas& canvas, const QRectF& area) const
{
    const std::vector<double> widths = cellWidths(canvas, area.width());
    double left = area.left();
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        QRectF cell(left, area.top(), widths[i], area.height());
        if (m_centre) {
            const double h = m_cells[i].block->height(canvas, widths[i]);
            cell = QRectF(left, area.top() + (area.height() - h) / 2, widths[i], h);
        }
        m_cells[i].block->paint(canvas, cell);
        left += widths[i] + m_gap;
    }
}
