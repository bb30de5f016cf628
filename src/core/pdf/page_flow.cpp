#include "core/pdf/page_flow.h"

#include "core/pdf/pdf_block.h"
#include "core/pdf/pdf_canvas.h"
#include "core/pdf/pdf_table.h"

#include <algorithm>

PageFlow::PageFlow(PdfCanvas& canvas, const QPageSize& size, QPageLayout::Orientation orientation, double margin)
    : m_canvas(canvas), m_size(size), m_orientation(orientation), m_margin(margin)
{
    newPage();
}

void PageFlow::newPage()
{
    m_canvas.startPage(m_size, m_orientation);
    m_y = m_margin;
    m_pageHasContent = false;
    ++m_pages;
}

double PageFlow::width() const
{
    return m_canvas.pageSize().width() - 2 * m_margin;
}

double PageFlow::bottom() const
{
    return m_canvas.pageSize().height() - m_margin;
}

void PageFlow::addSpace(double points)
{
    // Space at the foot of a page is not carried over to the next one.
    m_y = std::min(m_y + points, bottom());
}

void PageFlow::add(const PdfBlock& block)
{
    const double h = block.height(m_canvas, width());
    if (!fits(h) && m_pageHasContent)
        newPage();
    block.paint(m_canvas, QRectF(left(), m_y, width(), h));
    m_y += h;
    m_pageHasContent = true;
}

void PageFlow::addTable(const PdfTable& table)
{
    const double w = width();
    const double headingHeight = table.rowHeight(m_canvas, w, -1);
    auto paintHeading = [&] {
        table.paintRow(m_canvas, QRectF(left(), m_y, w, headingHeight), -1);
        m_y += headingHeight;
        m_pageHasContent = true;
    };
    const double firstRow = table.rowCount() > 0 ? table.rowHeight(m_canvas, w, 0) : 0;
    if (!fits(headingHeight + firstRow) && m_pageHasContent)
        newPage();
    paintHeading();
    bool rowOnPage = false;
    for (int row = 0; row < table.rowCount(); ++row) {
        const double h = table.rowHeight(m_canvas, w, row);
        if (!fits(h) && rowOnPage) {
            newPage();
            paintHeading();
        }
        table.paintRow(m_canvas, QRectF(left(), m_y, w, h), row);
        m_y += h;
        rowOnPage = true;
    }
}

void PageFlow::addAtFoot(const PdfBlock& block)
{
    const double h = block.height(m_canvas, width());
    if (!fits(h) && m_pageHasContent)
        newPage();
    block.paint(m_canvas, QRectF(left(), bottom() - h, width(), h));
    m_y = bottom();
    m_pageHasContent = true;
}

void PageFlow::addHorizontalLine(double thickness, const QColor& color)
{
    if (!fits(thickness) && m_pageHasContent)
        newPage();
    const double y = m_y + thickness / 2;
    m_canvas.drawLine(QPointF(left(), y), QPointF(left() + width(), y), thickness, color);
    m_y += thickness;
    m_pageHasContent = true;
}
